// A panel read from its JSON file and checked field by field, made up from a folder of modules, and
// what its variables and events do with a value.
#include "panel_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace serve {
namespace {

using nlohmann::json;

// Walks a JSON document field by field; every error names the field's path.
class Reader {
 public:
  // Every error this reader raises starts with `name_`, so a fault reads as one line such as
  // "panel.json: modules[0].x: expected a whole number".
  Reader(std::string name) : name_(std::move(name)) {}

  // Always throws, so code after a failed check never runs. Being noreturn also lets
  // value-returning helpers end on a call to it without a return.
  [[noreturn]] void fail(const std::string& field, const std::string& message) const {
    throw PanelError(name_ + ": " + field + ": " + message);
  }

  // Returns the child at `key`, or a function-local static null when it is absent and not
  // required. The static outlives the call, so the returned reference stays valid, and callers
  // test `is_null()` to tell "absent" apart.
  const json& object(const json& parent, const std::string& field, const std::string& key, bool required) const {
    static const json kNull;
    if (!parent.contains(key)) {
      if (required) fail(field, "missing");
      return kNull;
    }
    return parent.at(key);
  }

  // Rejects any key not in `keys`, so a misspelt field fails instead of being ignored silently.
  // The value must be an object before its keys are looked at.
  void only(const json& value, const std::string& field, std::initializer_list<const char*> keys) const {
    if (!value.is_object()) fail(field, "expected an object");
    for (const auto& [key, item] : value.items()) {
      bool known = false;
      for (const char* k : keys) known = known || key == k;
      if (!known) fail(field + "." + key, "unknown field");
    }
  }

  // JSON booleans and strings such as "3" are not numbers here. The range is inclusive at both
  // ends: with low -1e15 and high 1e15, a value of 1e16 fails with "expected a number from -1e+15
  // to 1e+15".
  double number(const json& value, const std::string& field, double low, double high) const {
    if (!value.is_number()) fail(field, "expected a number");
    const double v = value.get<double>();
    if (!std::isfinite(v) || v < low || v > high) {
      fail(field, "expected a number from " + format(low) + " to " + format(high));
    }
    return v;
  }

  // A whole number, or a string "0x..." in hexadecimal.
  std::uint32_t id(const json& value, const std::string& field) const {
    // The string must be "0x" or "0X" followed by one to eight hex digits (total length 3 to 10),
    // so the value always fits in 32 bits. "0x" alone or "0x1G" fails, and "0x1011C" gives 65820.
    if (value.is_string()) {
      const std::string& s = value.get_ref<const std::string&>();
      if (s.size() > 2 && s.size() <= 10 && (s[0] == '0') && (s[1] == 'x' || s[1] == 'X') &&
          s.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
        return static_cast<std::uint32_t>(std::stoul(s.substr(2), nullptr, 16));
      }
      fail(field, "expected a whole number or a hexadecimal string such as \"0x1011C\"");
    }
    // A number must be whole and within 0..4294967295. For example, -1 fails the range check and
    // 3.5 fails the whole-number check.
    const double v = number(value, field, 0, 4294967295.0);
    if (v != std::floor(v)) fail(field, "expected a whole number");
    return static_cast<std::uint32_t>(v);
  }

  // The limit counts bytes, not characters. Bytes below 0x20 and 0x7f are rejected, so a tab or
  // newline fails, while UTF-8 bytes of 0x80 and above pass.
  std::string text(const json& value, const std::string& field, std::size_t longest) const {
    if (!value.is_string()) fail(field, "expected a string");
    const std::string& s = value.get_ref<const std::string&>();
    if (s.size() > longest) fail(field, "longer than " + std::to_string(longest) + " bytes");
    for (unsigned char c : s) {
      if (c < 0x20 || c == 0x7f) fail(field, "holds a control character");
    }
    return s;
  }

  // Uses default stream formatting with six significant digits, so 4294967295 prints as
  // 4.29497e+09 and 1e15 as 1e+15.
  static std::string format(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
  }

