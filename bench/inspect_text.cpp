// inspect's text writer: lays an Inspection (inspect.h) out for people, a line or a few a fact, in
// the order the model holds them; module bytes escaped (text_escape.h).
#include "inspect.h"

#include <algorithm>
#include <iomanip>

#include "bytes.h"
#include "finding_format.h"
#include "text.h"
#include "text_escape.h"

namespace bench {
// Named as well, so that a unity build keeps it apart from the other writer's helpers.
namespace {
namespace text_form {

// Formats two signed numbers as a parenthesised pair, so pair(-3, 12) gives "(-3, 12)". The
// overload below applies it to a point's first and second members, and every position and offset
// in the report is printed through it.
std::string pair(std::int64_t a, std::int64_t b) { return "(" + std::to_string(a) + ", " + std::to_string(b) + ")"; }
std::string pair(const shown::Point& point) { return pair(point.first, point.second); }

// The words, space-separated.
template <class Words>
std::string words(const Words& list) {
  // Numbers are joined with single spaces and nothing at either end, so {4, 0, 17} gives "4 0 17"
  // and an empty list gives an empty string. Testing out.empty() works as a first-item check
  // because std::to_string never returns an empty string.
  std::string out;
  for (std::uint32_t w : list) out += (out.empty() ? "" : " ") + std::to_string(w);
  return out;
}

// Lays out a variable record on one line: the token, the value and previous value through
// number(), the two host words in decimal, and the record's address through hex(). Element
// variables and the variables set-up prepares both use it, so they read alike.
std::string variable(const shown::Variable& v) {
  return "token " + std::to_string(v.token) + ", value " + number(v.value) + ", previous " + number(v.previous_value) +
         ", host words " + std::to_string(v.host_word_4) + " " + std::to_string(v.host_word_8) + " (record at " +
         hex(v.address) + ")";
}

// The writer holds references to the stream and the Inspection rather than copies, so both must
// outlive it. print_inspection builds it as a temporary, which meets this.
class TextWriter {
 public:
  TextWriter(std::ostream& out, const Inspection& in) : out_(out), in_(in) {}

  // The order of these calls is the order of the report's sections. The elements heading is
  // written here, and each element's lines below it start with at least two spaces of indent.
  void run() {
    file();
    records();
    out_ << "elements, in drawing order:\n";
    for (const shown::Element& e : in_.elements) element(e);
    setup();
    mouse_areas();
    problems();
    bitmaps();
    version();
  }

 private:
  void file() {
    const shown::File& f = in_.file;
    // The entry point is optional, and an image without one shows "-" in its place.
    out_ << escape_text(f.name) << ": " << f.size << " bytes, PE32 " << f.machine_name << (f.dll ? " DLL" : " program")
         << ", preferred base " << hex(f.preferred_base) << ", entry " << (f.entry ? hex(*f.entry) : std::string("-"))
         << ", image size " << hex(f.size_of_image) << '\n';
    out_ << "sections:\n";
    for (const shown::Section& s : f.sections) {
      // Section names are left-aligned in an eight-character field. std::right is set again
      // afterwards because the alignment flag stays on the stream, while setw applies only to the
      // next item.
      out_ << "  " << std::left << std::setw(8) << escape_text(s.name) << std::right << " at " << hex(s.address)
           << ", virtual size " << hex(s.virtual_size) << ", raw size " << hex(s.raw_size) << ", " << s.flags << '\n';
    }
    out_ << "exports (module name \"" << escape_text(f.export_name) << "\"):";
    for (const shown::Export& e : f.exports) out_ << ' ' << escape_text(e.name) << " at " << hex(e.address) << ';';
    out_ << "\nimports:";
    // Prints "none" only for an empty import list. Otherwise each DLL follows with its function
    // count in parentheses, for example "kernel32.dll (12)".
    if (f.imports.empty()) out_ << " none";
    for (const shown::Import& i : f.imports) out_ << ' ' << escape_text(i.dll) << " (" << i.functions.size() << ")";
    out_ << "\nbase relocations: " << f.relocations << "; resources: " << f.resource_bytes << " bytes\n";
    // Exactly one of the two headings is written, chosen by whether any extension was found. In
    // the first case the loop below prints nothing.
    if (in_.instruction_sets.empty()) out_ << "instruction sets: the Pentium's only (i586 with x87)\n";
    if (!in_.instruction_sets.empty()) out_ << "instruction sets beyond the Pentium's:\n";
    for (const shown::InstructionSet& set : in_.instruction_sets) {
      // Chooses the noun and its number. A set counted in runs of bytes reads " run of bytes" for
      // a count of 1 and " runs of bytes" for 3. Any other set reads " instruction" or "
      // instructions".
      const char* counted = set.runs_of_bytes ? (set.count == 1 ? " run of bytes" : " runs of bytes")
                                              : (set.count == 1 ? " instruction" : " instructions");
      out_ << "  " << set.name << " (" << set.id << "): " << set.count << counted << ", the first "
           << (set.runs_of_bytes ? "bytes " : "") << set.first_instruction << " at " << hex(set.first_address) << "; "
           << set.needs << '\n';
    }
    out_ << "run as: " << in_.machine.description << "\n\n";
  }

