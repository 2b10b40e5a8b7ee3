// Generated adversarial inputs for sweeping callbacks: special values, boundaries and random bit
// patterns, from a fixed seed so that a failure can be replayed.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace testing_support {

// Inputs per callback: a sample in the normal suite, the full sweep with GAUGE_SWEEP_INPUTS set
// (scripts/sweep sets 100000).
inline std::size_t sweep_inputs() {
  const char* text = std::getenv("GAUGE_SWEEP_INPUTS");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 2000;
}

inline std::vector<double> special_doubles() {
  using L = std::numeric_limits<double>;
  const std::uint64_t nan_patterns[] = {
      0x7FF8000000000000,  // quiet NaN
      0xFFF8000000000000,  // negative quiet NaN (the x87 default NaN)
      0x7FF0000000000001,  // signalling NaN, smallest payload
      0xFFF0000000000001,
      0x7FF4000000000000,  // signalling NaN
      0x7FFFFFFFFFFFFFFF,  // quiet NaN, full payload
      0xFFFFFFFFFFFFFFFF, 0x7FF8DEADBEEF0000,
  };
  std::vector<double> values{
      0.0,      -0.0,        L::denorm_min(), -L::denorm_min(), L::min(),     -L::min(), std::nextafter(L::min(), 0.0),
      L::max(), L::lowest(), L::infinity(),   -L::infinity(),   L::epsilon(), 1.0,       -1.0};
  for (std::uint64_t bits : nan_patterns) values.push_back(std::bit_cast<double>(bits));
  return values;
}

class AdversarialDoubles {
 public:
  // `boundaries` are values the callback treats specially; inputs cluster around them.
  AdversarialDoubles(std::vector<double> boundaries, std::uint64_t seed)
      : boundaries_(std::move(boundaries)), specials_(special_doubles()), rng_(seed) {
    for (double b : boundaries_) {
      double below = b, above = b;
      for (int i = 0; i < 3; ++i) {
        below = std::nextafter(below, -std::numeric_limits<double>::infinity());
        above = std::nextafter(above, std::numeric_limits<double>::infinity());
        specials_.insert(specials_.end(), {below, above});
      }
      specials_.push_back(b);
    }
  }

  // The specials first, in order, then a random mix.
  double next() {
    if (index_ < specials_.size()) return specials_[index_++];
    switch (pick(rng_) % 4) {
      case 0:
        return std::bit_cast<double>(bits_(rng_));  // any pattern: NaN payloads, subnormals, huge
      case 1:
        return specials_[bits_(rng_) % specials_.size()];
      case 2: {
        const double b = boundaries_.empty() ? 0.0 : boundaries_[bits_(rng_) % boundaries_.size()];
        return b + std::uniform_real_distribution<double>(-4.0, 4.0)(rng_) * (std::abs(b) + 1.0);
      }
      default: {
        const double b = boundaries_.empty() ? 0.0 : boundaries_[bits_(rng_) % boundaries_.size()];
        double v = b;
        for (std::uint64_t steps = bits_(rng_) % 64; steps > 0; --steps)
          v = std::nextafter(v, (steps & 1) ? 1e308 : -1e308);
        return v;
      }
    }
  }

 private:
  std::vector<double> boundaries_;
  std::vector<double> specials_;
  std::size_t index_ = 0;
  std::mt19937_64 rng_;
  std::uniform_int_distribution<std::uint64_t> bits_;
  std::uniform_int_distribution<int> pick{0, 3};
};

// The seed every sweep starts from, so that a failure can be replayed.
inline constexpr std::uint64_t kSweepSeed = 0x5EED0F6A0CE5ull;

// The values each module's callbacks treat specially, by the module's folder name: the sweeps'
// inputs cluster around them.
inline std::vector<double> sweep_boundaries(std::string_view module) {
  if (module == "fuel") return {0.0, 2.3 / 0.03785, 26.42, -2.3 / 0.03785};  // full tank, a gallon's litres
  if (module == "egt") return {0.0, 8500.0, 17000.0};                         // the dial's ends and middle
  if (module == "throttle") return {0.0, 16383.0, 16384.0};                   // the lever's travel
  if (module == "mag") return {1000.0, 0.0};                                  // the starter's threshold
  return {0.0};
}

// A 32-bit integer input: the edges, small values, or any pattern.
inline std::int32_t random_i32(std::mt19937_64& rng) {
  const std::int32_t edges[] = {
      std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), -1, 0, 1, 2, 3, 4, 5};
  if (rng() % 4 == 0) return edges[rng() % std::size(edges)];
  if (rng() % 2 == 0) return static_cast<std::int32_t>(rng() % 2001) - 1000;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(rng()));
}

// Heights a host's image record may claim for a bitmap: the throttle's own 328 and half of it,
// none, one, negative and the 32-bit extremes.
inline constexpr std::int32_t kImageHeights[] = {
    328, 164, 0, 1, -1, -328, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};