 private:
  std::string name_;
};

// The "flightgear" section: variables from properties, events to property writes, writes on connecting.
FlightGearMapping read_flightgear(const Reader& r, const json& section, const Panel& panel) {
  const std::string top = "flightgear";
  // A "comment" is checked for type, length and control characters, then dropped.
  r.only(section, top, {"comment", "variables", "events", "on_connect"});
  if (section.contains("comment")) r.text(section.at("comment"), top + ".comment", 4000);
  FlightGearMapping mapping;
  // An absent list comes back as JSON null, whose size() is 0, so the loops over it run no times.
  auto list = [&](const std::string& field, const std::string& key, std::size_t most) -> const json& {
    const json& items = r.object(section, field, key, false);
    if (!items.is_null() && !items.is_array()) r.fail(field, "expected a list");
    if (items.size() > most) r.fail(field, "more than " + std::to_string(most));
    return items;
  };
  // Returns empty only when the key is absent and not required. An empty result from
  // normal_property means the path was refused. Because of this, the `*property(w, at, true)` call
  // further down always has a value to dereference.
  auto property = [&](const json& item, const std::string& field, bool required) -> std::optional<std::string> {
    if (!item.contains("property")) {
      if (required) r.fail(field + ".property", "missing");
      return std::nullopt;
    }
    const std::string path = r.text(item.at("property"), field + ".property", kMaxPropertyPathBytes);
    const std::string normal = normal_property(path);
    if (normal.empty()) {
      r.fail(field + ".property",
             "expected a property path such as \"/engines/engine[0]/rpm\" (letters, digits, - _ . and [index])");
    }
    return normal;
  };
  // A boolean is kept as a boolean. Anything else must be a finite number within ±1e15, so a
  // string fails here.
  auto fixed = [&](const json& value, const std::string& field) -> json {
    if (value.is_boolean()) return value;
    return r.number(value, field, -1e15, 1e15);
  };
  // Each write sends either a fixed value or the event's parameter. The parameter form is chosen
  // when "value" is absent or is the string "parameter"; "divisor", "min" and "max" are allowed
  // only for that form.
  auto writes = [&](const json& items, const std::string& field) {
    if (!items.is_array()) r.fail(field, "expected a list");
    if (items.size() > kMaxFlightGearWrites) r.fail(field, "more than " + std::to_string(kMaxFlightGearWrites));
    std::vector<PropertyWrite> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string at = field + "[" + std::to_string(i) + "]";
      const json& w = items[i];
      r.only(w, at, {"property", "value", "divisor", "min", "max", "hold", "then", "comment"});
      if (w.contains("comment")) r.text(w.at("comment"), at + ".comment", 1000);
      PropertyWrite write;
      write.property = *property(w, at, true);
      // Only the exact string "parameter" counts. Any other string falls through to fixed() and
      // fails there as not a number.
      const bool parameter = !w.contains("value") || w.at("value") == "parameter";
      if (!parameter) write.value = fixed(w.at("value"), at + ".value");
      for (const char* key : {"divisor", "min", "max"}) {
        if (w.contains(key) && !parameter) r.fail(at + "." + key, "only for \"value\": \"parameter\"");
      }
      if (w.contains("divisor")) {
        write.divisor = r.number(w.at("divisor"), at + ".divisor", -1e15, 1e15);
        if (write.divisor == 0) r.fail(at + ".divisor", "must not be 0");
      }
      if (w.contains("min")) write.min = r.number(w.at("min"), at + ".min", -1e15, 1e15);
      // The lower bound for "max" is `write.min` as already read (or its default), so a max below
      // min fails while an equal one passes.
      if (w.contains("max")) write.max = r.number(w.at("max"), at + ".max", write.min, 1e15);
      // True when exactly one of the pair is present. The error then names the missing key: "hold"
      // alone is reported at ".then".
      if (w.contains("hold") != w.contains("then")) {
        r.fail(at + (w.contains("hold") ? ".then" : ".hold"), "\"hold\" and \"then\" come together");
      }
      if (w.contains("hold")) {
        write.hold_seconds = r.number(w.at("hold"), at + ".hold", 0, kMaxHoldSeconds);
        write.then = fixed(w.at("then"), at + ".then");
      }
      out.push_back(std::move(write));
    }
    return out;
  };

