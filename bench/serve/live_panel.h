// The live panel: the panel's modules loaded into the bench and kept running, the host variables
// they share, the events they send and what the host does with them, the engine model, and where
// every element of every gauge stands now. The server's requests and the page's messages all come
// here, on the server's one thread.
//
// Calls into a module are jobs (`GaugeJob`): made here on the server's thread, they carry a copy of
// what they need, run where the server runs that gauge (never two at once for one gauge, different
// gauges side by side) and hand their outcome back here. So a slow gauge delays only itself.
//
// A module that faults, loops or misbehaves in any call gets its finding (worded as validate
// words it) and is not called again; the rest of the panel keeps running.
//
// Beside it: the requests it takes, read and checked (requests.h); what it holds as it runs
// (live_state.h); how it is told as JSON (panel_views.h) and what changed since the last update
// (update_tracker.h); a folder's layout (panel_file.h).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "event_log.h"
#include "finding.h"
#include "gauge_jobs.h"
#include "live_state.h"
#include "panel_file.h"
#include "panel_views.h"
#include "requests.h"
#include "update_tracker.h"

namespace serve {

// A gauge's value callbacks may take this much processor time a frame (kFrame); a gauge that
// takes longer is marked slow and drawn as often as its cost allows within that share of each frame.
// Processor time, not elapsed time: a gauge waiting for a busy machine is not charged for it.
inline constexpr std::chrono::microseconds kGaugeFrameBudget{4000};
// The finding that marks such a gauge: the module keeps running.
inline constexpr const char* kSlowFindingId = "live.over-frame-budget";

// A pointer action taken apart: checked and logged, and the job that calls the module, if any.
struct PointerAction {
  std::string client;
  std::size_t gauge = 0;
  PointerKind action = PointerKind::kDown;
  std::uint64_t seq = 0;
  std::int32_t x = 0, y = 0;
  std::uint32_t flags = 0;
  std::optional<bench::ResolvedArea> area;  // known already for a move
  std::function<PointerOutcome()> job;      // empty: nothing to call
};

class LivePanel {
 public:
  // A panel file, or a folder whose modules are laid out side by side with every variable they read
  // offered by hand. Throws PanelError for a faulty panel file and bench::LoadError for a module
  // file that is missing or not a module; a module that faults while starting gets its finding.
  // The panel is started once in a process of its own first, so that a module that makes the
  // emulator itself fail while starting gets its finding instead of ending this process; then it is
  // isolated.
  static std::unique_ptr<LivePanel> open(const std::filesystem::path& panel_or_folder);
  // A panel made already (from a panel.cfg, cfg_panel.h), started the same way.
  static std::unique_ptr<LivePanel> open_panel(Panel panel);
  explicit LivePanel(Panel panel, bool offer_read_variables = false);

  // From now on each running gauge's jobs run in a worker process of its own, made now from this
  // process: a failure of the emulator there fails only that gauge. Made before the server starts
  // its threads.
  void isolate();

  const Panel& panel() const { return panel_; }
  const std::vector<LiveGauge>& gauges() const { return gauges_; }

  // The answers of the HTTP API (panel_views.h). The requests come read and checked against the
  // panel (requests.h); what only the panel as it runs can refuse throws BadRequest, and then
  // nothing is changed.
  nlohmann::json panel_json() const { return serve::panel_json(state()); }
  nlohmann::json state_json() const { return serve::state_json(state()); }
  // Throws BadRequest (409) for a variable FlightGear owns.
  nlohmann::json set_variable(const VariableRequest& request);
  // A pointer action in two halves around its job: `begin_pointer` logs it, `finish_pointer` takes
  // the job's outcome and gives the answer. `client` names who holds a drag: each client drags on
  // its own.
  PointerAction begin_pointer(const std::string& client, const PointerRequest& request);
  nlohmann::json finish_pointer(const PointerAction& action, PointerOutcome outcome);
  // Throws BadRequest (409) for the engine model switched on while FlightGear is the engine.
  void set_engine(bool on);
  void forget_client(const std::string& client);

  // The job that places a gauge's elements with the variables as they are now; empty when the
  // gauge is not to be called. Its outcome goes to `placed`.
  std::function<Placement()> placement_job(std::size_t gauge) const;
  void placed(std::size_t gauge, Placement placement);

  // The gauge as it is drawn now, and one of its bitmaps as the page draws it: PNG files.
  std::string gauge_png(const std::string& file) const;
  std::string bitmap_png(const std::string& file, std::uint32_t id) const;

  // One step of the engine model, when it runs. The gauges are placed anew by their jobs.
  void step();

  // What the page is told: everything on connecting, then only what changed since the last update.
  nlohmann::json hello() const { return hello_json(state()); }
  std::optional<nlohmann::json> take_update();
  // The revision the next update will carry, when anything changed since the last one.
  std::optional<std::uint64_t> pending_revision();

  double variable(std::uint32_t token) const;
  bool engine_on() const { return engine_on_; }

  // An outside world (FlightGear) in place of the engine model. Once attached, the engine model is
  // off and cannot be switched on; `status` is shown on the page and in /api/state ("flightgear")
  // and is replaced by each call. Values come held to their variables' bounds already.
  void attach_world(nlohmann::json status);
  void set_world_variables(const std::vector<std::pair<std::uint32_t, double>>& values);
  // Whether the world set variables since the last ask: the gauges are then placed anew.
  bool take_world_moved();
  // An entry in the event log: {"kind": "flightgear", "message", "problem"}.
  void world_note(const std::string& message, bool problem);
  // Called for every event a module sends, after the panel has applied it to its variables.
  using EventHook = std::function<void(std::uint32_t id, std::uint32_t parameter)>;
  void on_event(EventHook hook) { event_hook_ = std::move(hook); }

 private:
  struct Drag {
    std::size_t gauge;
    bench::ResolvedArea area;
  };

  void start_gauge(LiveGauge& gauge);
  // Lays a folder panel out once its gauges have started, with the variables they read.
  void lay_out_folder_panel();
  void fault(LiveGauge& gauge, const std::string& where, const std::exception& error);
  void fault(LiveGauge& gauge, const std::string& where, const std::exception_ptr& error);
  void log_finding(const LiveGauge& gauge, const bench::Finding& finding);
  void write_variable(std::uint32_t token, double value);
  std::vector<VariableValue> variable_values() const;
  void apply_events(std::size_t gauge, const std::vector<bench::Event>& events, std::uint64_t cause,
                    nlohmann::json& sent);
  nlohmann::json update(bool take);
  std::uint64_t log(nlohmann::json entry);
  double now() const;
  LiveState state() const;

  Panel panel_;
  std::vector<LiveGauge> gauges_;
  std::map<std::uint32_t, double> variables_;
  EventLog log_;
  std::uint64_t revision_ = 0;
  std::map<std::string, Drag> drags_;
  EngineModel engine_;
  bool engine_on_ = false;
  nlohmann::json world_;  // null until a world is attached
  bool world_moved_ = false;
  EventHook event_hook_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  UpdateTracker updates_;
};

}  // namespace serve
