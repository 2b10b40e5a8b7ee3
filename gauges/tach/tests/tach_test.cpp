// The tach needle's behaviours (tests/gauge_behaviours.h), with its records written out here
// independently of its layout header.
#include "gauge_behaviours.h"

namespace GAUGE_UNITY_ID {

using testing_support::NeedleBehaviour;
INSTANTIATE_TEST_SUITE_P(Tach, NeedleBehaviour,
                         ::testing::Values(testing_support::NeedleSpec{
                             .name = "tach",
                             .module = testing_support::module_named("tach"),
                             .element = 1,
                             .tokens = {136},
                             .position = {150, 155},
                             .pivot = {5, 5},
                             .needle_point = {114, 5},
                             .dial_table = {{48, 214, 0.0}, {150, 37, 1500.0}, {252, 214, 3000.0}},
                         }),
                         testing_support::needle_spec_name);

}  // namespace GAUGE_UNITY_ID