  void records() {
    const shown::Linkage& l = in_.linkage;
    // Only the first two gauge-header slots of the linkage are printed.
    out_ << "Linkage at " << hex(l.address) << ": module id " << hex(l.module_id) << ", init " << hex(l.init)
         << ", deinit " << hex(l.deinit) << ", host words " << words(l.host_words) << ", gauge headers ["
         << hex(l.gauge_headers[0]) << ", " << hex(l.gauge_headers[1]) << "]\n";
    const shown::ImportTable& t = in_.import_table;
    // Prints the first two import-table entries, the second labelled as the end entry.
    out_ << "ImportTable at " << hex(t.address) << ": entry (" << hex(t.entries[0].id) << ", "
         << hex(t.entries[0].address) << "), end entry (" << hex(t.entries[1].id) << ", " << hex(t.entries[1].address)
         << ")\n";
    // Without a gauge header the rest is skipped, and the section then ends with a single newline
    // instead of the blank line written after the host words.
    if (!in_.gauge) return;
    const shown::GaugeHeader& g = *in_.gauge;
    out_ << "gauge header at " << hex(g.address) << ": \"" << (g.name ? escape_text(*g.name) : std::string("(no name)"))
         << "\" (at " << hex(g.name_address) << "), version " << g.version << ", size " << g.size
         << ", element-root slot " << hex(g.element_root_slot) << " -> " << hex(g.root_element) << '\n';
    out_ << "  routines:";
    // Routines are numbered from 1, so index 1 (routine 2) is labelled set-up and index 6 (routine
    // 7) tear-down; setup() also names routine 2. Commas go between entries and not after the
    // last, so three routines read "1 a, 2 (set-up) b, 3 c".
    for (std::size_t i = 0; i < g.routines.size(); ++i) {
      out_ << ' ' << i + 1
           << (i == 1   ? " (set-up) "
               : i == 6 ? " (tear-down) "
                        : " ")
           << hex(g.routines[i]) << (i + 1 < g.routines.size() ? "," : "");
    }
    out_ << "\n  host word 40 " << g.host_word_40 << ", host words 48 to 87 " << words(g.host_words) << "\n\n";
  }

