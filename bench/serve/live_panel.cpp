// The live panel's life: its modules started, placed and called through their jobs, their faults
// and slow marks, the variables the requests, the events and the world set, and the engine model.
#include "live_panel.h"

#include "flightgear_status.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "catalogue.h"
#include "emulator.h"
#include "finding_format.h"
#include "png_codec.h"
#include "validate.h"

namespace serve {

using nlohmann::json;

// Chooses the reader by what the path is: anything that is not a directory is read as a panel
// file, and only a folder's panel is laid out after its gauges start.
std::unique_ptr<LivePanel> LivePanel::open(const std::filesystem::path& panel_or_folder) {
  // The rehearsal gets its own copy of `panel`, because the constructor takes it by value, so
  // `panel` is still whole to be moved into the live one once the rehearsal returns.
  const auto started = [](Panel panel, bool from_folder) {
    // Starting runs every module's entry hook, set-up and first placement: the same calls, in the
    // same order, in the rehearsal as here.
    bench::rehearse([&panel, from_folder] { LivePanel rehearsal(panel, from_folder); });
    auto live = std::make_unique<LivePanel>(std::move(panel), from_folder);
    // The live panel runs its start-up calls in this process first; only then does each running
    // gauge get its worker.
    live->isolate();
    return live;
  };
  if (!std::filesystem::is_directory(panel_or_folder)) return started(read_panel_file(panel_or_folder), false);
  return started(folder_panel(panel_or_folder), true);
}

// Gauges with a finding, with no host or with a worker already are skipped, so a second call makes
// no new workers. Each worker starts from the variables as they are at that moment.
void LivePanel::isolate() {
  for (LiveGauge& gauge : gauges_) {
    if (gauge.finding || !gauge.host || gauge.worker) continue;
    gauge.worker = std::make_shared<GaugeWorker>(*gauge.host, gauge.records, panel_, variable_values());
  }
}

// `engine_on_` can read `panel_.engine` after the move because `panel_` is declared first and so
// is built first.
LivePanel::LivePanel(Panel panel, bool from_folder) : panel_(std::move(panel)), engine_on_(panel_.engine) {
  // A token listed twice keeps the start value of its last listing.
  for (const PanelVariable& v : panel_.variables) variables_[v.token] = v.start;
  for (const PanelModule& module : panel_.modules) {
    LiveGauge gauge;
    gauge.module = module;
    // A LoadError still ends `open`; a guest fault or any other failure while loading leaves the
    // gauge with no host and a finding. The gauge is kept either way, so `gauges_[i]` stays the
    // gauge of `panel_.modules[i]`.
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
    // A width still 0 means there was no host, or set-up failed before the background was read.
    if (gauge.width == 0) {
      gauge.width = 120;  // room for the finding
      gauge.height = 120;
    }
  }
  if (from_folder) lay_out_folder_panel();
  // The first placements run here, on this thread, before any worker is used; a gauge with a
  // finding has an empty job and is skipped.
  for (std::size_t i = 0; i < gauges_.size(); ++i) {
    const std::function<Placement()> job = placement_job(i);
    if (!job) continue;
    Placement placement = job();
    placement.cost = {};  // the first calls warm the emulator's translator: not the gauge's cost
    // `placed` takes a zero cost as unmeasured, so this placement never counts toward the slow
    // mark.
    placed(i, std::move(placement));
  }
  take_update();  // what the first page is told comes with hello
}

// The widths of every gauge are collected, faulted ones included, so the layout sees them in
// module order. Tokens come from the element records' sides and from the prepared variables'
// records; 0 is left out, and the set removes repeats.
void LivePanel::lay_out_folder_panel() {
  std::vector<int> widths;
  std::set<std::uint32_t> tokens;
  for (const LiveGauge& gauge : gauges_) {
    widths.push_back(gauge.width);
    if (gauge.finding) continue;
    for (const bench::ElementRecords& element : gauge.records.elements) {
      auto take = [&](const gauge::HostVar& var) {
        if (var.token != 0) tokens.insert(var.token);
      };
      for (const bench::ValueSideRecord& side : element.sides) take(side.record);
    }
    for (const std::uint32_t address : gauge.prepared) {
      try {
        // The token is read from the HostVar record at that guest address, at the token field's
        // offset.
        const auto token = gauge.host->read<std::uint32_t>(address + offsetof(gauge::HostVar, token));
        if (token != 0) tokens.insert(token);
      } catch (const std::exception&) {
        // a record outside guest memory offers nothing
      }
    }
  }
  lay_out_folder(panel_, widths, tokens);
  // The laid-out modules are copied back by index. `try_emplace` adds only variables not yet
  // present, each at its start value.
  for (std::size_t i = 0; i < gauges_.size(); ++i) gauges_[i].module = panel_.modules[i];
  for (const PanelVariable& v : panel_.variables) variables_.try_emplace(v.token, v.start);
}

// Set-up runs first, because the prepared variables are taken from the service calls it made. The
// log is cleared after that. The first element's bitmap gives the gauge its size. Any failure
// becomes a finding, and the width then stays 0.
void LivePanel::start_gauge(LiveGauge& gauge) {
  try {
    gauge.host->setup();
    gauge.prepared = bench::prepared_variables(gauge.host->service_calls());
    gauge.host->clear_log();
    gauge.records = bench::read_gauge_records(*gauge.host, gauge.host->linkage());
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

// The exception is rethrown to recover its type. Anything that is not a std::exception is reported
// as "the call failed".
void LivePanel::fault(LiveGauge& gauge, const std::string& where, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    fault(gauge, where, e);
  } catch (...) {
    fault(gauge, where, std::runtime_error("the call failed"));
  }
}

// `halted` is shared with every job already made for this gauge, so jobs still waiting return
// empty outcomes. A slow mark gives way to the finding. The index is found by pointer difference,
// so `gauge` must be an element of `gauges_`.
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
  log_finding(gauge, *gauge.finding);
}

// The log's entry of a gauge's finding: its id, place and message as the finding's JSON gives them.
void LivePanel::log_finding(const LiveGauge& gauge, const bench::Finding& finding) {
  const json f = bench::finding_json<json>(finding);
  log({{"kind", "finding"},
       {"gauge", gauge.module.file},
       {"id", f.at("id")},
       {"where", f.at("where")},
       {"message", f.at("message")}});
}

// An unknown token reads as 0.
double LivePanel::variable(std::uint32_t token) const {
  const auto found = variables_.find(token);
  return found == variables_.end() ? 0.0 : found->second;
}

void LivePanel::write_variable(std::uint32_t token, double value) {
  // When `kept_value` gives nothing, the variable keeps its old value.
  if (const std::optional<double> kept = kept_value(panel_, token, value)) variables_[token] = *kept;
}

// The values come in token order. A token the panel does not list counts as not 32-bit.
std::vector<VariableValue> LivePanel::variable_values() const {
  std::vector<VariableValue> values;
  values.reserve(variables_.size());
  for (const auto& [token, value] : variables_) {
    const PanelVariable* v = panel_.variable(token);
    values.push_back({token, value, v != nullptr && v->i32});
  }
  return values;
}

// The job carries the variables as they are when it is made, not when it runs. Without a worker,
// the job refers to this panel's host and records instead of copying them.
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
  // An empty placement comes from a job that saw `halted`; the gauge keeps its last placement.
  if (placement.placed.empty()) return;  // halted before it ran
  gauge.placed = std::move(placement.placed);
  if (placement.cost == decltype(placement.cost){}) return;  // not measured (the first placement)
  const SlowMark::Change change = gauge.cost.observe(placement.cost, kGaugeFrameBudget);
  if (change == SlowMark::Change::kMarked) {
    // Milliseconds to one decimal: 4370 µs gives 4.37 × 10 = 43.7, rounded to 44, shown as 4.4.
    const auto ms = [](auto d) {
      return json(std::round(std::chrono::duration<double, std::milli>(d).count() * 10) / 10).dump();
    };
    gauge.slow = bench::make_finding(
        kSlowFindingId, "value callbacks",
        "the gauge's placements take " + ms(std::max(gauge.cost.median(), placement.cost)) +
            " ms of processor time, over its budget of " + ms(kGaugeFrameBudget) +
            " ms a frame: it is drawn as often as its cost allows, the rest of the panel at full rate");
    log_finding(gauge, *gauge.slow);
  } else if (change == SlowMark::Change::kCleared) {
    gauge.slow.reset();
  }
}