  // Each token must name a variable the panel offers. This is why parse_panel reads this section
  // only after its "variables".
  const json& variables = list(top + ".variables", "variables", kMaxFlightGearSources);
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const std::string at = top + ".variables[" + std::to_string(i) + "]";
    const json& v = variables[i];
    r.only(v, at, {"token", "property", "scale", "offset", "comment"});
    if (v.contains("comment")) r.text(v.at("comment"), at + ".comment", 1000);
    VariableSource source;
    source.token = r.id(r.object(v, at + ".token", "token", true), at + ".token");
    if (panel.variable(source.token) == nullptr) {
      r.fail(at + ".token", "names no variable of the panel's \"variables\"");
    }
    // "property" is optional here. "scale" needs a property, and at least one of "property" or
    // "offset" must be given.
    source.property = property(v, at, false);
    if (v.contains("scale")) {
      if (!source.property) r.fail(at + ".scale", "given without \"property\"");
      source.scale = r.number(v.at("scale"), at + ".scale", -1e15, 1e15);
    }
    if (v.contains("offset")) source.offset = r.number(v.at("offset"), at + ".offset", -1e15, 1e15);
    if (!source.property && !v.contains("offset")) r.fail(at, "expected \"property\" or \"offset\"");
    mapping.variables.push_back(std::move(source));
  }

  const json& events = list(top + ".events", "events", kMaxEvents);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string at = top + ".events[" + std::to_string(i) + "]";
    const json& e = events[i];
    r.only(e, at, {"id", "writes", "comment"});
    if (e.contains("comment")) r.text(e.at("comment"), at + ".comment", 1000);
    EventWrites event;
    event.id = r.id(r.object(e, at + ".id", "id", true), at + ".id");
    // Duplicate ids within this list are rejected. The ids are not checked against the panel's own
    // "events".
    if (mapping.event(event.id) != nullptr) r.fail(at + ".id", "event " + std::to_string(event.id) + " given twice");
    event.writes = writes(r.object(e, at + ".writes", "writes", true), at + ".writes");
    mapping.events.push_back(std::move(event));
  }

  // Optional; when present, writes() requires it to be a list.
  const json& on_connect = r.object(section, top + ".on_connect", "on_connect", false);
  if (!on_connect.is_null()) mapping.on_connect = writes(on_connect, top + ".on_connect");
  return mapping;
}

}  // namespace

// Linear search returning the first match. Tokens are unique in a parsed panel because parse_panel
// rejects repeats.
const PanelVariable* Panel::variable(std::uint32_t token) const {
  for (const PanelVariable& v : variables) {
    if (v.token == token) return &v;
  }
  return nullptr;
}