  void element(const shown::Element& e) {
    out_ << "  [" << e.index << "] " << e.kind_name << " (kind " << e.kind << ") at " << hex(e.address) << '\n';
    // A known bitmap size is shown as "(64 x 32)". An absent size is shown as "(missing)".
    out_ << "      bitmap " << e.bitmap
         << (e.bitmap_size
                 ? " (" + std::to_string(e.bitmap_size->first) + " x " + std::to_string(e.bitmap_size->second) + ")"
                 : std::string(" (missing)"))
         << ", position " << pair(e.position) << ", offset " << pair(e.offset) << ", image flags " << e.image_flags
         << '\n';
    out_ << "      gauge header " << hex(e.gauge_header) << ", previous position " << pair(e.previous_position)
         << ", previous element " << hex(e.previous_element) << ", failure list " << hex(e.failure_list)
         << ", words 52/56 " << e.words_52[0] << " " << e.words_52[1] << '\n';
    if (!e.next_list) {
      out_ << "      next list: none\n";
    } else {
      std::string entries;
      // The list's entries are joined with ", " and nothing at either end, then shown in brackets.
      for (std::uint32_t entry : e.next_list->entries) entries += (entries.empty() ? "" : ", ") + hex(entry);
      out_ << "      next list at " << hex(e.next_list->address) << ": [" << entries << "]\n";
    }
    if (e.static_image) {
      out_ << "      image record (the host's) " << hex(e.static_image->image_record) << ", host words "
           << words(e.static_image->host_words) << '\n';
    }
    // main_side() may return null. The needle and frame-image blocks print only when the element
    // has that part and a main side, so a needle without a main side prints none of its lines.
    const shown::ValueSide* main = e.main_side();
    if (e.needle && main != nullptr) {
      const shown::Needle& n = *e.needle;
      out_ << "      variable: " << variable(main->variable) << '\n';
      out_ << "      value callback " << hex(main->callback) << ", needle point " << pair(n.needle_point)
           << ", words 92 " << words(n.words_92) << ", word 120 " << n.word_120 << '\n';
      out_ << "      dial table at " << hex(n.dial_points) << ", " << n.dial_point_count << " points:\n";
      for (const gauge::DialPoint& p : n.dial_table) {
        out_ << "        (" << p.x << ", " << p.y << ")  value " << number(p.value) << "  angle " << number(p.angle)
             << '\n';
      }
    }
    if (e.slider) {
      for (const shown::ValueSide& s : e.sides) {
        out_ << "      " << s.name << " side: variable " << variable(s.variable) << '\n'
             << "              value callback " << hex(s.callback) << ", scale " << number(s.scale.value_or(0)) << '\n';
      }
      out_ << "      word 100 " << e.slider->word_100 << '\n';
    }
    if (e.frame_image && main != nullptr) {
      const shown::FrameImage& f = *e.frame_image;
      out_ << "      variable: " << variable(main->variable) << '\n';
      out_ << "      value callback " << hex(main->callback) << ", frame count " << f.frame_count << ", frame step "
           << f.frame_step << ", words 96 " << words(f.words_96) << ", words 116 " << words(f.words_116) << '\n';
      std::string frames;
      // Frames are numbered from 0, and each shows its bitmap, with "(missing)" when it is not
      // present. For example: "0: 12, 1: 13 (missing)".
      for (std::size_t i = 0; i < f.frames.size(); ++i) {
        frames += (frames.empty() ? "" : ", ") + std::to_string(i) + ": " + std::to_string(f.frames[i].bitmap) +
                  (f.frames[i].present ? "" : " (missing)");
      }
      out_ << "      frames: " << frames << '\n';
    }
  }

  void setup() {
    const shown::Setup& s = in_.setup;
    out_ << "\nset-up (routine 2) calls:\n";
    for (const shown::ServiceCall& c : s.calls) {
      std::string arguments;
      for (std::uint32_t a : c.arguments) arguments += (arguments.empty() ? "" : ", ") + hex(a);
      out_ << "  service " << c.position << ' ' << c.name << " (" << arguments << ")\n";
    }
    // calls_left_out counts calls not in the list. The summary line appears only when it is
    // nonzero; prepared_left_out below works the same way.
    if (s.calls_left_out != 0) out_ << "  ... and " << s.calls_left_out << " more calls\n";
    if (s.error) out_ << "  set-up failed: " << escape_text(*s.error) << '\n';
    out_ << "variables set-up prepares:";
    // The heading always ends its line, and "none" is appended on that same line when nothing is
    // prepared.
    if (s.prepared.empty()) out_ << " none";
    out_ << '\n';
    for (const shown::Variable& v : s.prepared) out_ << "  " << variable(v) << '\n';
    if (s.prepared_left_out != 0) out_ << "  ... and " << s.prepared_left_out << " more\n";
    if (s.background_size) {
      out_ << "background size from the host's image record: " << s.background_size->first << " x "
           << s.background_size->second << '\n';
    }
  }

