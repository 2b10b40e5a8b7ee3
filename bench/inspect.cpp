#include "inspect.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iomanip>

#include "text.h"
#include "text_escape.h"
#include "pe_format.h"

namespace bench {
namespace {

using json = nlohmann::ordered_json;

std::string section_flags(const Section& section) {
  return std::string(section.readable() ? "r" : "-") + (section.writable() ? "w" : "-") +
         (section.executable() ? "x" : "-");
}

std::string version_text(std::uint32_t ms, std::uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

// A double for JSON: numbers as they are; NaN and the infinities, which JSON lacks, as strings.
json real(double value) {
  if (std::isfinite(value)) return value;
  if (std::isnan(value)) return "nan";
  return value > 0 ? "inf" : "-inf";
}

// ---- Gathering ----------------------------------------------------------------------------------

Inspection gather(Host& host) {
  Inspection out;
  out.image = host.shared_image();
  out.loaded_at = host.base();
  out.linkage = host.linkage();
  out.linkage_record = host.read<gauge::LinkageRecord>(host.linkage());
  out.import_table = host.import_table();
  out.import_record = host.read<gauge::ImportRecord>(host.import_table());
  try {
    const auto bytes = host.image().bytes_at(host.import_table() - host.base() + 4, 4, "ImportTable");
    std::memcpy(&out.services_slot_in_file, bytes.data(), 4);
  } catch (const LoadError&) {
    // In zero-filled memory: 0.
  }
  out.records = read_gauge_records(host);
  out.problems = out.records.problems;
  out.instruction_sets = scan_code(host.image());
  out.machine = host.emulator().machine();
  try {
    host.setup();
  } catch (const std::exception& error) {
    out.setup_error = error.what();
  }
  const std::vector<ServiceCall>& calls = host.service_calls();
  std::uint32_t mouse_list = 0;
  for (const ServiceCall& call : calls) {
    if (call.position == gauge::kServicePrepareVariable && host.in_image(call.arguments[0], sizeof(gauge::HostVar))) {
      if (out.prepared.size() < budget::kListedEntries) {
        out.prepared.push_back({call.arguments[0], host.read<gauge::HostVar>(call.arguments[0])});
      } else {
        ++out.prepared_left_out;
      }
    }
    if (call.position == gauge::kServiceRegisterMouse) mouse_list = call.arguments[0];
  }
  const std::size_t listed = std::min(calls.size(), budget::kListedEntries);
  out.setup_calls.assign(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(listed));
  out.setup_calls_left_out = calls.size() - listed;
  if (out.records.root != 0) {
    if (const std::optional<std::uint32_t> record = host.image_record(out.records.root)) {
      out.background_size = {host.read<std::int32_t>(*record + offsetof(gauge::ImageRecord, width)),
                             host.read<std::int32_t>(*record + offsetof(gauge::ImageRecord, height))};
    }
  }
  if (mouse_list != 0) {
    out.mouse = read_mouse_list(host, mouse_list);
    out.problems.insert(out.problems.end(), out.mouse->problems.begin(), out.mouse->problems.end());
  }
  return out;
}

// ---- JSON ---------------------------------------------------------------------------------------

class JsonWriter {
 public:
  explicit JsonWriter(const Inspection& in) : in_(in), image_(*in.image) {}

  json run() const {
    json doc;
    doc["file"] = file();
    doc["instruction_sets"] = instruction_sets();
    doc["machine"] = {{"cpu", in_.machine.processor->id},
                      {"windows", in_.machine.windows->id},
                      {"description", in_.machine.describe()}};
    doc["linkage"] = linkage();
    doc["import_table"] = import_table();
    doc["gauge"] = gauge();
    json elements = json::array();
    for (const ElementRecords& element : in_.records.elements) elements.push_back(this->element(element));
    doc["elements"] = std::move(elements);
    doc["setup"] = setup();
    doc["mouse_areas"] = mouse_areas();
    json problems = json::array();
    for (const Finding& f : in_.problems) {
      problems.push_back(
          {{"id", f.id}, {"severity", severity_name(f.severity)}, {"where", f.where}, {"message", f.message}});
    }
    doc["problems"] = std::move(problems);
    doc["bitmaps"] = bitmaps();
    doc["version"] = version();
    escape_strings(doc);
    return doc;
  }

 private:
  std::uint32_t at(std::uint32_t address) const { return in_.at(address); }

  // The extensions beyond the Pentium's that the code uses; empty for the Pentium's own.
  json instruction_sets() const {
    json sets = json::array();
    for (const ExtensionUse& use : in_.instruction_sets) {
      const ExtensionInfo& extension = extension_info(use.extension);
      sets.push_back({{"id", extension.finding_id},
                      {"name", extension.name},
                      {"count", use.count},
                      {"first_address", image_.image_base + std::uint64_t{use.first_rva}},
                      {"first_instruction", use.first_mnemonic},
                      {"needs", extension_needs(use.extension)}});
    }
    return sets;
  }

  json file() const {
    json sections = json::array();
    for (const Section& s : image_.sections) {
      sections.push_back({{"name", s.name},
                          {"address", image_.image_base + s.virtual_address},
                          {"virtual_size", s.virtual_size},
                          {"raw_size", s.raw_size},
                          {"characteristics", s.characteristics},
                          {"flags", section_flags(s)}});
    }
    json exports = json::array();
    for (const Export& e : image_.exports) {
      json entry{{"name", e.name}, {"ordinal", e.ordinal}, {"address", image_.image_base + e.rva}};
      if (!e.forwarder.empty()) entry["forwarder"] = e.forwarder;
      exports.push_back(std::move(entry));
    }
    json imports = json::array();
    for (const Import& i : image_.imports) imports.push_back({{"dll", i.dll}, {"functions", i.functions}});
    return {{"name", image_.source_name()},
            {"size", image_.file().size()},
            {"machine", image_.machine},
            {"machine_name", image_.machine == pe::kMachineI386 ? "i386" : "other"},
            {"dll", image_.is_dll()},
            {"preferred_base", image_.image_base},
            {"entry", image_.entry_rva != 0 ? json(image_.image_base + image_.entry_rva) : json(nullptr)},
            {"size_of_image", image_.size_of_image},
            {"sections", std::move(sections)},
            {"export_name", image_.export_dll_name},
            {"exports", std::move(exports)},
            {"imports", std::move(imports)},
            {"relocations", image_.relocations.size()},
            {"resource_bytes", image_.resource_bytes()},
            {"loaded_at", in_.loaded_at}};
  }

  json linkage() const {
    const gauge::LinkageRecord& l = in_.linkage_record;
    return {{"address", at(in_.linkage)},
            {"module_id", l.module_id},
            {"init", at(l.init)},
            {"deinit", at(l.deinit)},
            {"host_words", {l.host_words[0], l.host_words[1], l.host_words[2]}},
            {"gauge_headers", {at(l.gauges[0]), at(l.gauges[1])}}};
  }

  json import_table() const {
    const gauge::ImportRecord& t = in_.import_record;
    return {{"address", at(in_.import_table)},
            {"entries",
             {{{"id", t.entries[0].id}, {"address", in_.services_slot_in_file}},
              {{"id", t.entries[1].id}, {"address", at(t.entries[1].address)}}}}};
  }

  json gauge() const {
    const GaugeRecords& records = in_.records;
    if (!records.header) return nullptr;
    const gauge::GaugeHeader& h = *records.header;
    json host_words = json::array();
    for (std::uint32_t word : h.host_words) host_words.push_back(word);
    return {{"address", at(records.header_address)},
            {"version", h.version},
            {"name_address", at(h.name)},
            {"name", records.name ? json(*records.name) : json(nullptr)},
            {"element_root_slot", at(h.element_root)},
            {"root_element", at(records.root)},
            {"routines",
             {at(h.routine_1), at(h.setup), at(h.routine_3), at(h.routine_4), at(h.routine_5), at(h.routine_6),
              at(h.teardown)}},
            {"host_word_40", h.host_word_40},
            {"size", h.size},
            {"host_words", std::move(host_words)}};
  }

  json variable(const gauge::HostVar& v, std::uint32_t address) const {
    return {{"address", at(address)},       {"token", v.token},       {"host_word_4", v.host_word_4},
            {"host_word_8", v.host_word_8}, {"value", real(v.value)}, {"previous_value", real(v.previous_value)}};
  }

  json bitmap_size(std::uint32_t id) const {
    const Bitmap* bitmap = image_.bitmap(id);
    if (bitmap == nullptr) return nullptr;
    return {bitmap->width, bitmap->height};
  }

  // A value side: its variable record, callback and, for a slider, scale.
  json side(const ValueSideRecord& s) const {
    json out{{"variable", variable(s.record, s.var)}, {"callback", at(s.callback)}};
    if (s.layout->scale) out["scale"] = real(s.scale);
    return out;
  }

  json element(const ElementRecords& e) const {
    const gauge::ElementHeader& h = e.header;
    json next = nullptr;
    if (h.next_list != 0) {
      json entries = json::array();
      for (std::uint32_t entry : e.next) entries.push_back(at(entry));
      next = {{"address", at(h.next_list)}, {"entries", std::move(entries)}};
    }
    json out{{"index", e.index},
             {"address", at(e.address)},
             {"kind", h.kind},
             {"kind_name", element_kind_name(h.kind)},
             {"bitmap", h.bitmap_id},
             {"bitmap_size", bitmap_size(h.bitmap_id)},
             {"position", {h.x, h.y}},
             {"previous_position", {h.previous_x, h.previous_y}},
             {"offset", {h.offset_x, h.offset_y}},
             {"gauge_header", at(h.gauge_header)},
             {"previous_element", at(h.previous_element)},
             {"next_list", std::move(next)},
             {"failure_list", at(h.failure_list)},
             {"image_flags", h.image_flags},
             {"words_52", {h.word_52, h.word_56}}};
    // The main side's fields stand in the element; a slider's sides under "x" and "y".
    for (const ValueSideRecord& s : e.sides) {
      json fields = side(s);
      if (s.side == Side::kMain) {
        out.update(fields);
      } else {
        out[side_name(s.side)] = std::move(fields);
      }
    }
    if (e.static_image) {
      json words = json::array();
      for (std::uint32_t w : e.static_image->host_words) words.push_back(w);
      out["image_record"] = e.static_image->image_record;
      out["host_words"] = std::move(words);
    }
    if (e.needle) {
      const gauge::Needle& n = *e.needle;
      json table = json::array();
      for (const gauge::DialPoint& p : e.dial_points) {
        table.push_back({{"x", p.x}, {"y", p.y}, {"value", real(p.value)}, {"angle", real(p.angle)}});
      }
      out["words_92"] = {n.words_92[0], n.words_92[1], n.words_92[2]};
      out["needle_point"] = {n.needle_x, n.needle_y};
      out["dial_points"] = at(n.dial_points);
      out["dial_point_count"] = n.dial_point_count;
      out["word_120"] = n.word_120;
      out["dial_table"] = std::move(table);
    }
    if (e.slider) out["word_100"] = e.slider->word_100;
    if (e.frame_image) {
      const gauge::FrameImage& f = *e.frame_image;
      json frames = json::array();
      for (std::size_t i = 0; i < e.bitmaps.size(); ++i) {
        frames.push_back({{"frame", i}, {"bitmap", e.bitmaps[i]}, {"present", image_.bitmap(e.bitmaps[i]) != nullptr}});
      }
      out["frame_step"] = f.frame_step;
      out["words_96"] = {f.words_96[0], f.words_96[1], f.words_96[2], f.words_96[3]};
      out["frame_count"] = f.frame_count;
      out["words_116"] = {f.words_116[0], f.words_116[1], f.words_116[2], f.words_116[3], f.words_116[4]};
      out["frames"] = std::move(frames);
    }
    return out;
  }

  json setup() const {
    json out;
    if (in_.setup_error) out["error"] = *in_.setup_error;
    json calls = json::array();
    for (const ServiceCall& call : in_.setup_calls) {
      json arguments = json::array();
      for (std::uint32_t argument : call.arguments) arguments.push_back(at(argument));
      calls.push_back({{"service", call.position}, {"name", service_name(call.position)}, {"arguments", arguments}});
    }
    json prepared = json::array();
    for (const PreparedVariable& v : in_.prepared) prepared.push_back(variable(v.record, v.address));
    out["calls"] = std::move(calls);
    if (in_.setup_calls_left_out != 0) out["truncated"] = in_.setup_calls_left_out;
    out["prepared_variables"] = std::move(prepared);
    if (in_.prepared_left_out != 0) out["prepared_variables_truncated"] = in_.prepared_left_out;
    if (in_.background_size) out["background_size"] = {in_.background_size->first, in_.background_size->second};
    return out;
  }

  json mouse_areas() const {
    if (!in_.mouse) return nullptr;
    json records = json::array();
    for (const MouseRecord& r : in_.mouse->records) {
      const gauge::MouseArea& m = r.record;
      records.push_back({{"index", r.index},
                         {"kind", m.kind},
                         {"kind_name", mouse_kind_name(m.kind)},
                         {"depth", r.depth},
                         {"box", {m.x, m.y, m.width, m.height}},
                         {"box_in_background", {r.x, r.y, m.width, m.height}},
                         {"cursor", m.cursor},
                         {"help_id", m.help_id},
                         {"event_mask", m.event_mask},
                         {"event_id", m.event_id},
                         {"handler", at(m.handler)},
                         {"handler_data", m.handler_data}});
    }
    return {{"address", at(in_.mouse->address)}, {"ended", in_.mouse->ended}, {"records", std::move(records)}};
  }

  json bitmaps() const {
    json out = json::array();
    for (const Bitmap& b : image_.bitmaps) {
      out.push_back({{"id", b.id},
                     {"language", b.language},
                     {"width", b.width},
                     {"height", b.height},
                     {"bits_per_pixel", b.bits_per_pixel},
                     {"compression", b.compression},
                     {"palette_size", b.palette.size()},
                     {"bytes", b.data_size}});
    }
    return out;
  }

  json version() const {
    if (!image_.version) return nullptr;
    const VersionInfo& v = *image_.version;
    json strings = json::object();
    for (const auto& [table, entries] : v.string_tables) {
      json t = json::object();
      for (const auto& [key, value] : entries) t[key] = value;
      strings[table] = std::move(t);
    }
    json translations = json::array();
    for (std::uint32_t t : v.translations) translations.push_back({{"language", t & 0xFFFF}, {"code_page", t >> 16}});
    return {{"file_version", version_text(v.file_version_ms, v.file_version_ls)},
            {"product_version", version_text(v.product_version_ms, v.product_version_ls)},
            {"flags_mask", v.flags_mask},
            {"flags", v.flags},
            {"os", v.os},
            {"type", v.type},
            {"subtype", v.subtype},
            {"strings", std::move(strings)},
            {"translations", std::move(translations)}};
  }

  const Inspection& in_;
  const PeImage& image_;
};

// ---- Text ---------------------------------------------------------------------------------------

class TextWriter {
 public:
  TextWriter(std::ostream& out, const Inspection& in) : out_(out), in_(in), image_(*in.image) {}

  void run() {
    file();
    records();
    out_ << "elements, in drawing order:\n";
    for (const ElementRecords& e : in_.records.elements) element(e);
    setup();
    mouse_areas();
    problems();
    bitmaps();
    version();
  }

 private:
  std::string h(std::uint32_t guest) const { return hex(in_.at(guest)); }
  static std::string pair(std::int64_t a, std::int64_t b) {
    return "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
  }
  template <std::size_t N>
  static std::string words(const std::uint32_t (&list)[N]) {
    std::string out;
    for (std::uint32_t w : list) out += (out.empty() ? "" : " ") + std::to_string(w);
    return out;
  }
  std::string var_text(const gauge::HostVar& v, std::uint32_t address) const {
    return "token " + std::to_string(v.token) + ", value " + number(v.value) + ", previous " +
           number(v.previous_value) + ", host words " + std::to_string(v.host_word_4) + " " +
           std::to_string(v.host_word_8) + " (record at " + h(address) + ")";
  }

  void file() {
    out_ << escape_text(image_.source_name()) << ": " << image_.file().size() << " bytes, PE32 "
         << (image_.machine == pe::kMachineI386 ? "i386" : "other") << (image_.is_dll() ? " DLL" : " program")
         << ", preferred base " << hex(image_.image_base) << ", entry "
         << (image_.entry_rva != 0 ? hex(image_.image_base + image_.entry_rva) : std::string("-")) << ", image size "
         << hex(image_.size_of_image) << '\n';
    out_ << "sections:\n";
    for (const Section& s : image_.sections) {
      out_ << "  " << std::left << std::setw(8) << escape_text(s.name) << std::right << " at "
           << hex(image_.image_base + s.virtual_address) << ", virtual size " << hex(s.virtual_size) << ", raw size "
           << hex(s.raw_size) << ", " << section_flags(s) << '\n';
    }
    out_ << "exports (module name \"" << escape_text(image_.export_dll_name) << "\"):";
    for (const Export& e : image_.exports)
      out_ << ' ' << escape_text(e.name) << " at " << hex(image_.image_base + e.rva) << ';';
    out_ << "\nimports:";
    if (image_.imports.empty()) out_ << " none";
    for (const Import& i : image_.imports) out_ << ' ' << escape_text(i.dll) << " (" << i.functions.size() << ")";
    out_ << "\nbase relocations: " << image_.relocations.size() << "; resources: " << image_.resource_bytes()
         << " bytes\n";
    if (in_.instruction_sets.empty()) out_ << "instruction sets: the Pentium's only (i586 with x87)\n";
    if (!in_.instruction_sets.empty()) out_ << "instruction sets beyond the Pentium's:\n";
    for (const ExtensionUse& use : in_.instruction_sets) {
      const ExtensionInfo& extension = extension_info(use.extension);
      const bool invalid = use.extension == Extension::kInvalid;
      const char* counted = invalid ? (use.count == 1 ? " run of bytes" : " runs of bytes")
                                    : (use.count == 1 ? " instruction" : " instructions");
      out_ << "  " << extension.name << " (" << extension.finding_id << "): " << use.count << counted << ", the first " << (invalid ? "bytes " : "") << use.first_mnemonic << " at "
           << hex(image_.image_base + std::uint64_t{use.first_rva}) << "; " << extension_needs(use.extension) << '\n';
    }
    out_ << "run as: " << in_.machine.describe() << "\n\n";
  }

  void records() {
    const gauge::LinkageRecord& l = in_.linkage_record;
    out_ << "Linkage at " << h(in_.linkage) << ": module id " << hex(l.module_id) << ", init " << h(l.init)
         << ", deinit " << h(l.deinit) << ", host words " << words(l.host_words) << ", gauge headers ["
         << h(l.gauges[0]) << ", " << h(l.gauges[1]) << "]\n";
    const gauge::ImportRecord& t = in_.import_record;
    out_ << "ImportTable at " << h(in_.import_table) << ": entry (" << hex(t.entries[0].id) << ", "
         << hex(in_.services_slot_in_file) << "), end entry (" << hex(t.entries[1].id) << ", "
         << h(t.entries[1].address) << ")\n";
    const GaugeRecords& r = in_.records;
    if (!r.header) return;
    const gauge::GaugeHeader& g = *r.header;
    out_ << "gauge header at " << h(r.header_address) << ": \""
         << (r.name ? escape_text(*r.name) : std::string("(no name)")) << "\" (at " << h(g.name) << "), version "
         << g.version << ", size " << g.size << ", element-root slot " << h(g.element_root) << " -> " << h(r.root)
         << '\n';
    const std::uint32_t routines[7] = {g.routine_1, g.setup,     g.routine_3, g.routine_4,
                                       g.routine_5, g.routine_6, g.teardown};
    out_ << "  routines:";
    for (std::size_t i = 0; i < 7; ++i) {
      out_ << ' ' << i + 1
           << (i == 1   ? " (set-up) "
               : i == 6 ? " (tear-down) "
                        : " ")
           << h(routines[i]) << (i + 1 < 7 ? "," : "");
    }
    out_ << "\n  host word 40 " << g.host_word_40 << ", host words 48 to 87 " << words(g.host_words) << "\n\n";
  }

  void element(const ElementRecords& e) {
    const gauge::ElementHeader& hd = e.header;
    out_ << "  [" << e.index << "] " << element_kind_name(hd.kind) << " (kind " << hd.kind << ") at " << h(e.address)
         << '\n';
    const Bitmap* bitmap = image_.bitmap(hd.bitmap_id);
    out_ << "      bitmap " << hd.bitmap_id
         << (bitmap == nullptr ? std::string(" (missing)")
                               : " (" + std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height) + ")")
         << ", position " << pair(hd.x, hd.y) << ", offset " << pair(hd.offset_x, hd.offset_y) << ", image flags "
         << hd.image_flags << '\n';
    out_ << "      gauge header " << h(hd.gauge_header) << ", previous position " << pair(hd.previous_x, hd.previous_y)
         << ", previous element " << h(hd.previous_element) << ", failure list " << h(hd.failure_list)
         << ", words 52/56 " << hd.word_52 << " " << hd.word_56 << '\n';
    if (hd.next_list == 0) {
      out_ << "      next list: none\n";
    } else {
      std::string entries;
      for (std::uint32_t entry : e.next) entries += (entries.empty() ? "" : ", ") + h(entry);
      out_ << "      next list at " << h(hd.next_list) << ": [" << entries << "]\n";
    }
    if (e.static_image) {
      out_ << "      image record (the host's) " << hex(e.static_image->image_record) << ", host words "
           << words(e.static_image->host_words) << '\n';
    }
    const ValueSideRecord* main = e.side(Side::kMain);
    if (e.needle && main != nullptr) {
      const gauge::Needle& n = *e.needle;
      out_ << "      variable: " << var_text(main->record, main->var) << '\n';
      out_ << "      value callback " << h(main->callback) << ", needle point " << pair(n.needle_x, n.needle_y)
           << ", words 92 " << words(n.words_92) << ", word 120 " << n.word_120 << '\n';
      out_ << "      dial table at " << h(n.dial_points) << ", " << n.dial_point_count << " points:\n";
      for (const gauge::DialPoint& p : e.dial_points) {
        out_ << "        (" << p.x << ", " << p.y << ")  value " << number(p.value) << "  angle " << number(p.angle)
             << '\n';
      }
    }
    if (e.slider) {
      for (const ValueSideRecord& s : e.sides) {
        out_ << "      " << side_name(s.side) << " side: variable " << var_text(s.record, s.var) << '\n'
             << "              value callback " << h(s.callback) << ", scale " << number(s.scale) << '\n';
      }
      out_ << "      word 100 " << e.slider->word_100 << '\n';
    }
    if (e.frame_image && main != nullptr) {
      const gauge::FrameImage& f = *e.frame_image;
      out_ << "      variable: " << var_text(main->record, main->var) << '\n';
      out_ << "      value callback " << h(main->callback) << ", frame count " << f.frame_count << ", frame step "
           << f.frame_step << ", words 96 " << words(f.words_96) << ", words 116 " << words(f.words_116) << '\n';
      std::string frames;
      for (std::size_t i = 0; i < e.bitmaps.size(); ++i) {
        frames += (frames.empty() ? "" : ", ") + std::to_string(i) + ": " + std::to_string(e.bitmaps[i]) +
                  (image_.bitmap(e.bitmaps[i]) != nullptr ? "" : " (missing)");
      }
      out_ << "      frames: " << frames << '\n';
    }
  }

  void setup() {
    out_ << "\nset-up (routine 2) calls:\n";
    for (const ServiceCall& c : in_.setup_calls) {
      std::string arguments;
      for (std::uint32_t a : c.arguments) arguments += (arguments.empty() ? "" : ", ") + h(a);
      out_ << "  service " << c.position << ' ' << service_name(c.position) << " (" << arguments << ")\n";
    }
    if (in_.setup_calls_left_out != 0) out_ << "  ... and " << in_.setup_calls_left_out << " more calls\n";
    if (in_.setup_error) out_ << "  set-up failed: " << escape_text(*in_.setup_error) << '\n';
    out_ << "variables set-up prepares:";
    if (in_.prepared.empty()) out_ << " none";
    out_ << '\n';
    for (const PreparedVariable& v : in_.prepared) out_ << "  " << var_text(v.record, v.address) << '\n';
    if (in_.prepared_left_out != 0) out_ << "  ... and " << in_.prepared_left_out << " more\n";
    if (in_.background_size) {
      out_ << "background size from the host's image record: " << in_.background_size->first << " x "
           << in_.background_size->second << '\n';
    }
  }

  void mouse_areas() {
    out_ << "\nmouse areas";
    if (!in_.mouse) {
      out_ << ": no list registered\n";
      return;
    }
    out_ << " (list at " << h(in_.mouse->address) << (in_.mouse->ended ? "" : ", NOT properly ended") << "):\n";
    for (const MouseRecord& r : in_.mouse->records) {
      const gauge::MouseArea& m = r.record;
      out_ << "  " << std::string(2 * static_cast<std::size_t>(std::max(r.depth, 0)), ' ') << '[' << r.index << "] "
           << mouse_kind_name(m.kind) << " box (" << m.x << ", " << m.y << ", " << m.width << ", " << m.height << ")";
      if (m.kind == gauge::kArea || m.kind == gauge::kGroupStart) {
        out_ << " = (" << r.x << ", " << r.y << ", " << m.width << ", " << m.height << ") in background pixels";
      }
      out_ << ", cursor " << m.cursor << ", help id " << hex(m.help_id) << ", event mask " << hex(m.event_mask)
           << ", event id " << hex(m.event_id) << ", handler " << h(m.handler) << ", handler data " << m.handler_data
           << '\n';
    }
  }

  void problems() {
    if (in_.problems.empty()) return;
    out_ << "\nproblems:\n";
    for (const Finding& p : in_.problems) {
      out_ << "  " << severity_name(p.severity) << ' ' << p.id << ": " << escape_text(p.where) << ": "
           << escape_text(p.message) << '\n';
    }
  }

  void bitmaps() {
    out_ << "\nbitmaps:\n";
    for (const Bitmap& b : image_.bitmaps) {
      out_ << "  " << std::setw(6) << b.id << "  " << b.width << " x " << b.height << ", " << b.bits_per_pixel
           << " bits a pixel, " << b.palette.size() << " colours" << (b.compression != 0 ? ", compressed" : "")
           << ", language " << b.language << ", " << b.data_size << " bytes\n";
    }
  }

  void version() {
    out_ << "\nversion:";
    if (!image_.version) {
      out_ << " none\n";
      return;
    }
    const VersionInfo& v = *image_.version;
    out_ << " file " << version_text(v.file_version_ms, v.file_version_ls) << ", product "
         << version_text(v.product_version_ms, v.product_version_ls) << ", flags " << hex(v.flags) << " of mask "
         << hex(v.flags_mask) << ", OS " << hex(v.os) << ", type " << v.type << ", subtype " << v.subtype << '\n';
    for (const auto& [table, entries] : v.string_tables) {
      out_ << "  " << escape_text(table) << ":\n";
      for (const auto& [key, value] : entries) {
        out_ << "    " << escape_text(key) << ": \"" << escape_text(value) << "\"\n";
      }
    }
    for (std::uint32_t t : v.translations) {
      out_ << "  translation: language " << hex(t & 0xFFFF) << ", code page " << (t >> 16) << '\n';
    }
  }

  std::ostream& out_;
  const Inspection& in_;
  const PeImage& image_;
};

}  // namespace

std::uint32_t Inspection::at(std::uint32_t guest) const {
  const std::uint64_t size = image->mapped_size();
  if (guest < loaded_at || guest - std::uint64_t{loaded_at} >= size) return guest;
  return image->image_base + (guest - loaded_at);
}

Inspection inspect_module(const std::filesystem::path& path, const Machine& machine) {
  const std::unique_ptr<Host> host = Host::load(path, std::nullopt, machine);
  return gather(*host);
}

Inspection inspect_image(PeImage image, const Machine& machine) {
  Host host(std::move(image), std::nullopt, machine);
  return gather(host);
}

Inspection inspect_host(Host& host) { return gather(host); }

nlohmann::ordered_json inspection_json(const Inspection& inspection) { return JsonWriter(inspection).run(); }

void print_inspection(std::ostream& out, const Inspection& inspection) { TextWriter(out, inspection).run(); }

}  // namespace bench
