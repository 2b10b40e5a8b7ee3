// Whether a gauge's cost stays over its frame budget. One placement's processor time says little
// on a busy machine: a placement that costs 0.02 ms on a quiet one was measured at 4 to 8 ms while
// other work shared the cores (caches and the processor's clock are shared too). So a gauge is
// marked slow only when the median of its latest placements is over the budget, and the mark goes
// when that median falls below half the budget. A lone placement marks it only when it costs more
// than kSlowAloneTimes the budget, far beyond what sharing the machine was seen to add.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace serve {

inline constexpr std::size_t kSlowWindow = 9;   // the placements the median is taken over
inline constexpr std::size_t kSlowAtLeast = 5;  // placements seen before the median counts
inline constexpr int kSlowAloneTimes = 3;       // one placement over this many budgets marks at once

class SlowMark {
 public:
  using Cost = std::chrono::steady_clock::duration;
  enum class Change { kNone, kMarked, kCleared };

  // Takes one placement's processor time; says whether the mark came or went with it.
  Change observe(Cost cost, Cost budget);
  bool marked() const { return marked_; }
  // The median of the latest placements (zero before any).
  Cost median() const;

 private:
  std::array<Cost, kSlowWindow> costs_{};
  std::size_t seen_ = 0;
  bool marked_ = false;
};

}  // namespace serve
