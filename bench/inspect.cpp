#include "inspect.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "gauge_records.h"
#include "host.h"
#include "text_escape.h"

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

class Inspector {
 public:
  explicit Inspector(Host& host) : host_(host), image_(host.image()) {}

  json run() {
    json doc;
    doc["file"] = file();
    doc["linkage"] = linkage();
    doc["import_table"] = import_table();
    const GaugeRecords records = read_gauge_records(host_);
    doc["gauge"] = gauge(records);
    json elements = json::array();
    for (const ElementRecords& element : records.elements) elements.push_back(this->element(element));
    doc["elements"] = std::move(elements);
    json problems = json::array();
    for (const Finding& problem : records.problems) problems.push_back(finding(problem));
    doc["setup"] = setup(records);
    doc["mouse_areas"] = mouse_areas(problems);
    doc["problems"] = std::move(problems);
    doc["bitmaps"] = bitmaps();
    doc["version"] = version();
    return doc;
  }

 private:
  std::uint32_t at(std::uint32_t address) const { return host_.preferred_address(address); }

  static json finding(const Finding& f) {
    return {{"id", f.id}, {"severity", severity_name(f.severity)}, {"where", f.where}, {"message", f.message}};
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
            {"machine_name", image_.machine == 0x14c ? "i386" : "other"},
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
            {"loaded_at", host_.base()}};
  }

  json linkage() const {
    const auto l = host_.read<gauge::LinkageRecord>(host_.linkage());
    return {{"address", at(host_.linkage())},
            {"module_id", l.module_id},
            {"init", at(l.init)},
            {"deinit", at(l.deinit)},
            {"host_words", {l.host_words[0], l.host_words[1], l.host_words[2]}},
            {"gauge_headers", {at(l.gauges[0]), at(l.gauges[1])}}};
  }

  json import_table() const {
    const auto t = host_.read<gauge::ImportRecord>(host_.import_table());
    // The services slot as the file has it: the bench has already stored its table there.
    std::uint32_t slot_in_file = 0;
    try {
      const auto bytes = image_.bytes_at(host_.import_table() - host_.base() + 4, 4, "ImportTable");
      std::memcpy(&slot_in_file, bytes.data(), 4);
    } catch (const LoadError&) {
      // In zero-filled memory: 0.
    }
    return {{"address", at(host_.import_table())},
            {"entries",
             {{{"id", t.entries[0].id}, {"address", slot_in_file}},
              {{"id", t.entries[1].id}, {"address", at(t.entries[1].address)}}}}};
  }

  json gauge(const GaugeRecords& records) const {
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
      out["variable"] = variable(n.var, e.address + offsetof(gauge::Needle, var));
      out["callback"] = at(n.callback);
      out["words_92"] = {n.words_92[0], n.words_92[1], n.words_92[2]};
      out["needle_point"] = {n.needle_x, n.needle_y};
      out["dial_points"] = at(n.dial_points);
      out["dial_point_count"] = n.dial_point_count;
      out["word_120"] = n.word_120;
      out["dial_table"] = std::move(table);
    }
    if (e.slider) {
      const gauge::Slider& s = *e.slider;
      out["x"] = {{"variable", variable(s.x_var, e.address + offsetof(gauge::Slider, x_var))},
                  {"callback", at(s.x_callback)},
                  {"scale", real(s.x_scale)}};
      out["word_100"] = s.word_100;
      out["y"] = {{"variable", variable(s.y_var, e.address + offsetof(gauge::Slider, y_var))},
                  {"callback", at(s.y_callback)},
                  {"scale", real(s.y_scale)}};
    }
    if (e.frame_image) {
      const gauge::FrameImage& f = *e.frame_image;
      json frames = json::array();
      for (std::size_t i = 0; i < e.bitmaps.size(); ++i) {
        frames.push_back({{"frame", i}, {"bitmap", e.bitmaps[i]}, {"present", image_.bitmap(e.bitmaps[i]) != nullptr}});
      }
      out["variable"] = variable(f.var, e.address + offsetof(gauge::FrameImage, var));
      out["callback"] = at(f.callback);
      out["frame_step"] = f.frame_step;
      out["words_96"] = {f.words_96[0], f.words_96[1], f.words_96[2], f.words_96[3]};
      out["frame_count"] = f.frame_count;
      out["words_116"] = {f.words_116[0], f.words_116[1], f.words_116[2], f.words_116[3], f.words_116[4]};
      out["frames"] = std::move(frames);
    }
    return out;
  }

  json setup(const GaugeRecords& records) {
    json out;
    try {
      host_.setup();
    } catch (const std::exception& error) {
      out["error"] = error.what();
    }
    json calls = json::array();
    json prepared = json::array();
    for (const ServiceCall& call : host_.service_calls()) {
      json arguments = json::array();
      for (std::uint32_t argument : call.arguments) arguments.push_back(at(argument));
      calls.push_back({{"service", call.position}, {"name", service_name(call.position)}, {"arguments", arguments}});
      if (call.position == gauge::kServicePrepareVariable &&
          host_.in_image(call.arguments[0], sizeof(gauge::HostVar))) {
        prepared.push_back(variable(host_.read<gauge::HostVar>(call.arguments[0]), call.arguments[0]));
      }
      if (call.position == gauge::kServiceRegisterMouse) mouse_list_ = call.arguments[0];
    }
    out["calls"] = std::move(calls);
    out["prepared_variables"] = std::move(prepared);
    if (records.root != 0) {
      if (const std::optional<std::uint32_t> record = host_.image_record(records.root)) {
        out["background_size"] = {host_.read<std::int32_t>(*record + 4), host_.read<std::int32_t>(*record + 8)};
      }
    }
    return out;
  }

  json mouse_areas(json& problems) const {
    if (mouse_list_ == 0) return nullptr;
    const MouseList list = read_mouse_list(host_, mouse_list_);
    for (const Finding& problem : list.problems) problems.push_back(finding(problem));
    json records = json::array();
    for (const MouseRecord& r : list.records) {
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
    return {{"address", at(mouse_list_)}, {"ended", list.ended}, {"records", std::move(records)}};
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

  Host& host_;
  const PeImage& image_;
  std::uint32_t mouse_list_ = 0;
};

// ---- Text ---------------------------------------------------------------------------------------

std::string h(const json& value) {
  if (value.is_null()) return "-";
  return hex(value.get<std::uint64_t>());
}

std::string num(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    std::ostringstream out;
    out << std::setprecision(17) << value.get<double>();
    return out.str();
  }
  return value.dump();
}

