#include "live_panel.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "bytes.h"
#include "emulator.h"
#include "validate.h"

namespace serve {
namespace {

using nlohmann::json;

constexpr int kFolderGap = 16;                // pixels between gauges laid out from a folder
constexpr double kFolderVariableMax = 20000;  // the range offered for a variable found in a module
constexpr std::size_t kHelloLogEntries = 200;

bool module_file(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension == ".dll" || extension == ".gau";
}

// An angle as the page is told it: a millionth of a radian moves a needle tip 100 pixels long by a
// ten-thousandth of a pixel.
double rounded_angle(double angle) { return std::round(angle * 1e6) / 1e6; }

bool same_place(const bench::DrawnElement& a, const bench::DrawnElement& b) {
  return a.bitmap == b.bitmap && a.left == b.left && a.top == b.top &&
         rounded_angle(a.angle) == rounded_angle(b.angle) && a.drawn == b.drawn;
}

const json& field(const json& request, const char* name) {
  if (!request.contains(name)) throw BadRequest(400, std::string("missing \"") + name + "\"");
  return request.at(name);
}

double finite_number(const json& request, const char* name) {
  const json& value = field(request, name);
  if (!value.is_number()) throw BadRequest(400, std::string("\"") + name + "\" must be a number");
  const double v = value.get<double>();
  if (!std::isfinite(v)) throw BadRequest(400, std::string("\"") + name + "\" must be finite");
  return v;
}

}  // namespace

std::string encode_png(const bench::Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("cannot encode the PNG picture: ") + image.message);
  }
  std::string out(size, '\0');
  if (png_image_write_to_memory(&image, out.data(), &size, 0, picture.pixels.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("cannot encode the PNG picture: ") + image.message);
  }
  out.resize(size);
  return out;
}

