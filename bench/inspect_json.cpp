// inspect's JSON writer: lays an Inspection (inspect.h) out as one document, its keys in the order
// the model holds them; module bytes escaped (text_escape.h).
#include "inspect.h"

#include <cmath>

#include "finding_format.h"
#include "text_escape.h"

namespace bench {
// Named as well, so that a unity build keeps it apart from the other writer's helpers.
namespace {
namespace json_form {

using json = nlohmann::ordered_json;

// A double for JSON: numbers as they are; NaN and the infinities, which JSON lacks, as strings.
json real(double value) {
  // Finite values go through as JSON numbers. NaN is tested before the sign because NaN > 0 is
  // false, so a NaN reaching the last line would come out as "-inf".
  if (std::isfinite(value)) return value;
  if (std::isnan(value)) return "nan";
  return value > 0 ? "inf" : "-inf";
}

// A point becomes a two-number array: a position (12, -4) as [12, -4], and a size as [width,
// height].
json pair(const shown::Point& point) { return {point.first, point.second}; }

// Copies any iterable, whether a std::array or a vector, into a JSON array in order.
template <class Array>
json list(const Array& items) {
  // Starting from json::array() makes an empty container give [] rather than null, because a
  // default-constructed json is null until something is pushed into it.
  json out = json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// Builds the three nested arrays first and then the object. ordered_json keeps insertion order, so
// the keys appear in the order written below.
json file(const shown::File& f) {
  json sections = json::array();
  for (const shown::Section& s : f.sections) {
    sections.push_back({{"name", s.name},
                        {"address", s.address},
                        {"virtual_size", s.virtual_size},
                        {"raw_size", s.raw_size},
                        {"characteristics", s.characteristics},
                        {"flags", s.flags}});
  }
  json exports = json::array();
  for (const shown::Export& e : f.exports) {
    json entry{{"name", e.name}, {"ordinal", e.ordinal}, {"address", e.address}};
    // "forwarder" appears only for a forwarded export, so a reader must take a missing key to mean
    // none.
    if (!e.forwarder.empty()) entry["forwarder"] = e.forwarder;
    exports.push_back(std::move(entry));
  }
  json imports = json::array();
  for (const shown::Import& i : f.imports) imports.push_back({{"dll", i.dll}, {"functions", i.functions}});
  // "entry" is always present and is null when the module has no entry hook.
  return {{"name", f.name},
          {"size", f.size},
          {"machine", f.machine},
          {"machine_name", f.machine_name},
          {"dll", f.dll},
          {"preferred_base", f.preferred_base},
          {"entry", f.entry ? json(*f.entry) : json(nullptr)},
          {"size_of_image", f.size_of_image},
          {"sections", std::move(sections)},
          {"export_name", f.export_name},
          {"exports", std::move(exports)},
          {"imports", std::move(imports)},
          {"relocations", f.relocations},
          {"resource_bytes", f.resource_bytes},
          {"loaded_at", f.loaded_at}};
}

// The extensions beyond the Pentium's that the code uses; empty for the Pentium's own.
json instruction_sets(const std::vector<shown::InstructionSet>& sets) {
  // Gives one object per extension the code uses, in the model's order. The id names the extension
  // here; the enum and `runs_of_bytes` are not among the keys.
  json out = json::array();
  for (const shown::InstructionSet& set : sets) {
    out.push_back({{"id", set.id},
                   {"name", set.name},
                   {"count", set.count},
                   {"first_address", set.first_address},
                   {"first_instruction", set.first_instruction},
                   {"needs", set.needs}});
  }
  return out;
}

// host_words and gauge_headers are fixed-size arrays, so they always come out as three and two
// numbers, zeros included.
json linkage(const shown::Linkage& l) {
  return {{"address", l.address}, {"module_id", l.module_id},         {"init", l.init},
          {"deinit", l.deinit},   {"host_words", list(l.host_words)}, {"gauge_headers", list(l.gauge_headers)}};
}

// Always two entries: the services entry first, then the end entry, as the model holds them.
json import_table(const shown::ImportTable& t) {
  json entries = json::array();
  for (const shown::ImportEntry& e : t.entries) entries.push_back({{"id", e.id}, {"address", e.address}});
  return {{"address", t.address}, {"entries", std::move(entries)}};
}

// null when Linkage names no readable header. Within a header, "name" is null when the name could
// not be read, and "address" and the other numbers still show.
json gauge(const std::optional<shown::GaugeHeader>& header) {
  if (!header) return nullptr;
  const shown::GaugeHeader& h = *header;
  return {{"address", h.address},
          {"version", h.version},
          {"name_address", h.name_address},
          {"name", h.name ? json(*h.name) : json(nullptr)},
          {"element_root_slot", h.element_root_slot},
          {"root_element", h.root_element},
          {"routines", list(h.routines)},
          {"host_word_40", h.host_word_40},
          {"size", h.size},
          {"host_words", list(h.host_words)}};
}

// value and previous_value go through `real`, so a non-finite double still shows as a string
// rather than being lost.
json variable(const shown::Variable& v) {
  return {{"address", v.address},         {"token", v.token},       {"host_word_4", v.host_word_4},
          {"host_word_8", v.host_word_8}, {"value", real(v.value)}, {"previous_value", real(v.previous_value)}};
}

// "scale" is added only when the side has one, which is a slider's side.
json side(const shown::ValueSide& s) {
  json out{{"variable", variable(s.variable)}, {"callback", s.callback}};
  if (s.scale) out["scale"] = real(*s.scale);
  return out;
}

json element(const shown::Element& e) {
  // Stays null when the element has no next list, meaning its pointer was 0.
  json next = nullptr;
  if (e.next_list) next = {{"address", e.next_list->address}, {"entries", list(e.next_list->entries)}};
  json out{{"index", e.index},
           {"address", e.address},
           {"kind", e.kind},
           {"kind_name", e.kind_name},
           {"bitmap", e.bitmap},
           {"bitmap_size", e.bitmap_size ? pair(*e.bitmap_size) : json(nullptr)},
           {"position", pair(e.position)},
           {"previous_position", pair(e.previous_position)},
           {"offset", pair(e.offset)},
           {"gauge_header", e.gauge_header},
           {"previous_element", e.previous_element},
           {"next_list", std::move(next)},
           {"failure_list", e.failure_list},
           {"image_flags", e.image_flags},
           {"words_52", list(e.words_52)}};
  // The main side's fields stand in the element; a slider's sides under "x" and "y".
  for (const shown::ValueSide& s : e.sides) {
    // Each side is written with `side` first and then placed by its Side value.
    json fields = side(s);
    if (s.side == Side::kMain) {
      // update merges the main side's variable, callback and (if any) scale into the element
      // object. None of the element's keys above uses those names, so the merge adds keys without
      // replacing any.
      out.update(fields);
    } else {
      // Any other side goes under its own name, so two sides with the same name would leave only
      // the later one.
      out[s.name] = std::move(fields);
    }
  }
  // A kind's own fields are added only when its record was read. An element whose record was not
  // read carries only the common keys and no sides.
  if (e.static_image) {
    out["image_record"] = e.static_image->image_record;
    out["host_words"] = list(e.static_image->host_words);
  }
  if (e.needle) {
    const shown::Needle& n = *e.needle;
    json table = json::array();
    for (const gauge::DialPoint& p : n.dial_table) {
      // Each dial point becomes an object. Its value and angle pass through `real`, so a NaN angle
      // shows as "nan".
      table.push_back({{"x", p.x}, {"y", p.y}, {"value", real(p.value)}, {"angle", real(p.angle)}});
    }
    out["words_92"] = list(n.words_92);
    out["needle_point"] = pair(n.needle_point);
    out["dial_points"] = n.dial_points;
    out["dial_point_count"] = n.dial_point_count;
    out["word_120"] = n.word_120;
    out["dial_table"] = std::move(table);
  }
  if (e.slider) out["word_100"] = e.slider->word_100;
  if (e.frame_image) {
    const shown::FrameImage& f = *e.frame_image;
    json frames = json::array();
    // Frames are numbered by their position in the list from 0, so the third frame carries
    // "frame": 2.
    for (std::size_t i = 0; i < f.frames.size(); ++i) {
      frames.push_back({{"frame", i}, {"bitmap", f.frames[i].bitmap}, {"present", f.frames[i].present}});
    }
    out["frame_step"] = f.frame_step;
    out["words_96"] = list(f.words_96);
    out["frame_count"] = f.frame_count;
    out["words_116"] = list(f.words_116);
    out["frames"] = std::move(frames);
  }
  return out;
}

json setup(const shown::Setup& s) {
  // Starts as null and becomes an object at the first key. "calls" is always set, so the result is
  // always an object even with no error.
  json out;
  if (s.error) out["error"] = *s.error;
  json calls = json::array();
  for (const shown::ServiceCall& call : s.calls) {
    calls.push_back({{"service", call.position}, {"name", call.name}, {"arguments", list(call.arguments)}});
  }
  json prepared = json::array();
  for (const shown::Variable& v : s.prepared) prepared.push_back(variable(v));
  out["calls"] = std::move(calls);
  // "truncated" appears only when calls beyond the listed ones were left out. Its value is how
  // many, and "calls" holds only the listed ones.
  if (s.calls_left_out != 0) out["truncated"] = s.calls_left_out;
  out["prepared_variables"] = std::move(prepared);
  if (s.prepared_left_out != 0) out["prepared_variables_truncated"] = s.prepared_left_out;
  // Written only when the host's image record gave a background size.
  if (s.background_size) out["background_size"] = pair(*s.background_size);
  return out;
}

json mouse_areas(const std::optional<shown::MouseList>& mouse) {
  // null when set-up registered no list; an empty but registered list gives an object with
  // "records": [].
  if (!mouse) return nullptr;
  json records = json::array();
  for (const shown::MouseRecord& r : mouse->records) {
    // Each record carries both boxes as four numbers (x, y, width, height): as the record has them
    // and in background pixels. `placed` is not among the keys.
    records.push_back({{"index", r.index},
                       {"kind", r.kind},
                       {"kind_name", r.kind_name},
                       {"depth", r.depth},
                       {"box", list(r.box)},
                       {"box_in_background", list(r.box_in_background)},
                       {"cursor", r.cursor},
                       {"help_id", r.help_id},
                       {"event_mask", r.event_mask},
                       {"event_id", r.event_id},
                       {"handler", r.handler},
                       {"handler_data", r.handler_data}});
  }
  return {{"address", mouse->address}, {"ended", mouse->ended}, {"records", std::move(records)}};
}

// One object per bitmap the module carries; a module without bitmaps gives [].
json bitmaps(const std::vector<shown::Bitmap>& bitmaps) {
  json out = json::array();
  for (const shown::Bitmap& b : bitmaps) {
    out.push_back({{"id", b.id},
                   {"language", b.language},
                   {"width", b.width},
                   {"height", b.height},
                   {"bits_per_pixel", b.bits_per_pixel},
                   {"compression", b.compression},
                   {"palette_size", b.palette_size},
                   {"bytes", b.bytes}});
  }
  return out;
}

json version(const std::optional<shown::Version>& version) {
  if (!version) return nullptr;
  const shown::Version& v = *version;
  json strings = json::object();
  // Tables are keyed by name. Since string_tables is a vector, a later table with a repeated name
  // replaces the earlier one's object here.
  for (const auto& [table, entries] : v.string_tables) {
    json t = json::object();
    for (const auto& [key, value] : entries) t[key] = value;
    strings[table] = std::move(t);
  }
  json translations = json::array();
  for (const shown::Translation& t : v.translations) {
    translations.push_back({{"language", t.language}, {"code_page", t.code_page}});
  }
  return {{"file_version", v.file_version},
          {"product_version", v.product_version},
          {"flags_mask", v.flags_mask},
          {"flags", v.flags},
          {"os", v.os},
          {"type", v.type},
          {"subtype", v.subtype},
          {"strings", std::move(strings)},
          {"translations", std::move(translations)}};
}

}  // namespace json_form
}  // namespace

// The top-level keys follow the order of Inspection's members. doc is null until the first
// assignment makes it an object.
nlohmann::ordered_json inspection_json(const Inspection& in) {
  using namespace json_form;
  json doc;
  doc["file"] = file(in.file);
  doc["instruction_sets"] = instruction_sets(in.instruction_sets);
  doc["machine"] = {{"cpu", in.machine.cpu}, {"windows", in.machine.windows}, {"description", in.machine.description}};
  doc["linkage"] = linkage(in.linkage);
  doc["import_table"] = import_table(in.import_table);
  doc["gauge"] = gauge(in.gauge);
  json elements = json::array();
  for (const shown::Element& e : in.elements) elements.push_back(element(e));
  doc["elements"] = std::move(elements);
  doc["setup"] = setup(in.setup);
  doc["mouse_areas"] = mouse_areas(in.mouse);
  json problems = json::array();
  // Findings use the shared finding_json form, so a problem reads the same here as wherever else
  // that formatter is used.
  for (const Finding& f : in.problems) problems.push_back(finding_json(f));
  doc["problems"] = std::move(problems);
  doc["bitmaps"] = bitmaps(in.bitmaps);
  doc["version"] = version(in.version);
  // Runs once, last, over the finished document, so none of the part builders above has to escape
  // its own strings.
  escape_strings(doc);
  return doc;
}

}  // namespace bench
