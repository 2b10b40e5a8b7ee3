// The live panel's event log, each source within its own share (see event_log.h).
#include "event_log.h"

#include <iterator>
#include <vector>

namespace serve {

using nlohmann::json;

// Stores log entries in a map keyed by a rising sequence number and gives each kind its own queue
// of sequences. add trims a kind's queue to that kind's share, dropping its oldest entries, so one
// busy source cannot push out the others. newest and after read the map in sequence order.
std::size_t EventLog::share(const std::string& kind) {
  for (const LogShare& s : kLogShares) {
    if (kind == s.kind) return s.entries;
  }
  return kOtherLogEntries;
}

std::uint64_t EventLog::add(json entry, double time) {
  const std::uint64_t seq = next_seq_++;
  // An entry without a kind is counted under the empty kind.
  const std::string kind = entry.value("kind", std::string());
  entry["seq"] = seq;
  entry["time"] = time;
  entries_.emplace(seq, std::move(entry));
  std::deque<std::uint64_t>& kept = by_kind_[kind];
  kept.push_back(seq);
  while (kept.size() > share(kind)) {
    entries_.erase(kept.front());
    kept.pop_front();
  }
  return seq;
}

json EventLog::newest(std::size_t count) const {
  std::vector<json> out;
  auto first = entries_.end();
  // A count larger than the log returns the whole log.
  for (std::size_t i = 0; i < count && first != entries_.begin(); ++i) --first;
  for (auto it = first; it != entries_.end(); ++it) out.push_back(it->second);
  return json(std::move(out));
}

json EventLog::after(std::uint64_t seq) const {
  std::vector<json> out;
  // upper_bound starts strictly after `seq`, so passing the last sequence seen gives only newer
  // entries.
  for (auto it = entries_.upper_bound(seq); it != entries_.end(); ++it) out.push_back(it->second);
  return json(std::move(out));
}

}  // namespace serve