std::unique_ptr<LivePanel> LivePanel::open(const std::filesystem::path& panel_or_folder) {
  if (!std::filesystem::is_directory(panel_or_folder)) {
    return std::make_unique<LivePanel>(read_panel_file(panel_or_folder));
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(panel_or_folder)) {
    if (entry.is_regular_file() && module_file(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) throw PanelError(panel_or_folder.string() + ": holds no module (.dll or .gau)");
  if (files.size() > kMaxModules) {
    throw PanelError(panel_or_folder.string() + ": holds more than " + std::to_string(kMaxModules) + " modules");
  }
  Panel panel;
  for (const auto& path : files) panel.modules.push_back({path, path.filename().string(), 0, 0, 1});
  return std::make_unique<LivePanel>(std::move(panel), true);
}

LivePanel::LivePanel(Panel panel, bool from_folder) : panel_(std::move(panel)), engine_on_(panel_.engine) {
  for (const PanelVariable& v : panel_.variables) variables_[v.token] = v.start;
  for (const PanelModule& module : panel_.modules) {
    LiveGauge gauge;
    gauge.module = module;
    try {
      gauge.host = bench::Host::load(module.path);
    } catch (const bench::LoadError&) {
      throw;
    } catch (const bench::GuestFault& fault) {
      gauge.finding = bench::fault_finding(nullptr, "entry hook (process attach)", fault);
    } catch (const std::exception& error) {
      gauge.finding = bench::Finding{"module.unloadable", bench::Severity::kFail, "module", error.what()};
    }
    gauges_.push_back(std::move(gauge));
  }
  for (LiveGauge& gauge : gauges_) {
    if (gauge.host) start_gauge(gauge);
    if (gauge.width == 0) {
      gauge.width = 120;  // room for the finding
      gauge.height = 120;
    }
  }
  if (from_folder) {
    int x = 0;
    std::set<std::uint32_t> tokens;
    for (LiveGauge& gauge : gauges_) {
      gauge.module.x = x;
      x += gauge.width + kFolderGap;
      if (gauge.finding) continue;
      for (const bench::ElementRecords& element : gauge.records.elements) {
        auto take = [&](const gauge::HostVar& var) {
          if (var.token != 0) tokens.insert(var.token);
        };
        for (const bench::ValueSideRecord& side : element.sides) take(side.record);
      }
      for (const std::uint32_t address : gauge.prepared) {
        try {
          const auto token = gauge.host->read<std::uint32_t>(address + offsetof(gauge::HostVar, token));
          if (token != 0) tokens.insert(token);
        } catch (const std::exception&) {
          // a record outside guest memory offers nothing
        }
      }
    }
    for (std::size_t i = 0; i < panel_.modules.size(); ++i) panel_.modules[i] = gauges_[i].module;
    for (std::uint32_t token : tokens) {
      if (panel_.variables.size() == kMaxVariables) break;
      panel_.variables.push_back({token, "variable " + std::to_string(token), "", 0, kFolderVariableMax, 0, false});
      variables_[token] = 0;
    }
  }
  place_all();
  sent_placed_.resize(gauges_.size());
  sent_findings_.resize(gauges_.size());
  take_update();  // what the first page is told comes with hello
}

void LivePanel::start_gauge(LiveGauge& gauge) {
  try {
    gauge.host->setup();
    for (const bench::ServiceCall& call : gauge.host->service_calls()) {
      if (call.position == gauge::kServicePrepareVariable && !call.arguments.empty()) {
        gauge.prepared.push_back(call.arguments[0]);
      }
    }
    gauge.host->clear_log();
    gauge.records = bench::read_gauge_records(*gauge.host);
    if (gauge.records.elements.empty()) throw bench::HostError("the gauge has no elements to draw");
    const bench::Bitmap* background = gauge.host->image().bitmap(gauge.records.elements.front().header.bitmap_id);
    if (background == nullptr || !background->has_pixels()) {
      throw bench::HostError("the background bitmap is missing or not an uncompressed 8-bit bitmap");
    }
    gauge.width = background->width;
    gauge.height = background->height;
    if (gauge.host->mouse_registered()) gauge.areas = gauge.host->mouse_areas();
  } catch (const std::exception& error) {
    fault(gauge, "set-up (gauge routine 2)", error);
  }
}

void LivePanel::fault(LiveGauge& gauge, const std::string& where, const std::exception& error) {
  if (const auto* guest = dynamic_cast<const bench::GuestFault*>(&error)) {
    gauge.finding = bench::fault_finding(gauge.host.get(), where, *guest);
  } else {
    gauge.finding = bench::Finding{"call.fault", bench::Severity::kFail, where, error.what()};
  }
  const auto index = static_cast<std::size_t>(&gauge - gauges_.data());
  std::erase_if(drags_, [index](const auto& drag) { return drag.second.gauge == index; });
  log({{"kind", "finding"},
       {"gauge", gauge.module.file},
       {"id", gauge.finding->id},
       {"where", gauge.finding->where},
       {"message", gauge.finding->message}});
}

double LivePanel::variable(std::uint32_t token) const {
  const auto found = variables_.find(token);
  return found == variables_.end() ? 0.0 : found->second;
}

void LivePanel::write_variable(std::uint32_t token, double value) {
  if (!std::isfinite(value)) return;
  if (const PanelVariable* v = panel_.variable(token)) {
    value = std::clamp(value, v->min, v->max);
    if (v->i32) value = std::trunc(value);
  }
  variables_[token] = value;
}

void LivePanel::place_variables(LiveGauge& gauge) {
  for (const auto& [token, value] : variables_) {
    const PanelVariable* v = panel_.variable(token);
    if (v != nullptr && v->i32) {
      gauge.host->set_variable_i32(token, static_cast<std::int32_t>(value));
    } else {
      gauge.host->set_variable(token, value);
    }
  }
}

void LivePanel::place_all() {
  for (LiveGauge& gauge : gauges_) {
    if (gauge.finding || !gauge.host) continue;
    try {
      place_variables(gauge);
      gauge.placed = bench::place_elements(*gauge.host, gauge.records);
      gauge.host->clear_log();
    } catch (const std::exception& error) {
      fault(gauge, "value callbacks", error);
    }
  }
}

std::uint64_t LivePanel::log(json entry) {
  const std::uint64_t seq = next_seq_++;
  entry["seq"] = seq;
  entry["time"] = std::round(now() * 1000) / 1000;
  log_.push_back(std::move(entry));
  while (log_.size() > kLogEntries) log_.pop_front();
  return seq;
}

double LivePanel::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

std::size_t LivePanel::gauge_index(const json& name) const {
  if (!name.is_string()) throw BadRequest(400, "\"gauge\" must be a module file name");
  for (std::size_t i = 0; i < gauges_.size(); ++i) {
    if (gauges_[i].module.file == name.get_ref<const std::string&>()) return i;
  }
  throw BadRequest(404, "no gauge of this panel is named " + json(name.get<std::string>()).dump());
}

void LivePanel::apply_events(std::size_t index, std::size_t first, std::uint64_t cause, json& sent) {
  LiveGauge& gauge = gauges_[index];
  const std::vector<bench::Event> events = gauge.host->events();
  gauge.host->clear_log();
  for (std::size_t i = first; i < events.size(); ++i) {
    const bench::Event& event = events[i];
    const PanelEvent* known = panel_.event(event.id);
    json entry = {{"kind", "event"},
                  {"gauge", gauge.module.file},
                  {"id", event.id},
                  {"parameter", event.parameter},
                  {"cause", cause}};
    if (known != nullptr && !known->name.empty()) entry["name"] = known->name;
    const std::uint64_t seq = log(entry);
    entry["seq"] = seq;
    sent.push_back(entry);
    if (known != nullptr && known->sets) write_variable(*known->sets, known->to ? *known->to : event.parameter);
    if (engine_on_) engine_.on_event(event.id, [this](std::uint32_t token) { return variable(token); });
    if (event_hook_) event_hook_(event.id, event.parameter);
  }
}

json LivePanel::set_variable(const json& request) {
  if (!request.is_object()) throw BadRequest(400, "expected a JSON object {\"token\": N, \"value\": X}");
  for (const auto& [key, value] : request.items()) {
    if (key != "token" && key != "value") throw BadRequest(400, "unknown field \"" + key + "\"");
  }
  const double token_number = finite_number(request, "token");
  if (token_number < 0 || token_number > 4294967295.0 || token_number != std::floor(token_number)) {
    throw BadRequest(400, "\"token\" must be a whole number from 0 to 4294967295");
  }
  const auto token = static_cast<std::uint32_t>(token_number);
  const PanelVariable* v = panel_.variable(token);
  if (v == nullptr) throw BadRequest(404, "the panel offers no variable " + std::to_string(token));
  const double value = finite_number(request, "value");
  if (value < v->min || value > v->max) {
    throw BadRequest(400, "variable " + std::to_string(token) + " (" + v->name + ") takes values from " +
                              json(v->min).dump() + " to " + json(v->max).dump());
  }
  if (v->i32 && value != std::floor(value)) {
    throw BadRequest(400, "variable " + std::to_string(token) + " (" + v->name + ") takes whole numbers");
  }
  write_variable(token, value);
  place_all();
  return {{"token", token}, {"value", variable(token)}};
}

json LivePanel::pointer(const std::string& client, const json& request) {
  if (!request.is_object()) {
    throw BadRequest(400, "expected a JSON object {\"gauge\": FILE, \"x\": X, \"y\": Y, \"action\": \"down\"}");
  }
  for (const auto& [key, value] : request.items()) {
    if (key != "gauge" && key != "x" && key != "y" && key != "action") {
      throw BadRequest(400, "unknown field \"" + key + "\"");
    }
  }
  const std::size_t index = gauge_index(field(request, "gauge"));
  const double x = finite_number(request, "x");
  const double y = finite_number(request, "y");
  if (std::abs(x) > kFarthestPoint || std::abs(y) > kFarthestPoint) {
    throw BadRequest(400, "the point lies more than " + json(kFarthestPoint).dump() + " pixels from the gauge");
  }
  const json& action_field = field(request, "action");
  const std::string action = action_field.is_string() ? action_field.get<std::string>() : "";
  if (action != "down" && action != "move" && action != "up") {
    throw BadRequest(400, "\"action\" must be \"down\", \"move\" or \"up\"");
  }

  LiveGauge& gauge = gauges_[index];
  const std::uint64_t seq =
      log({{"kind", "pointer"}, {"gauge", gauge.module.file}, {"x", x}, {"y", y}, {"action", action}});
  json answer = {
      {"seq", seq}, {"gauge", gauge.module.file}, {"action", action}, {"area", nullptr}, {"events", json::array()}};
  const auto px = static_cast<std::int32_t>(std::floor(x));
  const auto py = static_cast<std::int32_t>(std::floor(y));

  std::optional<bench::ResolvedArea> area;
  std::uint32_t flags = 0;
  if (action == "down") {
    drags_.erase(client);
    if (!gauge.finding && gauge.host) {
      try {
        if (const std::optional<bench::Hit> hit = gauge.host->hit(px, py)) area = hit->area;
      } catch (const std::exception& error) {
        fault(gauge, "mouse-area list", error);
      }
    }
    flags = kPressFlag;
    if (area && (area->event_mask & kDragFlag) != 0) drags_[client] = {index, *area};
  } else if (action == "move") {
    const auto drag = drags_.find(client);
    if (drag != drags_.end() && drag->second.gauge == index) area = drag->second.area;
    flags = kDragFlag;
  } else {
    drags_.erase(client);
  }

  if (area) {
    const std::int32_t rx = px - area->x;
    const std::int32_t ry = py - area->y;
    answer["area"] = {{"record", area->record},
                      {"box", {area->x, area->y, area->width, area->height}},
                      {"event_mask", area->event_mask},
                      {"draggable", (area->event_mask & kDragFlag) != 0},
                      {"point", {rx, ry}},
                      {"flags", flags}};
    if (gauge.finding) {
      answer["finding"] = finding_json(gauge);
    } else if (area->handler != 0) {
      try {
        place_variables(gauge);
        gauge.host->clear_log();
        gauge.host->mouse(area->record, rx, ry, flags);
        apply_events(index, 0, seq, answer["events"]);
      } catch (const std::exception& error) {
        fault(gauge, "mouse handler of area record " + std::to_string(area->record), error);
        answer["finding"] = finding_json(gauge);
      }
    }
  }
  place_all();
  return answer;
}

void LivePanel::set_engine(bool on) {
  if (on && !world_.is_null()) throw BadRequest(409, "FlightGear is the engine: the engine model stays off");
  engine_on_ = on;
  log({{"kind", "engine"}, {"on", on}});
}

void LivePanel::attach_world(json status) {
  if (world_.is_null() && engine_on_) set_engine(false);
  world_ = std::move(status);
}

void LivePanel::set_world_variables(const std::vector<std::pair<std::uint32_t, double>>& values) {
  for (const auto& [token, value] : values) write_variable(token, value);
  place_all();
}

void LivePanel::world_note(const std::string& message, bool problem) {
  log({{"kind", "flightgear"}, {"message", message}, {"problem", problem}});
}

void LivePanel::forget_client(const std::string& client) { drags_.erase(client); }

void LivePanel::step() {
  if (!engine_on_) return;
  engine_.step([this](std::uint32_t token) { return variable(token); },
               [this](std::uint32_t token, double value) { write_variable(token, value); });
  place_all();
}

std::string LivePanel::gauge_png(const std::string& file) const {
  for (const LiveGauge& gauge : gauges_) {
    if (gauge.module.file != file) continue;
    if (!gauge.host || gauge.records.elements.empty() || gauge.placed.empty()) {
      throw BadRequest(404, "gauge " + file + " cannot be drawn: " + (gauge.finding ? gauge.finding->message : ""));
    }
    return encode_png(bench::compose(gauge.host->image(), gauge.records, gauge.placed, 1));
  }
  throw BadRequest(404, "no gauge of this panel is named " + json(file).dump());
}

std::string LivePanel::bitmap_png(const std::string& file, std::uint32_t id) const {
  for (const LiveGauge& gauge : gauges_) {
    if (gauge.module.file != file) continue;
    const bench::Bitmap* bitmap = gauge.host ? gauge.host->image().bitmap(id) : nullptr;
    if (bitmap == nullptr || !bitmap->has_pixels()) {
      throw BadRequest(404, "gauge " + file + " has no drawable bitmap " + std::to_string(id));
    }
    return encode_png(bench::bitmap_picture(*bitmap));
  }
  throw BadRequest(404, "no gauge of this panel is named " + json(file).dump());
}

json LivePanel::element_json(const bench::DrawnElement& e) const {
  return json::array({e.index, e.bitmap, e.left, e.top, rounded_angle(e.angle), e.drawn ? 1 : 0});
}

json LivePanel::placement_json(const LiveGauge& gauge) const {
  json out = json::array();
  for (const bench::DrawnElement& e : gauge.placed) out.push_back(element_json(e));
  return out;
}

json LivePanel::finding_json(const LiveGauge& gauge) const {
  if (!gauge.finding) return nullptr;
  const bench::Finding& f = *gauge.finding;
  return {{"id", f.id},
          {"severity", bench::severity_name(f.severity)},
          {"where", f.where},
          {"message", f.message},
          {"text", gauge.module.file + ": " + bench::severity_name(f.severity) + " " + f.id + ": " + f.where + ": " +
                       f.message}};
}

json LivePanel::variables_json() const {
  json out = json::object();
  for (const auto& [token, value] : variables_) out[std::to_string(token)] = value;
  return out;
}

json LivePanel::engine_json() const {
  return {{"on", engine_on_}, {"running", engine_on_ && engine_.running()}, {"cranking", engine_.cranking() > 0}};
}

json LivePanel::panel_json() const {
  json gauges = json::array();
  for (const LiveGauge& gauge : gauges_) {
    json elements = json::array();
    std::set<std::uint32_t> bitmaps;
    for (const bench::ElementRecords& element : gauge.records.elements) {
      const gauge::ElementHeader& h = element.header;
      json e = {{"index", element.index},
                {"kind", bench::element_kind_name(h.kind)},
                {"position", {h.x, h.y}},
                {"pivot", {h.offset_x, h.offset_y}}};
      bitmaps.insert(h.bitmap_id);
      if (element.frame_image) {
        json frames = json::array();
        for (const std::uint32_t id : element.bitmaps) {
          frames.push_back(id);
          bitmaps.insert(id);
        }
        e["frames"] = frames;
      }
      elements.push_back(e);
    }
    json bitmap_list = json::array();
    for (std::uint32_t id : bitmaps) {
      const bench::Bitmap* b = gauge.host ? gauge.host->image().bitmap(id) : nullptr;
      if (b != nullptr && b->has_pixels())
        bitmap_list.push_back({{"id", id}, {"width", b->width}, {"height", b->height}});
    }
    json areas = json::array();
    for (const bench::ResolvedArea& a : gauge.areas) {
      areas.push_back({{"record", a.record},
                       {"box", {a.x, a.y, a.width, a.height}},
                       {"cursor", a.cursor},
                       {"event_mask", a.event_mask},
                       {"draggable", (a.event_mask & kDragFlag) != 0}});
    }
    gauges.push_back({{"file", gauge.module.file},
                      {"name", gauge.records.name ? json(*gauge.records.name) : json(nullptr)},
                      {"x", gauge.module.x},
                      {"y", gauge.module.y},
                      {"scale", gauge.module.scale},
                      {"width", gauge.width},
                      {"height", gauge.height},
                      {"elements", elements},
                      {"bitmaps", bitmap_list},
                      {"areas", areas},
                      {"finding", finding_json(gauge)}});
  }
  json variables = json::array();
  for (const PanelVariable& v : panel_.variables) {
    variables.push_back({{"token", v.token},
                         {"name", v.name},
                         {"unit", v.unit},
                         {"min", v.min},
                         {"max", v.max},
                         {"start", v.start},
                         {"type", v.i32 ? "i32" : "f64"}});
  }
  json events = json::array();
  for (const PanelEvent& e : panel_.events) {
    json item = {{"id", e.id}, {"name", e.name}};
    if (e.sets) item["sets"] = *e.sets;
    item["to"] = e.to ? json(*e.to) : json("parameter");
    events.push_back(item);
  }
  return {{"gauges", gauges},
          {"variables", variables},
          {"events", events},
          {"engine", engine_json()},
          {"flightgear", world_},
          {"mouse_flags", {{"press", kPressFlag}, {"drag", kDragFlag}}}};
}

json LivePanel::state_json() const {
  json gauges = json::array();
  for (const LiveGauge& gauge : gauges_) {
    json elements = json::array();
    for (const bench::DrawnElement& e : gauge.placed) {
      json item = {{"index", e.index},   {"kind", bench::element_kind_name(e.kind)},
                   {"bitmap", e.bitmap}, {"left", e.left},
                   {"top", e.top},       {"drawn", e.drawn}};
      const bench::ElementKind* kind = bench::element_kind(e.kind);
      if (kind != nullptr && !kind->sides.empty()) {
        item["value"] = std::isfinite(e.value) ? json(e.value) : json(std::to_string(e.value));
      }
      if (kind != nullptr && kind->side(bench::Side::kX) != nullptr) {
        item["x_value"] = std::isfinite(e.x_value) ? json(e.x_value) : json(std::to_string(e.x_value));
      }
      if (kind != nullptr && kind->drawing == bench::Drawing::kTurned) item["angle"] = e.angle;
      if (!e.note.empty()) item["note"] = e.note;
      elements.push_back(item);
    }
    gauges.push_back({{"file", gauge.module.file}, {"elements", elements}, {"finding", finding_json(gauge)}});
  }
  return {{"revision", revision_},
          {"engine", engine_json()},
          {"flightgear", world_},
          {"variables", variables_json()},
          {"gauges", gauges},
          {"log", json(std::vector<json>(log_.begin(), log_.end()))}};
}

json LivePanel::hello() const {
  json gauges = json::object();
  json findings = json::object();
  for (std::size_t i = 0; i < gauges_.size(); ++i) {
    gauges[std::to_string(i)] = placement_json(gauges_[i]);
    findings[std::to_string(i)] = finding_json(gauges_[i]);
  }
  const std::size_t first = log_.size() > kHelloLogEntries ? log_.size() - kHelloLogEntries : 0;
  return {{"t", "hello"},
          {"r", revision_},
          {"g", gauges},
          {"f", findings},
          {"v", variables_json()},
          {"e", engine_json()},
          {"w", world_},
          {"l", json(std::vector<json>(log_.begin() + static_cast<std::ptrdiff_t>(first), log_.end()))}};
}

std::optional<json> LivePanel::take_update() {
  json update = {{"t", "u"}};
  for (std::size_t i = 0; i < gauges_.size(); ++i) {
    const LiveGauge& gauge = gauges_[i];
    std::vector<bench::DrawnElement>& sent = sent_placed_[i];
    json changed = json::array();
    for (std::size_t j = 0; j < gauge.placed.size(); ++j) {
      if (j >= sent.size() || !same_place(gauge.placed[j], sent[j])) changed.push_back(element_json(gauge.placed[j]));
    }
    if (!changed.empty()) update["g"][std::to_string(i)] = changed;
    sent = gauge.placed;
    std::optional<std::string> finding;
    if (gauge.finding) finding = gauge.finding->id + gauge.finding->where;
    if (finding != sent_findings_[i]) update["f"][std::to_string(i)] = finding_json(gauge);
    sent_findings_[i] = finding;
  }
  for (const auto& [token, value] : variables_) {
    const auto before = sent_variables_.find(token);
    if (before == sent_variables_.end() || before->second != value) update["v"][std::to_string(token)] = value;
  }
  sent_variables_ = variables_;
  auto newest = log_.end();
  while (newest != log_.begin() && std::prev(newest)->at("seq").get<std::uint64_t>() > sent_seq_) --newest;
  json entries = json(std::vector<json>(newest, log_.end()));
  if (!entries.empty()) update["l"] = entries;
  sent_seq_ = next_seq_ - 1;
  const json engine = engine_json();
  if (engine != sent_engine_) update["e"] = engine;
  sent_engine_ = engine;
  if (world_ != sent_world_) update["w"] = world_;
  sent_world_ = world_;
  if (update.size() == 1) return std::nullopt;
  update["r"] = ++revision_;
  return update;
}

}  // namespace serve
