#include "live_panel.h"

#include "flightgear_status.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <set>
#include <system_error>
#include <utility>

#include "bytes.h"
#include "catalogue.h"
#include "emulator.h"
#include "finding_format.h"
#include "validate.h"

namespace serve {
namespace {

using nlohmann::json;

constexpr int kFolderGap = 16;                // pixels between gauges laid out from a folder
constexpr double kFolderVariableMax = 20000;  // the range offered for a variable found in a module

bool module_file(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension == ".dll" || extension == ".gau";
}

// An angle as the page is told it: a millionth of a radian moves a needle tip 100 pixels long by a
// ten-thousandth of a pixel.
double rounded_angle(double angle) { return std::round(angle * 1e6) / 1e6; }

// The log's entry of a gauge's finding: its id, place and message as the finding's JSON gives them.
json finding_entry(const std::string& file, const bench::Finding& finding) {
  const json f = bench::finding_json<json>(finding);
  return {
      {"kind", "finding"}, {"gauge", file}, {"id", f.at("id")}, {"where", f.at("where")}, {"message", f.at("message")}};
}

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
  const auto started = [](Panel panel, bool from_folder) {
    // Starting runs every module's entry hook, set-up and first placement: the same calls, in the
    // same order, in the rehearsal as here.
    bench::rehearse([&panel, from_folder] { LivePanel rehearsal(panel, from_folder); });
    auto live = std::make_unique<LivePanel>(std::move(panel), from_folder);
    live->isolate();
    return live;
  };
  if (!std::filesystem::is_directory(panel_or_folder)) return started(read_panel_file(panel_or_folder), false);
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
  return started(std::move(panel), true);
}

void LivePanel::isolate() {
  for (LiveGauge& gauge : gauges_) {
    if (gauge.finding || !gauge.host || gauge.worker) continue;
    gauge.worker = std::make_shared<GaugeWorker>(*gauge.host, gauge.records, panel_, variable_values());
  }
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
      gauge.finding = bench::make_finding("module.unloadable", "module", error.what());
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
  for (std::size_t i = 0; i < gauges_.size(); ++i) {
    const std::function<Placement()> job = placement_job(i);
    if (!job) continue;
    Placement placement = job();
    placement.cost = {};  // the first calls warm the emulator's translator: not the gauge's cost
    placed(i, std::move(placement));
  }
  sent_placed_.resize(gauges_.size());
  sent_findings_.resize(gauges_.size());
  sent_slow_.resize(gauges_.size());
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

void LivePanel::fault(LiveGauge& gauge, const std::string& where, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    fault(gauge, where, e);
  } catch (...) {
    fault(gauge, where, std::runtime_error("the call failed"));
  }
}

void LivePanel::fault(LiveGauge& gauge, const std::string& where, const std::exception& error) {
  gauge.halted->store(true);
  gauge.slow.reset();
  if (const auto* guest = dynamic_cast<const bench::GuestFault*>(&error)) {
    gauge.finding = bench::fault_finding(gauge.host.get(), where, *guest);
  } else {
    gauge.finding = bench::make_finding("call.fault", where, error.what());
  }
  const auto index = static_cast<std::size_t>(&gauge - gauges_.data());
  std::erase_if(drags_, [index](const auto& drag) { return drag.second.gauge == index; });
  log(finding_entry(gauge.module.file, *gauge.finding));
}

double LivePanel::variable(std::uint32_t token) const {
  const auto found = variables_.find(token);
  return found == variables_.end() ? 0.0 : found->second;
}

void LivePanel::write_variable(std::uint32_t token, double value) {
  if (const std::optional<double> kept = kept_value(panel_, token, value)) variables_[token] = *kept;
}

std::vector<VariableValue> LivePanel::variable_values() const {
  std::vector<VariableValue> values;
  values.reserve(variables_.size());
  for (const auto& [token, value] : variables_) {
    const PanelVariable* v = panel_.variable(token);
    values.push_back({token, value, v != nullptr && v->i32});
  }
  return values;
}

std::function<Placement()> LivePanel::placement_job(std::size_t index) const {
  const LiveGauge& gauge = gauges_.at(index);
  if (gauge.finding || !gauge.host) return {};
  if (gauge.worker) {
    return [worker = gauge.worker, values = variable_values(), halted = gauge.halted] {
      if (halted->load()) return Placement{};
      return worker->place(values);
    };
  }
  return [host = gauge.host.get(), records = &gauge.records, values = variable_values(), halted = gauge.halted] {
    if (halted->load()) return Placement{};
    return run_placement(*host, *records, values);
  };
}

void LivePanel::placed(std::size_t index, Placement placement) {
  LiveGauge& gauge = gauges_.at(index);
  if (gauge.finding) return;
  if (placement.error) return fault(gauge, "value callbacks", placement.error);
  if (placement.placed.empty()) return;  // halted before it ran
  gauge.placed = std::move(placement.placed);
  if (placement.cost == decltype(placement.cost){}) return;  // not measured (the first placement)
  const SlowMark::Change change = gauge.cost.observe(placement.cost, kGaugeFrameBudget);
  if (change == SlowMark::Change::kMarked) {
    const auto ms = [](auto d) {
      return json(std::round(std::chrono::duration<double, std::milli>(d).count() * 10) / 10).dump();
    };
    gauge.slow = bench::make_finding(
        kSlowFindingId, "value callbacks",
        "the gauge's placements take " + ms(std::max(gauge.cost.median(), placement.cost)) +
            " ms of processor time, over its budget of " + ms(kGaugeFrameBudget) +
            " ms a frame: it is drawn as often as its cost allows, the rest of the panel at full rate");
    log(finding_entry(gauge.module.file, *gauge.slow));
  } else if (change == SlowMark::Change::kCleared) {
    gauge.slow.reset();
  }
}

std::uint64_t LivePanel::log(json entry) {
  return log_.add(std::move(entry), std::round(now() * 1000) / 1000);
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

void LivePanel::apply_events(std::size_t index, const std::vector<bench::Event>& events, std::uint64_t cause,
                             json& sent) {
  LiveGauge& gauge = gauges_[index];
  for (const bench::Event& event : events) {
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
  if (const auto why = world_owns(world_, *v)) throw BadRequest(409, *why);
  write_variable(token, value);
  return {{"token", token}, {"value", variable(token)}};
}

PointerAction LivePanel::begin_pointer(const std::string& client, const json& request) {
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
  PointerAction out;
  out.client = client;
  out.gauge = index;
  out.action = action;
  out.seq = log({{"kind", "pointer"}, {"gauge", gauge.module.file}, {"x", x}, {"y", y}, {"action", action}});
  out.x = static_cast<std::int32_t>(std::floor(x));
  out.y = static_cast<std::int32_t>(std::floor(y));
  if (action == "down") {
    drags_.erase(client);
    out.flags = kPressFlag;
  } else if (action == "move") {
    const auto drag = drags_.find(client);
    if (drag != drags_.end() && drag->second.gauge == index) out.area = drag->second.area;
    out.flags = kDragFlag;
    if (!out.area) return out;
  } else {
    drags_.erase(client);
    return out;
  }
  if (gauge.finding || !gauge.host) return out;
  const PointerRequest pointer{out.area, out.x, out.y, out.flags};
  if (gauge.worker) {
    out.job = [worker = gauge.worker, values = variable_values(), halted = gauge.halted, pointer] {
      if (halted->load()) return PointerOutcome{};
      return worker->pointer(values, pointer);
    };
  } else {
    out.job = [host = gauge.host.get(), records = &gauge.records, values = variable_values(), halted = gauge.halted,
               panel = &panel_, pointer] {
      if (halted->load()) return PointerOutcome{};
      return run_pointer(*host, *records, *panel, values, pointer);
    };
  }
  return out;
}

json LivePanel::finish_pointer(const PointerAction& action, PointerOutcome outcome) {
  LiveGauge& gauge = gauges_[action.gauge];
  json answer = {{"seq", action.seq},
                 {"gauge", gauge.module.file},
                 {"action", action.action},
                 {"area", nullptr},
                 {"events", json::array()}};
  const std::optional<bench::ResolvedArea>& area = action.area ? action.area : outcome.area;
  if (area) {
    answer["area"] = {{"record", area->record},
                      {"box", {area->x, area->y, area->width, area->height}},
                      {"event_mask", area->event_mask},
                      {"draggable", (area->event_mask & kDragFlag) != 0},
                      {"point", {action.x - area->x, action.y - area->y}},
                      {"flags", action.flags}};
  }
  if (outcome.error) {
    if (!gauge.finding) fault(gauge, outcome.where, outcome.error);
  } else if (!gauge.finding) {
    if (action.action == "down" && area && (area->event_mask & kDragFlag) != 0) {
      drags_[action.client] = {action.gauge, *area};
    }
    apply_events(action.gauge, outcome.events, action.seq, answer["events"]);
    if (!outcome.placement.placed.empty()) gauge.placed = std::move(outcome.placement.placed);
  }
  if (gauge.finding && area) answer["finding"] = finding_json(gauge);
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
  world_moved_ = true;
}

bool LivePanel::take_world_moved() { return std::exchange(world_moved_, false); }

void LivePanel::world_note(const std::string& message, bool problem) {
  log({{"kind", "flightgear"}, {"message", message}, {"problem", problem}});
}

void LivePanel::forget_client(const std::string& client) { drags_.erase(client); }

void LivePanel::step() {
  if (!engine_on_) return;
  engine_.step([this](std::uint32_t token) { return variable(token); },
               [this](std::uint32_t token, double value) { write_variable(token, value); });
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

json LivePanel::finding_json(const LiveGauge& gauge, const std::optional<bench::Finding>& finding) {
  if (!finding) return nullptr;
  json out = bench::finding_json<json>(*finding);
  out["text"] = bench::finding_line(gauge.module.file, *finding);
  return out;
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
                      {"finding", finding_json(gauge)},
                      {"slow", finding_json(gauge, gauge.slow)}});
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
    gauges.push_back({{"file", gauge.module.file},
                      {"elements", elements},
                      {"finding", finding_json(gauge)},
                      {"slow", finding_json(gauge, gauge.slow)}});
  }
  return {{"revision", revision_},
          {"engine", engine_json()},
          {"flightgear", world_},
          {"variables", variables_json()},
          {"gauges", gauges},
          {"log", log_.all()}};
}

json LivePanel::hello() const {
  json gauges = json::object();
  json findings = json::object();
  json slow = json::object();
  for (std::size_t i = 0; i < gauges_.size(); ++i) {
    gauges[std::to_string(i)] = placement_json(gauges_[i]);
    findings[std::to_string(i)] = finding_json(gauges_[i]);
    slow[std::to_string(i)] = finding_json(gauges_[i], gauges_[i].slow);
  }
  return {{"t", "hello"},
          {"r", revision_},
          {"g", gauges},
          {"f", findings},
          {"s", slow},
          {"v", variables_json()},
          {"e", engine_json()},
          {"w", world_},
          {"l", log_.newest(kHelloLogEntries)}};
}

std::optional<json> LivePanel::take_update() {
  json out = update(true);
  if (out.is_null()) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> LivePanel::pending_revision() {
  if (update(false).is_null()) return std::nullopt;
  return revision_ + 1;
}

// What changed since the last update, as an update; null when nothing did. `take`: the update is
// sent, so the next one counts from here.
json LivePanel::update(bool take) {
  json out = {{"t", "u"}};
  for (std::size_t i = 0; i < gauges_.size(); ++i) {
    const LiveGauge& gauge = gauges_[i];
    const std::vector<bench::DrawnElement>& sent = sent_placed_[i];
    json changed = json::array();
    for (std::size_t j = 0; j < gauge.placed.size(); ++j) {
      if (j >= sent.size() || !same_place(gauge.placed[j], sent[j])) changed.push_back(element_json(gauge.placed[j]));
    }
    if (!changed.empty()) out["g"][std::to_string(i)] = changed;
    std::optional<std::string> finding;
    if (gauge.finding) finding = gauge.finding->id + gauge.finding->where;
    if (finding != sent_findings_[i]) out["f"][std::to_string(i)] = finding_json(gauge);
    if (gauge.slow.has_value() != sent_slow_[i]) out["s"][std::to_string(i)] = finding_json(gauge, gauge.slow);
    if (take) {
      sent_placed_[i] = gauge.placed;
      sent_findings_[i] = finding;
      sent_slow_[i] = gauge.slow.has_value();
    }
  }
  for (const auto& [token, value] : variables_) {
    const auto before = sent_variables_.find(token);
    if (before == sent_variables_.end() || before->second != value) out["v"][std::to_string(token)] = value;
  }
  if (log_.last_seq() > sent_seq_) out["l"] = log_.after(sent_seq_);
  const json engine = engine_json();
  if (engine != sent_engine_) out["e"] = engine;
  if (world_ != sent_world_) out["w"] = world_;
  if (take) {
    sent_variables_ = variables_;
    sent_seq_ = log_.last_seq();
    sent_engine_ = engine;
    sent_world_ = world_;
  }
  if (out.size() == 1) return nullptr;
  if (take) out["r"] = ++revision_;
  return out;
}

}  // namespace serve
