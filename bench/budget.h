// What one guest call may spend. A call over a budget ends as a guest fault (guest_fault.h), worded
// with the budget's number (fault_text.h). Each budget is stated here and nowhere else.
#pragma once

#include <cstdint>

namespace bench::budget {

// Instructions a guest call executes. The same count on every call keeps Unicorn's translation
// cache valid.
inline constexpr std::uint64_t kInstructions = 1'000'000;
// Host-service calls a guest call makes: set-up makes a few dozen, a value callback a handful.
inline constexpr std::uint32_t kServiceCalls = 1'000;
// Events a guest call sends: a mouse handler sends one or two.
inline constexpr std::uint32_t kEvents = 64;
// Mouse-area lists a guest call registers: set-up registers one.
inline constexpr std::uint32_t kMouseRegistrations = 8;

}  // namespace bench::budget