inline std::string describe(double v) {
  return std::to_string(v) + " (bits 0x" + [&] {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
    return std::string(text);
  }() + ")";
}

// The floating-point state a host may call with: x87 precision and rounding, and MXCSR.
struct FpuState {
  const char* name;
  std::uint16_t fpcw;
  std::uint32_t mxcsr;
};

inline constexpr std::uint16_t kWindowsFpcw = 0x027F;  // 53-bit precision, rounding to nearest
inline constexpr std::uint32_t kWindowsMxcsr = 0x1F80;

// Single, double and extended precision, each with the four rounding modes, then MXCSR rounding
// toward zero with denormal inputs taken as zero; every exception masked. (Not MXCSR's flush to
// zero: the emulator, QEMU 5.0 within, wrongly applies it to the x87 as well, which no processor
// does.)
inline constexpr FpuState kFpuStates[] = {
    {"single, nearest (Direct3D)", 0x007F, kWindowsMxcsr}, {"single, down", 0x047F, kWindowsMxcsr},
    {"single, up", 0x087F, kWindowsMxcsr},                 {"single, toward zero", 0x0C7F, kWindowsMxcsr},
    {"double, nearest (Windows)", 0x027F, kWindowsMxcsr},  {"double, down", 0x067F, kWindowsMxcsr},
    {"double, up", 0x0A7F, kWindowsMxcsr},                 {"double, toward zero", 0x0E7F, kWindowsMxcsr},
    {"extended, nearest", 0x037F, kWindowsMxcsr},          {"extended, down", 0x077F, kWindowsMxcsr},
    {"extended, up", 0x0B7F, kWindowsMxcsr},               {"extended, toward zero", 0x0F7F, kWindowsMxcsr},
    {"MXCSR toward zero, denormals as zero", 0x027F, 0x7FC0},
};

// What a call shows of itself: its result's bits, the events and service calls it made, and the
// module's data (its state and records) after it.
struct Observed {
  std::uint64_t result = 0;
  std::vector<bench::Event> events;
  std::size_t service_calls = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const Observed&) const = default;
};

// Runs `call` (which returns a double or a u32) from the same module state under Windows' own
// floating-point state and then under every state of kFpuStates. Succeeds when each gives the same
// result bit for bit, the same events and the same module data, returns the control words as it
// found them and its result on the x87 stack as an exact double; `*result` is the first result.
// The module is left as the calls left it.
template <class Call, class Result>
::testing::AssertionResult same_in_every_fpu_state(bench::Host& host, Call&& call, Result* result) {
  bench::Emulator& emulator = host.emulator();
  const bench::Section* data = host.image().section_at(host.linkage() - host.base());
  const std::uint32_t begin = host.base() + data->virtual_address;
  std::vector<std::uint8_t> before(data->virtual_size);
  emulator.read(begin, before);
  // Calls from the state before under `state`; what the call did wrong, if anything.
  auto observe = [&](const FpuState& state, Observed* seen) -> std::string {
    emulator.write(begin, std::span<const std::uint8_t>(before));
    host.clear_log();
    emulator.set_caller_fpu(state.fpcw, state.mxcsr);
    const Result got = call();
    emulator.set_caller_fpu(kWindowsFpcw, kWindowsMxcsr);
    const bench::CallAudit& audit = emulator.last_call();
    if (audit.fpcw_after != state.fpcw || audit.mxcsr_after != (state.mxcsr & 0xFFC0)) {
      return "the call changed the control words to x87 " + bench::hex(audit.fpcw_after) + ", MXCSR " +
             bench::hex(audit.mxcsr_after);
    }
    if (!audit.st0_exact) return "the result on the x87 stack held more than a double";
    if constexpr (std::is_same_v<Result, double>) {
      seen->result = std::bit_cast<std::uint64_t>(got);
    } else {
      seen->result = got;
    }
    seen->events = host.events();
    seen->service_calls = host.service_calls().size();
    seen->data.resize(before.size());
    emulator.read(begin, seen->data);
    *result = got;
    return {};
  };
  Observed expected;
  if (std::string problem = observe({"Windows", kWindowsFpcw, kWindowsMxcsr}, &expected); !problem.empty()) {
    return ::testing::AssertionFailure() << "Windows' own state: " << problem;
  }
  const Result first = *result;
  for (const FpuState& state : kFpuStates) {
    Observed seen;
    if (std::string problem = observe(state, &seen); !problem.empty()) {
      return ::testing::AssertionFailure() << state.name << ": " << problem;
    }
    if (seen != expected) {
      return ::testing::AssertionFailure() << state.name << ": result bits " << bench::hex(seen.result)
                                           << " instead of " << bench::hex(expected.result)
                                           << (seen.result == expected.result ? ", other events or module data" : "");
    }
  }
  *result = first;
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