std::string pair(const json& value) {
  std::string out = "(";
  out.append(num(value[0])).append(", ").append(num(value[1])).append(")");
  return out;
}

std::string words(const json& list) {
  std::string out;
  for (const json& w : list) out += (out.empty() ? "" : " ") + num(w);
  return out;
}

std::string var_text(const json& v) {
  return "token " + num(v["token"]) + ", value " + num(v["value"]) + ", previous " + num(v["previous_value"]) +
         ", host words " + num(v["host_word_4"]) + " " + num(v["host_word_8"]) + " (record at " + h(v["address"]) + ")";
}

void print_element(std::ostream& out, const json& e) {
  out << "  [" << num(e["index"]) << "] " << e["kind_name"].get<std::string>() << " (kind " << num(e["kind"]) << ") at "
      << h(e["address"]) << '\n';
  const json& size = e["bitmap_size"];
  out << "      bitmap " << num(e["bitmap"])
      << (size.is_null() ? std::string(" (missing)") : " (" + num(size[0]) + " x " + num(size[1]) + ")")
      << ", position " << pair(e["position"]) << ", offset " << pair(e["offset"]) << ", image flags "
      << num(e["image_flags"]) << '\n';
  out << "      gauge header " << h(e["gauge_header"]) << ", previous position " << pair(e["previous_position"])
      << ", previous element " << h(e["previous_element"]) << ", failure list " << h(e["failure_list"])
      << ", words 52/56 " << words(e["words_52"]) << '\n';
  if (e["next_list"].is_null()) {
    out << "      next list: none\n";
  } else {
    std::string entries;
    for (const json& entry : e["next_list"]["entries"]) entries += (entries.empty() ? "" : ", ") + h(entry);
    out << "      next list at " << h(e["next_list"]["address"]) << ": [" << entries << "]\n";
  }
  if (e.contains("image_record")) {
    out << "      image record (the host's) " << h(e["image_record"]) << ", host words " << words(e["host_words"])
        << '\n';
  }
  if (e.contains("dial_table")) {
    out << "      variable: " << var_text(e["variable"]) << '\n';
    out << "      value callback " << h(e["callback"]) << ", needle point " << pair(e["needle_point"]) << ", words 92 "
        << words(e["words_92"]) << ", word 120 " << num(e["word_120"]) << '\n';
    out << "      dial table at " << h(e["dial_points"]) << ", " << num(e["dial_point_count"]) << " points:\n";
    for (const json& p : e["dial_table"]) {
      out << "        (" << num(p["x"]) << ", " << num(p["y"]) << ")  value " << num(p["value"]) << "  angle "
          << num(p["angle"]) << '\n';
    }
  }
  if (e.contains("x")) {
    for (const char* side : {"x", "y"}) {
      const json& s = e[side];
      out << "      " << side << " side: variable " << var_text(s["variable"]) << '\n'
          << "              value callback " << h(s["callback"]) << ", scale " << num(s["scale"]) << '\n';
    }
    out << "      word 100 " << num(e["word_100"]) << '\n';
  }
  if (e.contains("frames")) {
    out << "      variable: " << var_text(e["variable"]) << '\n';
    out << "      value callback " << h(e["callback"]) << ", frame count " << num(e["frame_count"]) << ", frame step "
        << num(e["frame_step"]) << ", words 96 " << words(e["words_96"]) << ", words 116 " << words(e["words_116"])
        << '\n';
    std::string frames;
    for (const json& f : e["frames"]) {
      frames += (frames.empty() ? "" : ", ") + num(f["frame"]) + ": " + num(f["bitmap"]) +
                (f["present"].get<bool>() ? "" : " (missing)");
    }
    out << "      frames: " << frames << '\n';
  }
}

}  // namespace

