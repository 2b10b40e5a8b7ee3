// The live panel's event log: what the pilot did (pointer), what the modules sent (event), what
// went wrong (finding), the engine model's switch (engine) and what the outside world said
// (flightgear). Each source keeps its own newest entries, up to a share of its own, so that one
// chatty source (a stream of FlightGear notes, a long drag) never pushes another's entries out:
// an event or a finding stays in the log however much FlightGear says.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace serve {

// The share each source keeps, stated once; a source not named here keeps kOtherLogEntries.
struct LogShare {
  const char* kind;
  std::size_t entries;
};
inline constexpr LogShare kLogShares[] = {
    {"pointer", 1024}, {"event", 1024}, {"finding", 1024}, {"engine", 256}, {"flightgear", 512},
};
inline constexpr std::size_t kOtherLogEntries = 256;

class EventLog {
 public:
  // Adds `entry` (which must carry "kind") with its sequence number "seq" and `time`; returns seq.
  // The source's oldest entry goes when the source is over its share.
  std::uint64_t add(nlohmann::json entry, double time);
  // Every entry kept, oldest first, and those with seq above `seq`.
  nlohmann::json all() const { return newest(entries_.size()); }
  nlohmann::json newest(std::size_t count) const;
  nlohmann::json after(std::uint64_t seq) const;
  std::uint64_t last_seq() const { return next_seq_ - 1; }
  std::size_t size() const { return entries_.size(); }

  static std::size_t share(const std::string& kind);

 private:
  std::map<std::uint64_t, nlohmann::json> entries_;           // by seq
  std::map<std::string, std::deque<std::uint64_t>> by_kind_;  // seqs kept of each source, oldest first
  std::uint64_t next_seq_ = 1;
};

}  // namespace serve