const PanelEvent* Panel::event(std::uint32_t id) const {
  for (const PanelEvent& e : events) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// NaN and infinities give nothing. An unknown token passes the value through unchanged. For a
// known i32 variable with range 0..100, 57.9 becomes 57, -3 becomes 0 and 250 becomes 100.
// Clamping comes before trunc, and std::clamp relies on min <= max, which parsing ensures.
std::optional<double> kept_value(const Panel& panel, std::uint32_t token, double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (const PanelVariable* v = panel.variable(token)) {
    value = std::clamp(value, v->min, v->max);
    if (v->i32) value = std::trunc(value);
  }
  return value;
}

// A fixed `to` wins over the parameter. Otherwise the unsigned parameter becomes a double, so
// 0xFFFFFFFF arrives as 4294967295 and is clamped to max. A `to` of 2.5 on an i32 variable is not
// checked for wholeness at parse, so it is truncated to 2 here.
std::optional<VariableWrite> event_effect(const Panel& panel, std::uint32_t event, std::uint32_t parameter) {
  const PanelEvent* known = panel.event(event);
  if (known == nullptr || !known->sets) return std::nullopt;
  const std::optional<double> value = kept_value(panel, *known->sets, known->to ? *known->to : parameter);
  if (!value) return std::nullopt;
  return VariableWrite{.token = *known->sets, .value = *value};
}

Panel parse_panel(const std::string& text, const std::string& name, const std::filesystem::path& folder) {
  const Reader r(name);
  json doc;
  // The library's parse error is rethrown as a one-line PanelError that starts with the file's
  // name.
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    throw PanelError(name + ": not JSON: " + e.what());
  }
  r.only(doc, "(top level)", {"modules", "variables", "events", "engine", "flightgear"});
  Panel panel;

  const json& modules = r.object(doc, "modules", "modules", true);
  if (!modules.is_array() || modules.empty()) r.fail("modules", "expected a list of one module or more");
  if (modules.size() > kMaxModules) r.fail("modules", "more than " + std::to_string(kMaxModules) + " modules");
  // Names are compared by file name, not full path: "a/x.dll" and "b/x.dll" collide, because the
  // file name identifies the gauge everywhere.
  std::set<std::string> files;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::string field = "modules[" + std::to_string(i) + "]";
    const json& m = modules[i];
    r.only(m, field, {"file", "x", "y", "scale"});
    PanelModule module;
    const std::string file = r.text(r.object(m, field + ".file", "file", true), field + ".file", 4096);
    if (file.empty()) r.fail(field + ".file", "empty");
    // An absolute "file" replaces the folder when joined with `/`, so it is not held inside the
    // panel's folder.
    module.path = folder / file;
    module.file = module.path.filename().string();
    // The file name is empty when the path ends in a separator, as in "gauges/".
    if (module.file.empty()) r.fail(field + ".file", "names a folder, not a module file");
    if (!files.insert(module.file).second) r.fail(field + ".file", "a second module named " + module.file);
    // The cast truncates the fraction. The comparisons on the next lines catch it: 12.5 is stored
    // as 12, and 12 != 12.5 fails.
    module.x = static_cast<int>(r.number(r.object(m, field + ".x", "x", true), field + ".x", 0, kMaxPanelCoordinate));
    module.y = static_cast<int>(r.number(r.object(m, field + ".y", "y", true), field + ".y", 0, kMaxPanelCoordinate));
    if (m.at("x").get<double>() != module.x) r.fail(field + ".x", "expected a whole number");
    if (m.at("y").get<double>() != module.y) r.fail(field + ".y", "expected a whole number");
    // When "scale" is absent, it keeps PanelModule's default of 1.
    if (m.contains("scale")) module.scale = r.number(m.at("scale"), field + ".scale", 0.25, 8);
    panel.modules.push_back(std::move(module));
  }

  const json& variables = r.object(doc, "variables", "variables", false);
  if (!variables.is_null()) {
    if (!variables.is_array()) r.fail("variables", "expected a list");
    if (variables.size() > kMaxVariables) r.fail("variables", "more than " + std::to_string(kMaxVariables));
    for (std::size_t i = 0; i < variables.size(); ++i) {
      const std::string field = "variables[" + std::to_string(i) + "]";
      const json& v = variables[i];
      r.only(v, field, {"token", "name", "unit", "min", "max", "start", "type"});
      PanelVariable variable;
      variable.token = r.id(r.object(v, field + ".token", "token", true), field + ".token");
      // A repeated token is rejected so that Panel::variable finds a single match.
      if (panel.variable(variable.token) != nullptr) {
        r.fail(field + ".token", "variable " + std::to_string(variable.token) + " is offered twice");
      }
      variable.name = r.text(r.object(v, field + ".name", "name", true), field + ".name", 200);
      if (v.contains("unit")) variable.unit = r.text(v.at("unit"), field + ".unit", 100);
      if (v.contains("type")) {
        const std::string type = r.text(v.at("type"), field + ".type", 10);
        if (type != "f64" && type != "i32") r.fail(field + ".type", "expected \"f64\" or \"i32\"");
        variable.i32 = type == "i32";
      }
      // An i32 variable is held to the 32-bit signed range, and an f64 one to ±1e15.
      const double limit = variable.i32 ? 2147483647.0 : 1e15;
      const double low = variable.i32 ? -2147483648.0 : -1e15;
      variable.min = r.number(r.object(v, field + ".min", "min", true), field + ".min", low, limit);
      // number() accepts max == min, so the next check rejects that case separately: a variable
      // needs a range wider than zero.
      variable.max = r.number(r.object(v, field + ".max", "max", true), field + ".max", variable.min, limit);
      if (!(variable.max > variable.min)) r.fail(field + ".max", "must be above min");
      // "start" defaults to min and must lie within [min, max] when given.
      variable.start = variable.min;
      if (v.contains("start")) variable.start = r.number(v.at("start"), field + ".start", variable.min, variable.max);
      // This runs after the range checks. For example, a min of 0.5 on an i32 variable fails here.
      if (variable.i32) {
        for (const char* key : {"min", "max", "start"}) {
          if (v.contains(key) && v.at(key).get<double>() != std::floor(v.at(key).get<double>())) {
            r.fail(field + "." + key, "expected a whole number for a variable of type i32");
          }
        }
      }
      panel.variables.push_back(std::move(variable));
    }
  }

  // Events come after variables because "sets" must name a variable already read.
  const json& events = r.object(doc, "events", "events", false);
  if (!events.is_null()) {
    if (!events.is_array()) r.fail("events", "expected a list");
    if (events.size() > kMaxEvents) r.fail("events", "more than " + std::to_string(kMaxEvents));
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::string field = "events[" + std::to_string(i) + "]";
      const json& e = events[i];
      r.only(e, field, {"id", "name", "sets", "to"});
      PanelEvent event;
      event.id = r.id(r.object(e, field + ".id", "id", true), field + ".id");
      if (panel.event(event.id) != nullptr) r.fail(field + ".id", "event " + std::to_string(event.id) + " given twice");
      if (e.contains("name")) event.name = r.text(e.at("name"), field + ".name", 200);
      if (e.contains("sets")) {
        event.sets = r.id(e.at("sets"), field + ".sets");
        const PanelVariable* target = panel.variable(*event.sets);
        if (target == nullptr) r.fail(field + ".sets", "names no variable of the panel's \"variables\"");
        if (e.contains("to")) {
          const json& to = e.at("to");
          // The string "parameter" leaves `to` empty, which is the same as leaving "to" out. Any
          // other string fails in number(). A numeric "to" must lie within the target's range.
          if (to.is_string() && to.get_ref<const std::string&>() == "parameter") {
            // the default
          } else {
            event.to = r.number(to, field + ".to", target->min, target->max);
          }
        }
      } else if (e.contains("to")) {
        r.fail(field + ".to", "given without \"sets\"");
      }
      panel.events.push_back(std::move(event));
    }
  }

  if (doc.contains("engine")) {
    if (!doc.at("engine").is_boolean()) r.fail("engine", "expected true or false");
    panel.engine = doc.at("engine").get<bool>();
  }
  // Read last because read_flightgear checks its tokens against the variables parsed above.
  if (doc.contains("flightgear")) panel.flightgear = read_flightgear(r, doc.at("flightgear"), panel);
  return panel;
}