nlohmann::ordered_json inspect_module(const std::filesystem::path& path) {
  const std::unique_ptr<Host> host = Host::load(path);
  nlohmann::ordered_json doc = Inspector(*host).run();
  escape_strings(doc);
  return doc;
}

nlohmann::ordered_json inspect_image(PeImage image) {
  Host host(std::move(image));
  nlohmann::ordered_json doc = Inspector(host).run();
  escape_strings(doc);
  return doc;
}

void print_inspection(std::ostream& out, const nlohmann::ordered_json& doc) {
  const json& f = doc["file"];
  out << f["name"].get<std::string>() << ": " << num(f["size"]) << " bytes, PE32 "
      << f["machine_name"].get<std::string>() << (f["dll"].get<bool>() ? " DLL" : " program") << ", preferred base "
      << h(f["preferred_base"]) << ", entry " << h(f["entry"]) << ", image size " << h(f["size_of_image"]) << '\n';
  out << "sections:\n";
  for (const json& s : f["sections"]) {
    out << "  " << std::left << std::setw(8) << s["name"].get<std::string>() << std::right << " at " << h(s["address"])
        << ", virtual size " << h(s["virtual_size"]) << ", raw size " << h(s["raw_size"]) << ", "
        << s["flags"].get<std::string>() << '\n';
  }
  out << "exports (module name \"" << f["export_name"].get<std::string>() << "\"):";
  for (const json& e : f["exports"]) out << ' ' << e["name"].get<std::string>() << " at " << h(e["address"]) << ';';
  out << "\nimports:";
  if (f["imports"].empty()) out << " none";
  for (const json& i : f["imports"]) out << ' ' << i["dll"].get<std::string>() << " (" << i["functions"].size() << ")";
  out << "\nbase relocations: " << num(f["relocations"]) << "; resources: " << num(f["resource_bytes"]) << " bytes\n\n";

  const json& l = doc["linkage"];
  out << "Linkage at " << h(l["address"]) << ": module id " << h(l["module_id"]) << ", init " << h(l["init"])
      << ", deinit " << h(l["deinit"]) << ", host words " << words(l["host_words"]) << ", gauge headers ["
      << h(l["gauge_headers"][0]) << ", " << h(l["gauge_headers"][1]) << "]\n";
  const json& t = doc["import_table"];
  out << "ImportTable at " << h(t["address"]) << ": entry (" << h(t["entries"][0]["id"]) << ", "
      << h(t["entries"][0]["address"]) << "), end entry (" << h(t["entries"][1]["id"]) << ", "
      << h(t["entries"][1]["address"]) << ")\n";

  const json& g = doc["gauge"];
  if (!g.is_null()) {
    out << "gauge header at " << h(g["address"]) << ": \""
        << (g["name"].is_null() ? std::string("(no name)") : g["name"].get<std::string>()) << "\" (at "
        << h(g["name_address"]) << "), version " << num(g["version"]) << ", size " << num(g["size"])
        << ", element-root slot " << h(g["element_root_slot"]) << " -> " << h(g["root_element"]) << '\n';
    out << "  routines:";
    for (std::size_t i = 0; i < g["routines"].size(); ++i) {
      out << ' ' << i + 1
          << (i == 1   ? " (set-up) "
              : i == 6 ? " (tear-down) "
                       : " ")
          << h(g["routines"][i]) << (i + 1 < g["routines"].size() ? "," : "");
    }
    out << "\n  host word 40 " << num(g["host_word_40"]) << ", host words 48 to 87 " << words(g["host_words"])
        << "\n\n";
  }

  out << "elements, in drawing order:\n";
  for (const json& e : doc["elements"]) print_element(out, e);

  const json& s = doc["setup"];
  out << "\nset-up (routine 2) calls:\n";
  for (const json& c : s["calls"]) {
    std::string arguments;
    for (const json& a : c["arguments"]) arguments += (arguments.empty() ? "" : ", ") + h(a);
    out << "  service " << num(c["service"]) << ' ' << c["name"].get<std::string>() << " (" << arguments << ")\n";
  }
  if (s.contains("error")) out << "  set-up failed: " << s["error"].get<std::string>() << '\n';
  out << "variables set-up prepares:";
  if (s["prepared_variables"].empty()) out << " none";
  out << '\n';
  for (const json& v : s["prepared_variables"]) out << "  " << var_text(v) << '\n';
  if (s.contains("background_size"))
    out << "background size from the host's image record: " << num(s["background_size"][0]) << " x "
        << num(s["background_size"][1]) << '\n';

  const json& m = doc["mouse_areas"];
  out << "\nmouse areas";
  if (m.is_null()) {
    out << ": no list registered\n";
  } else {
    out << " (list at " << h(m["address"]) << (m["ended"].get<bool>() ? "" : ", NOT properly ended") << "):\n";
    for (const json& r : m["records"]) {
      const json& b = r["box"];
      const json& bb = r["box_in_background"];
      out << "  " << std::string(2 * r["depth"].get<std::size_t>(), ' ') << '[' << num(r["index"]) << "] "
          << r["kind_name"].get<std::string>() << " box (" << num(b[0]) << ", " << num(b[1]) << ", " << num(b[2])
          << ", " << num(b[3]) << ")";
      if (r["kind"] == gauge::kArea || r["kind"] == gauge::kGroupStart) {
        out << " = (" << num(bb[0]) << ", " << num(bb[1]) << ", " << num(bb[2]) << ", " << num(bb[3])
            << ") in background pixels";
      }
      out << ", cursor " << num(r["cursor"]) << ", help id " << h(r["help_id"]) << ", event mask " << h(r["event_mask"])
          << ", event id " << h(r["event_id"]) << ", handler " << h(r["handler"]) << ", handler data "
          << num(r["handler_data"]) << '\n';
    }
  }
  if (!doc["problems"].empty()) {
    out << "\nproblems:\n";
    for (const json& p : doc["problems"]) {
      out << "  " << p["severity"].get<std::string>() << ' ' << p["id"].get<std::string>() << ": "
          << p["where"].get<std::string>() << ": " << p["message"].get<std::string>() << '\n';
    }
  }

  out << "\nbitmaps:\n";
  for (const json& b : doc["bitmaps"]) {
    out << "  " << std::setw(6) << num(b["id"]) << "  " << num(b["width"]) << " x " << num(b["height"]) << ", "
        << num(b["bits_per_pixel"]) << " bits a pixel, " << num(b["palette_size"]) << " colours"
        << (b["compression"] != 0 ? ", compressed" : "") << ", language " << num(b["language"]) << ", "
        << num(b["bytes"]) << " bytes\n";
  }
  const json& v = doc["version"];
  out << "\nversion:";
  if (v.is_null()) {
    out << " none\n";
    return;
  }
  out << " file " << v["file_version"].get<std::string>() << ", product " << v["product_version"].get<std::string>()
      << ", flags " << h(v["flags"]) << " of mask " << h(v["flags_mask"]) << ", OS " << h(v["os"]) << ", type "
      << num(v["type"]) << ", subtype " << num(v["subtype"]) << '\n';
  for (const auto& [table, entries] : v["strings"].items()) {
    out << "  " << table << ":\n";
    for (const auto& [key, value] : entries.items())
      out << "    " << key << ": \"" << value.get<std::string>() << "\"\n";
  }
  for (const json& tr : v["translations"]) {
    out << "  translation: language " << h(tr["language"]) << ", code page " << num(tr["code_page"]) << '\n';
  }
}

}  // namespace bench
