// What the page is told after its hello: only what changed since the last update sent. The tracker
// keeps what the last update told and compares the panel with it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "live_state.h"

namespace serve {

class UpdateTracker {
 public:
  // What changed in `live` since the last update taken, as an update {"t": "u", ...} without its
  // revision: the elements whose picture changed ("g"), findings and slow marks that came or went
  // ("f", "s"), the variables whose value changed ("v"), the new log entries ("l"), the engine
  // ("e") and the world ("w") when they changed. Null when nothing did. `take`: the update is sent,
  // so that the next one counts from here.
  nlohmann::json changes(const LiveState& live, bool take);

 private:
  // What the last update told.
  std::vector<std::vector<bench::DrawnElement>> placed_;
  std::vector<std::optional<std::string>> findings_;  // id and where, for a finding told
  std::vector<bool> slow_;
  std::map<std::uint32_t, double> variables_;
  std::uint64_t seq_ = 0;  // of the last log entry told
  nlohmann::json engine_;
  nlohmann::json world_;
};

}  // namespace serve