// Entries are stamped in seconds since start, rounded to the millisecond: 1.23456 s becomes 1.235.
std::uint64_t LivePanel::log(json entry) {
  return log_.add(std::move(entry), std::round(now() * 1000) / 1000);
}

double LivePanel::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

LiveState LivePanel::state() const {
  return {.panel = panel_,
          .gauges = gauges_,
          .variables = variables_,
          .log = log_,
          .engine_on = engine_on_,
          .engine = engine_,
          .world = world_,
          .revision = revision_};
}

// Each event is logged with its cause, the pointer action's seq. The copy sent back also gets its
// own seq. Its effect is written straight into `variables_`, not through `write_variable`. The
// engine model, when on, and then the hook see the event after that write.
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
    if (const std::optional<VariableWrite> write = event_effect(panel_, event.id, event.parameter)) {
      variables_[write->token] = write->value;
    }
    if (engine_on_) engine_.on_event(event.id, [this](std::uint32_t token) { return variable(token); });
    if (event_hook_) event_hook_(event.id, event.parameter);
  }
}

json LivePanel::set_variable(const VariableRequest& request) {
  const PanelVariable& v = *request.variable;
  // The ownership check comes before the write, so a 409 changes nothing. The answer gives the
  // value as it was stored.
  if (const auto why = world_owns(world_, v)) throw BadRequest(409, *why);
  write_variable(v.token, request.value);
  return {{"token", v.token}, {"value", variable(v.token)}};
}