// File-level errors carry the full path, while size errors and the errors parse_panel raises start
// with the file name only. Module paths are resolved against the panel file's folder.
Panel read_panel_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw PanelError(path.string() + ": cannot read the panel file: " + error.message());
  // The size is checked before reading, so no more than kMaxPanelFileSize bytes (1 MiB) are ever
  // loaded.
  if (size > kMaxPanelFileSize) {
    throw PanelError(name + ": larger than " + std::to_string(kMaxPanelFileSize) + " bytes");
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw PanelError(path.string() + ": cannot read the panel file");
  return parse_panel(text.str(), name, path.parent_path());
}

namespace {

// The extension is lowercased first, so "GAUGE.GAU" counts as a module.
bool module_file(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension == ".dll" || extension == ".gau";
}

}  // namespace

// Only regular files directly in the folder are taken, not those in subfolders. Sorting by path
// makes the module order, and so the layout, the same on every run.
Panel folder_panel(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && module_file(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) throw PanelError(folder.string() + ": holds no module (.dll or .gau)");
  if (files.size() > kMaxModules) {
    throw PanelError(folder.string() + ": holds more than " + std::to_string(kMaxModules) + " modules");
  }
  Panel panel;
  for (const auto& path : files) {
    panel.modules.push_back({
        .path = path,
        .file = path.filename().string(),
        .x = 0,
        .y = 0,
        .scale = 1,
    });
  }
  return panel;
}

// The x positions accumulate each width plus the gap: widths 200 and 150 place modules at 0 and
// 216. Modules beyond `widths` keep their x, and y is never changed. Tokens are added in ascending
// order and stop once the panel holds kMaxVariables.
void lay_out_folder(Panel& panel, const std::vector<int>& widths, const std::set<std::uint32_t>& tokens) {
  int x = 0;
  for (std::size_t i = 0; i < panel.modules.size() && i < widths.size(); ++i) {
    panel.modules[i].x = x;
    x += widths[i] + kFolderGap;
  }
  for (const std::uint32_t token : tokens) {
    if (panel.variables.size() == kMaxVariables) break;
    panel.variables.push_back({
        .token = token,
        .name = "variable " + std::to_string(token),
        .unit = "",
        .min = 0,
        .max = kFolderVariableMax,
        .start = 0,
        .i32 = false,
    });
  }
}

}  // namespace serve
