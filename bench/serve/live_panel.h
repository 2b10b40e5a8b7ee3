// The live panel: the panel's modules loaded into the bench and kept running, the host variables
// they share, the events they send and what the host does with them, the engine model, and where
// every element of every gauge stands now. The server's requests and the page's messages all come
// here; everything is called from one thread.
//
// A module that faults, loops or misbehaves in any call gets its finding (worded as validate
// words it) and is not called again; the rest of the panel keeps running.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.h"
#include "finding.h"
#include "gauge_records.h"
#include "host.h"
#include "panel_file.h"
#include "render.h"

namespace serve {

// A request the panel refuses; nothing was changed. `status` is the HTTP status: 400, 404, 409 or 413.
class BadRequest : public std::runtime_error {
 public:
  BadRequest(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The mouse flags the host hands a handler: a press, and a move with the button held. An area
// whose event mask carries kDragFlag is draggable: after a press in it, moves go to its handler.
inline constexpr std::uint32_t kPressFlag = 0x20000000;
inline constexpr std::uint32_t kDragFlag = 0x00800000;

// Points further than this from a gauge's corner, in background pixels, are refused.
inline constexpr double kFarthestPoint = 100000;
// The event log keeps this many entries, the newest.
inline constexpr std::size_t kLogEntries = 4096;

struct LiveGauge {
  PanelModule module;
  std::unique_ptr<bench::Host> host;
  bench::GaugeRecords records;
  std::vector<bench::ResolvedArea> areas;
  std::vector<bench::DrawnElement> placed;
  int width = 0;  // the background, in its pixels
  int height = 0;
  std::optional<bench::Finding> finding;  // once set, the module is not called again
  std::vector<std::uint32_t> prepared;    // the variable records set-up prepared
};

class LivePanel {
 public:
  // A panel file, or a folder whose modules are laid out side by side with every variable they read
  // offered by hand. Throws PanelError for a faulty panel file and bench::LoadError for a module
  // file that is missing or not a module; a module that faults while starting gets its finding.
  static std::unique_ptr<LivePanel> open(const std::filesystem::path& panel_or_folder);
  explicit LivePanel(Panel panel, bool offer_read_variables = false);

  const Panel& panel() const { return panel_; }
  const std::vector<LiveGauge>& gauges() const { return gauges_; }

  // The answers of the HTTP API; the requests throw BadRequest and then change nothing.
  nlohmann::json panel_json() const;
  nlohmann::json state_json() const;
  nlohmann::json set_variable(const nlohmann::json& request);
  // `client` names who holds a drag: each client drags on its own.
  nlohmann::json pointer(const std::string& client, const nlohmann::json& request);
  void set_engine(bool on);
  void forget_client(const std::string& client);

  // The gauge as it is drawn now, and one of its bitmaps as the page draws it: PNG files.
  std::string gauge_png(const std::string& file) const;
  std::string bitmap_png(const std::string& file, std::uint32_t id) const;

  // One step of the engine model, when it runs.
  void step();

  // What the page is told: everything on connecting, then only what changed since the last update.
  nlohmann::json hello() const;
  std::optional<nlohmann::json> take_update();

  double variable(std::uint32_t token) const;
  bool engine_on() const { return engine_on_; }

  // An outside world (FlightGear) in place of the engine model. Once attached, the engine model is
  // off and cannot be switched on; `status` is shown on the page and in /api/state ("flightgear")
  // and is replaced by each call. Values come held to their variables' bounds already.
  void attach_world(nlohmann::json status);
  void set_world_variables(const std::vector<std::pair<std::uint32_t, double>>& values);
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
  void fault(LiveGauge& gauge, const std::string& where, const std::exception& error);
  void write_variable(std::uint32_t token, double value);
  void place_variables(LiveGauge& gauge);
  void place_all();
  void apply_events(std::size_t gauge, std::size_t first_event, std::uint64_t cause, nlohmann::json& sent);
  std::uint64_t log(nlohmann::json entry);
  double now() const;
  std::size_t gauge_index(const nlohmann::json& name) const;
  nlohmann::json placement_json(const LiveGauge& gauge) const;
  nlohmann::json element_json(const bench::DrawnElement& element) const;
  nlohmann::json finding_json(const LiveGauge& gauge) const;
  nlohmann::json variables_json() const;
  nlohmann::json engine_json() const;

  Panel panel_;
  std::vector<LiveGauge> gauges_;
  std::map<std::uint32_t, double> variables_;
  std::deque<nlohmann::json> log_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t revision_ = 0;
  std::map<std::string, Drag> drags_;
  EngineModel engine_;
  bool engine_on_ = false;
  nlohmann::json world_;  // null until a world is attached
  EventHook event_hook_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  // What the last update told.
  std::vector<std::vector<bench::DrawnElement>> sent_placed_;
  std::vector<std::optional<std::string>> sent_findings_;
  std::map<std::uint32_t, double> sent_variables_;
  std::uint64_t sent_seq_ = 0;
  nlohmann::json sent_engine_;
  nlohmann::json sent_world_;
};

// An RGBA PNG file in memory.
std::string encode_png(const bench::Picture& picture);

}  // namespace serve
