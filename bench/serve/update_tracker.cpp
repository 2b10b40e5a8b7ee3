// The difference between the live panel and what the last update told, as the next update.
#include "update_tracker.h"

#include "panel_views.h"

namespace serve {

using nlohmann::json;

// The per-gauge vectors grow to the live gauge count, so indexing by i stays in range. A gauge
// that is new since the last take compares against no placements, no finding and not slow, so it
// is told in full.
json UpdateTracker::changes(const LiveState& live, bool take) {
  placed_.resize(live.gauges.size());
  findings_.resize(live.gauges.size());
  slow_.resize(live.gauges.size());
  json out = {{"t", "u"}};
  for (std::size_t i = 0; i < live.gauges.size(); ++i) {
    const LiveGauge& gauge = live.gauges[i];
    const std::vector<bench::DrawnElement>& sent = placed_[i];
    json changed = json::array();
    for (std::size_t j = 0; j < gauge.placed.size(); ++j) {
      // An element is listed when it lies past the end of what was sent or is placed differently
      // from it. Elements that dropped off the tail of the list are not listed.
      if (j >= sent.size() || !same_place(gauge.placed[j], sent[j])) changed.push_back(element_json(gauge.placed[j]));
    }
    if (!changed.empty()) out["g"][std::to_string(i)] = changed;
    std::optional<std::string> finding;
    // Findings compare by id concatenated with where, so the same finding at another place is told
    // again.
    if (gauge.finding) finding = gauge.finding->id + gauge.finding->where;
    if (finding != findings_[i]) out["f"][std::to_string(i)] = finding_json(gauge, gauge.finding);
    if (gauge.slow.has_value() != slow_[i]) out["s"][std::to_string(i)] = finding_json(gauge, gauge.slow);
    if (take) {
      placed_[i] = gauge.placed;
      findings_[i] = finding;
      slow_[i] = gauge.slow.has_value();
    }
  }
  for (const auto& [token, value] : live.variables) {
    const auto before = variables_.find(token);
    if (before == variables_.end() || before->second != value) out["v"][std::to_string(token)] = value;
  }
  // Only log entries after the last sequence number taken are sent.
  if (live.log.last_seq() > seq_) out["l"] = live.log.after(seq_);
  const json engine = engine_json(live.engine_on, live.engine);
  if (engine != engine_) out["e"] = engine;
  if (live.world != world_) out["w"] = live.world;
  if (take) {
    variables_ = live.variables;
    seq_ = live.log.last_seq();
    engine_ = engine;
    world_ = live.world;
  }
  // An out that holds only "t" means nothing differed. With take false nothing is recorded, so the
  // same changes are found again next time.
  if (out.size() == 1) return nullptr;
  return out;
}

}  // namespace serve
