// Behaviours every needle gauge shares, as fixtures a gauge's own test fills with a table of its
// values: the needle's value held within its dial table whatever the host variables hold, a value
// that is not a number turned into the table's lower limit, the needle's records standing where the
// gauge's layout header puts them, and the dial's marks and hub in the module's background bitmap
// standing where the dial points and the pivot are. The tests are in needle_behaviour_test.cpp; a gauge's test
// instantiates them with the values of its layout header:
//
//   INSTANTIATE_TEST_SUITE_P(Egt, NeedleBehaviour, ::testing::Values(NeedleSpec{...}), needle_spec_name);
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "../gauges/layout.h"
#include "exact_double.h"
#include "module_files.h"

namespace testing_support {

// A needle of a module, the host variables that feed it, and where its records stand: the values
// of the gauge's layout header.
struct NeedleSpec {
  const char* name;  // names the test instance
  Module module;
  std::size_t element;                // its index in the element chain, background first
  std::vector<std::uint32_t> tokens;  // the host variables it reads; each is set to the input
  layout::Point position;             // where its pivot stands on the background
  layout::Point pivot;                // its pivot in the needle bitmap
  layout::Point needle_point;         // the point of the needle bitmap that the dial points aim it by
  std::span<const layout::DialMark> dial_table;
  // How far from its dial point towards the pivot each mark of the background's dial is still
  // light, in pixels: the shortest mark's length but a pixel or two.
  double mark_length;
  // The background paints the needle's hub about the pivot, ringed by its shadow; false where an
  // element drawn over the needle covers the hub, and so the pivot.
  bool painted_hub;
};

inline void PrintTo(const NeedleSpec& spec, std::ostream* out) { *out << spec.name; }

inline std::string needle_spec_name(const testing::TestParamInfo<NeedleSpec>& info) { return info.param.name; }

class NeedleBehaviour : public testing::TestWithParam<NeedleSpec> {};

}  // namespace testing_support
