// Marks a gauge slow only for a sustained cost over its budget (see slow_mark.h).
#include "slow_mark.h"

#include <algorithm>

namespace serve {

SlowMark::Cost SlowMark::median() const {
  const std::size_t n = std::min(seen_, kSlowWindow);
  if (n == 0) return {};
  std::array<Cost, kSlowWindow> sorted = costs_;
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.begin() + n);
  return sorted[n / 2];
}

SlowMark::Change SlowMark::observe(Cost cost, Cost budget) {
  costs_[seen_ % kSlowWindow] = cost;
  ++seen_;
  const Cost typical = seen_ < kSlowAtLeast ? Cost{} : median();
  if (!marked_ && (typical > budget || cost > budget * kSlowAloneTimes)) {
    marked_ = true;
    return Change::kMarked;
  }
  if (marked_ && seen_ >= kSlowAtLeast && typical < budget / 2) {
    marked_ = false;
    return Change::kCleared;
  }
  return Change::kNone;
}

}  // namespace serve
