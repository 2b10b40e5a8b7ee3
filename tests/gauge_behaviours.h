// Behaviours every needle gauge shares, as fixtures a gauge's own test fills with a table of its
// values: the needle's value held within its dial table whatever the host variables hold, a value
// that is not a number turned into the table's lower limit, and the needle's records standing
// where the gauge's layout puts them. The tests are in needle_behaviour_test.cpp; a gauge's test
// instantiates them:
//
//   INSTANTIATE_TEST_SUITE_P(Egt, NeedleBehaviour, ::testing::Values(NeedleSpec{...}), needle_spec_name);
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <string>
#include <vector>

#include "module_files.h"

namespace testing_support {

struct SpecPoint {
  std::int32_t x;
  std::int32_t y;
};

// A double compared bit for bit (the sign of zero, NaN payloads) and printed as a person reads it:
// its number, then its bits ("2000 (0x409f400000000000)").
struct Exactly {
  double value;
  friend bool operator==(Exactly a, Exactly b) {
    return std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
  }
};

inline void PrintTo(Exactly e, std::ostream* out) {
  *out << std::setprecision(17) << e.value << " (0x" << std::hex << std::setw(16) << std::setfill('0')
       << std::bit_cast<std::uint64_t>(e.value) << std::dec << ")";
}

struct SpecDialPoint {
  std::int32_t x;
  std::int32_t y;
  double value;
};

// A needle of a module, the host variables that feed it, and its records as the gauge's test
// writes them out, independently of the gauge's layout header.
struct NeedleSpec {
  const char* name;  // names the test instance
  Module module;
  std::size_t element;  // its index in the element chain, background first
  std::vector<std::uint32_t> tokens;  // the host variables it reads; each is set to the input
  SpecPoint position;  // where its pivot stands on the background
  SpecPoint pivot;  // its pivot in the needle bitmap
  SpecPoint needle_point;  // the point of the needle bitmap that the dial points aim it by
  std::vector<SpecDialPoint> dial_table;
};

inline void PrintTo(const NeedleSpec& spec, std::ostream* out) { *out << spec.name; }

inline std::string needle_spec_name(const testing::TestParamInfo<NeedleSpec>& info) { return info.param.name; }

class NeedleBehaviour : public testing::TestWithParam<NeedleSpec> {};

}  // namespace testing_support