  void mouse_areas() {
    out_ << "\nmouse areas";
    if (!in_.mouse) {
      out_ << ": no list registered\n";
      return;
    }
    const shown::MouseList& mouse = *in_.mouse;
    out_ << " (list at " << hex(mouse.address) << (mouse.ended ? "" : ", NOT properly ended") << "):\n";
    for (const shown::MouseRecord& r : mouse.records) {
      // Each record gets the fixed two spaces plus two more per depth level, so depth 2 gives six
      // spaces before '['. Negative depths clamp to 0, which keeps the size_t cast from wrapping
      // into a huge count.
      out_ << "  " << std::string(2 * static_cast<std::size_t>(std::max(r.depth, 0)), ' ') << '[' << r.index << "] "
           << r.kind_name << " box (" << r.box[0] << ", " << r.box[1] << ", " << r.box[2] << ", " << r.box[3] << ")";
      // Only placed records also show their box converted into background pixels.
      if (r.placed) {
        out_ << " = (" << r.box_in_background[0] << ", " << r.box_in_background[1] << ", " << r.box_in_background[2]
             << ", " << r.box_in_background[3] << ") in background pixels";
      }
      out_ << ", cursor " << r.cursor << ", help id " << hex(r.help_id) << ", event mask " << hex(r.event_mask)
           << ", event id " << hex(r.event_id) << ", handler " << hex(r.handler) << ", handler data " << r.handler_data
           << '\n';
    }
  }

  void problems() {
    // With no problems the whole section, heading included, is left out. Mouse areas and version
    // instead print a "none"-style line.
    if (in_.problems.empty()) return;
    out_ << "\nproblems:\n";
    for (const Finding& p : in_.problems) out_ << "  " << finding_text(p) << '\n';
  }

  void bitmaps() {
    out_ << "\nbitmaps:\n";
    for (const shown::Bitmap& b : in_.bitmaps) {
      // The id is right-aligned in a six-character field. setw affects only that one item, so the
      // later numbers are unpadded.
      out_ << "  " << std::setw(6) << b.id << "  " << b.width << " x " << b.height << ", " << b.bits_per_pixel
           << " bits a pixel, " << b.palette_size << " colours" << (b.compression != 0 ? ", compressed" : "")
           << ", language " << b.language << ", " << b.bytes << " bytes\n";
    }
  }

  void version() {
    out_ << "\nversion:";
    if (!in_.version) {
      out_ << " none\n";
      return;
    }
    const shown::Version& v = *in_.version;
    out_ << " file " << v.file_version << ", product " << v.product_version << ", flags " << hex(v.flags) << " of mask "
         << hex(v.flags_mask) << ", OS " << hex(v.os) << ", type " << v.type << ", subtype " << v.subtype << '\n';
    // Each string table's name, keys and values pass through escape_text, and values are quoted.
    // Translations follow after all tables.
    for (const auto& [table, entries] : v.string_tables) {
      out_ << "  " << escape_text(table) << ":\n";
      for (const auto& [key, value] : entries) {
        out_ << "    " << escape_text(key) << ": \"" << escape_text(value) << "\"\n";
      }
    }
    for (const shown::Translation& t : v.translations) {
      out_ << "  translation: language " << hex(t.language) << ", code page " << t.code_page << '\n';
    }
  }

  std::ostream& out_;
  const Inspection& in_;
};

}  // namespace text_form
}  // namespace

// This is the only entry into text_form, which sits in an anonymous namespace. It builds a
// temporary writer over the stream and runs every section once, in order.
void print_inspection(std::ostream& out, const Inspection& inspection) { text_form::TextWriter(out, inspection).run(); }

}  // namespace bench
