// The tach needle's behaviours (tests/gauge_behaviours.h), with its records where its layout
// header puts them.
#include "../tach_layout.h"
#include "gauge_behaviours.h"

namespace GAUGE_UNITY_ID {

using testing_support::NeedleBehaviour;
// One instance of the shared needle behaviours, taking every place from tach_layout.h so that a
// layout change reaches the module and these checks alike; token 136 is the variable tach.cpp puts
// in its needle record, and element 1 matches the needle coming after the background, which
// tach.cpp chains first.
INSTANTIATE_TEST_SUITE_P(Tach, NeedleBehaviour,
                         ::testing::Values(testing_support::NeedleSpec{
                             .name = "tach",
                             .module = testing_support::module_named("tach"),
                             .element = 1,
                             .tokens = {136},
                             .position = layout::tach::kPivot,
                             .pivot = layout::tach::kNeedlePivot,
                             .needle_point = layout::tach::kNeedlePoint,
                             .dial_table = layout::tach::kDialMarks,
                             .mark_length = 8.0,
                             .painted_hub = true,
                         }),
                         testing_support::needle_spec_name);

}  // namespace GAUGE_UNITY_ID
