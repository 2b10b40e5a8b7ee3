// What the live panel holds as it runs, as its views (panel_views.h) and its update tracker
// (update_tracker.h) read it: each gauge with its module, host, records, where its elements stand and
// its findings; and the whole panel seen at one moment.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "engine.h"
#include "event_log.h"
#include "finding.h"
#include "gauge_jobs.h"
#include "gauge_records.h"
#include "host.h"
#include "panel_file.h"
#include "render.h"
#include "slow_mark.h"

namespace serve {

// The mouse flags the host hands a handler: a press, and a move with the button held. An area
// whose event mask carries kDragFlag is draggable: after a press in it, moves go to its handler.
inline constexpr std::uint32_t kPressFlag = gauge::kMousePress;
inline constexpr std::uint32_t kDragFlag = gauge::kMouseDrag;

struct LiveGauge {
  PanelModule module;
  std::unique_ptr<bench::Host> host;
  bench::GaugeRecords records;
  std::vector<bench::ResolvedArea> areas;
  std::vector<bench::DrawnElement> placed;
  int width = 0;  // the background, in its pixels
  int height = 0;
  std::optional<bench::Finding> finding;  // once set, the module is not called again
  std::optional<bench::Finding> slow;     // over its frame budget; it keeps running
  SlowMark cost;                          // whether its cost stays over the budget
  std::vector<std::uint32_t> prepared;    // the variable records set-up prepared
  // Set with the finding: jobs already queued for the module do not call it.
  std::shared_ptr<std::atomic<bool>> halted = std::make_shared<std::atomic<bool>>(false);
  // Where the gauge's jobs run once the panel is isolated; until then, on `host` here.
  std::shared_ptr<GaugeWorker> worker;
};

// The whole live panel at one moment: references into it, valid until it next changes.
struct LiveState {
  const Panel& panel;
  const std::vector<LiveGauge>& gauges;
  const std::map<std::uint32_t, double>& variables;  // by token
  const EventLog& log;
  bool engine_on;
  const EngineModel& engine;
  const nlohmann::json& world;  // null until a world is attached
  std::uint64_t revision;       // of the last update sent
};

}  // namespace serve
