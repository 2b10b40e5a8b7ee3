// What the fuzz targets draw from their input beside the module bytes: values (NaN with payloads,
// infinities, the largest doubles, subnormals, integers at the ends of their range, or any 8
// bytes), scales, clicks, host variables and element values. They are taken from the end of the
// input (FuzzedDataProvider's integers come from there), so that a module file as a seed is a valid
// input whose last bytes, the relocation section's padding, choose them.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "emulator.h"
#include "render.h"

namespace fuzzing {

// One engine for every input: a fresh emulator on each would cost a new translator every time.
inline bench::Emulator& engine() {
  static bench::Emulator emulator;
  return emulator;
}

inline double value(FuzzedDataProvider& in) {
  static constexpr double kValues[] = {0.0,
                                       -0.0,
                                       1.0,
                                       -1.0,
                                       0.5,
                                       16383.0,
                                       16384.0,
                                       1e300,
                                       -1e300,
                                       std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::lowest(),
                                       std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN(),
                                       -std::numeric_limits<double>::quiet_NaN(),
                                       2147483647.0,
                                       -2147483648.0,
                                       4294967296.0};
  const auto pick = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kValues) + 1);
  if (pick < std::size(kValues)) return kValues[pick];
  if (pick == std::size(kValues)) return in.ConsumeFloatingPoint<double>();
  return std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());  // any bits: NaN payloads too
}

inline std::int32_t coordinate(FuzzedDataProvider& in) {
  static constexpr std::int32_t kEnds[] = {std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max(), -1, 0};
  if (in.ConsumeBool()) return kEnds[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kEnds) - 1)];
  return in.ConsumeIntegralInRange<std::int32_t>(-16, 512);
}

// Host variables: the tokens the four gauges read, or any.
inline std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 8>>> variables(FuzzedDataProvider& in) {
  static constexpr std::uint32_t kTokens[] = {128, 129, 130, 132, 136, 144, 303, 304, 305};
  std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 8>>> out;
  for (auto n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
    const std::uint32_t token =
        in.ConsumeBool() ? kTokens[in.ConsumeIntegralInRange<std::size_t>(0, 8)] : in.ConsumeIntegral<std::uint32_t>();
    std::array<std::uint8_t, 8> raw{};
    if (in.ConsumeBool()) {
      raw = std::bit_cast<std::array<std::uint8_t, 8>>(value(in));
    } else {
      const auto i32 = in.ConsumeIntegral<std::int32_t>();
      std::memcpy(raw.data(), &i32, 4);
    }
    out.emplace_back(token, raw);
  }
  return out;
}

inline std::vector<std::pair<std::int32_t, std::int32_t>> clicks(FuzzedDataProvider& in, int most) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (auto n = in.ConsumeIntegralInRange<int>(0, most); n > 0; --n) out.emplace_back(coordinate(in), coordinate(in));
  return out;
}

inline std::vector<bench::ValueOverride> element_values(FuzzedDataProvider& in) {
  std::vector<bench::ValueOverride> out;
  for (auto n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
    const auto element = in.ConsumeIntegralInRange<std::size_t>(0, 8);
    const auto side = static_cast<bench::Side>(in.ConsumeIntegralInRange<int>(0, 2));
    out.push_back({element, side, value(in)});
  }
  return out;
}

// The bench's own refusals: anything else escaping a target is a bug.
#define FUZZ_EXPECTED_ERRORS            \
  catch (const bench::LoadError&) {     \
  }                                     \
  catch (const bench::HostError&) {     \
  }                                     \
  catch (const bench::GuestFault&) {    \
  }                                     \
  catch (const bench::EmulatorError&) { \
  }

}  // namespace fuzzing