// Every action is logged, even one that calls nothing. Coordinates are floored, so -0.5 becomes
// -1. A move calls the module only while this client's drag is on this same gauge, and then uses
// the drag's area. Any action other than down or move ends the drag and carries no job.
PointerAction LivePanel::begin_pointer(const std::string& client, const PointerRequest& request) {
  const std::size_t index = request.gauge;
  const PointerKind action = request.action;
  LiveGauge& gauge = gauges_[index];
  PointerAction out;
  out.client = client;
  out.gauge = index;
  out.action = action;
  out.seq = log({{"kind", "pointer"},
                 {"gauge", gauge.module.file},
                 {"x", request.x},
                 {"y", request.y},
                 {"action", pointer_kind_name(action)}});
  out.x = static_cast<std::int32_t>(std::floor(request.x));
  out.y = static_cast<std::int32_t>(std::floor(request.y));
  if (action == PointerKind::kDown) {
    drags_.erase(client);
    out.flags = kPressFlag;
  } else if (action == PointerKind::kMove) {
    const auto drag = drags_.find(client);
    if (drag != drags_.end() && drag->second.gauge == index) out.area = drag->second.area;
    out.flags = kDragFlag;
    if (!out.area) return out;
  } else {
    drags_.erase(client);
    return out;
  }
  if (gauge.finding || !gauge.host) return out;
  const PointerCall pointer{.area = out.area, .x = out.x, .y = out.y, .flags = out.flags};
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

// The area is the one already known for a move, and otherwise the one the job found. A drag starts
// only on a down whose area has the drag flag in its event mask. The finding goes into the answer
// only when an area was hit.
json LivePanel::finish_pointer(const PointerAction& action, PointerOutcome outcome) {
  LiveGauge& gauge = gauges_[action.gauge];
  json answer = {{"seq", action.seq},
                 {"gauge", gauge.module.file},
                 {"action", pointer_kind_name(action.action)},
                 {"area", nullptr},
                 {"events", json::array()}};
  const std::optional<bench::ResolvedArea>& area = action.area ? action.area : outcome.area;
  if (area) answer["area"] = hit_json(*area, action.x, action.y, action.flags);
  if (outcome.error) {
    if (!gauge.finding) fault(gauge, outcome.where, outcome.error);
  } else if (!gauge.finding) {
    if (action.action == PointerKind::kDown && area && (area->event_mask & kDragFlag) != 0) {
      drags_[action.client] = {action.gauge, *area};
    }
    apply_events(action.gauge, outcome.events, action.seq, answer["events"]);
    if (!outcome.placement.placed.empty()) gauge.placed = std::move(outcome.placement.placed);
  }
  if (gauge.finding && area) answer["finding"] = finding_json(gauge, gauge.finding);
  return answer;
}

void LivePanel::set_engine(bool on) {
  // Switching the engine off is always accepted and logged, even when it was off already.
  if (on && !world_.is_null()) throw BadRequest(409, "FlightGear is the engine: the engine model stays off");
  engine_on_ = on;
  log({{"kind", "engine"}, {"on", on}});
}

void LivePanel::attach_world(json status) {
  // Only the first attach switches the engine off. `world_` is still null at that moment, so
  // `set_engine` does not refuse.
  if (world_.is_null() && engine_on_) set_engine(false);
  world_ = std::move(status);
}

void LivePanel::set_world_variables(const std::vector<std::pair<std::uint32_t, double>>& values) {
  // World values pass through `write_variable`, so `kept_value` still applies.
  for (const auto& [token, value] : values) write_variable(token, value);
  world_moved_ = true;
}

bool LivePanel::take_world_moved() { return std::exchange(world_moved_, false); }

void LivePanel::world_note(const std::string& message, bool problem) {
  log({{"kind", "flightgear"}, {"message", message}, {"problem", problem}});
}

void LivePanel::forget_client(const std::string& client) { drags_.erase(client); }

void LivePanel::step() {
  // The engine model reads and writes through the same accessors as the requests.
  if (!engine_on_) return;
  engine_.step([this](std::uint32_t token) { return variable(token); },
               [this](std::uint32_t token, double value) { write_variable(token, value); });
}

std::string LivePanel::gauge_png(const std::string& file) const {
  const LiveGauge& gauge = gauges_.at(gauge_named(panel_, file));
  // A gauge that was never placed cannot be drawn. Without a finding, the message ends after the
  // colon.
  if (!gauge.host || gauge.records.elements.empty() || gauge.placed.empty()) {
    throw BadRequest(404, "gauge " + file + " cannot be drawn: " + (gauge.finding ? gauge.finding->message : ""));
  }
  return bench::encode_png(bench::compose(gauge.host->image(), gauge.records, gauge.placed, 1));
}

std::string LivePanel::bitmap_png(const std::string& file, std::uint32_t id) const {
  const LiveGauge& gauge = gauges_.at(gauge_named(panel_, file));
  const bench::Bitmap* bitmap = gauge.host ? gauge.host->image().bitmap(id) : nullptr;
  if (bitmap == nullptr || !bitmap->has_pixels()) {
    throw BadRequest(404, "gauge " + file + " has no drawable bitmap " + std::to_string(id));
  }
  return bench::encode_png(bench::bitmap_picture(*bitmap));
}

std::optional<json> LivePanel::take_update() {
  json out = update(true);
  if (out.is_null()) return std::nullopt;
  return out;
}

// `update(false)` leaves both the tracker's baseline and `revision_` as they are, so revision_ + 1
// is the revision that `take_update` would give next.
std::optional<std::uint64_t> LivePanel::pending_revision() {
  if (update(false).is_null()) return std::nullopt;
  return revision_ + 1;
}

// What changed since the last update, as an update with the revision it makes; null when nothing
// did. `take`: the update is sent, so the next one counts from here.
json LivePanel::update(bool take) {
  json out = updates_.changes(state(), take);
  // Only an update that is taken gets a revision number and moves the revision on.
  if (!out.is_null() && take) out["r"] = ++revision_;
  return out;
}

}  // namespace serve
