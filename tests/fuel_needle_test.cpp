// The fuel needle's value: three host quantities summed in a fixed order, scaled to hundreds of
// litres and held within the dial.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../gauges/fuel/fuel_layout.h"
#include "gauge_behaviours.h"
#include "module_files.h"
#include "sweep_support.h"

namespace GAUGE_UNITY_ID {

using bench::ServiceCall;
using gauge::HostVar;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class FuelNeedleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host->setup();
    needle = host->elements().at(1);
    var = needle + offsetof(gauge::Needle, var);
  }

  // Asks the needle for its value as the host does, with the three variables set.
  double value(double v304, double v305, double v303) {
    host->set_variable(304, v304);
    host->set_variable(305, v305);
    host->set_variable(303, v303);
    host->clear_log();
    return host->element_value(needle);
  }

  std::unique_ptr<bench::Host> host = testing_support::load_dist("tovel_orvik_fuel.dll");
  std::uint32_t needle = 0;
  std::uint32_t var = 0;
};

struct Case {
  const char* name;
  double v304, v305, v303;
  double expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FuelNeedleCases : public FuelNeedleTest, public ::testing::WithParamInterface<Case> {};

// The same value whatever x87 precision and rounding the host calls with.
TEST_P(FuelNeedleCases, Value) {
  const Case& c = GetParam();
  double result = 0.0;
  ASSERT_TRUE(testing_support::same_in_every_fpu_state(*host, [&] { return value(c.v304, c.v305, c.v303); }, &result));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(result), std::bit_cast<std::uint64_t>(c.expected))
      << "got " << result << ", expected " << c.expected;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FuelNeedleCases,
    ::testing::Values(Case{"all_empty", 0.0, 0.0, 0.0, 0.0}, Case{"one_mark", 26.42, 0.0, 0.0, 26.42 * 0.03785},
                      Case{"two_mark_spread", 20.0, 20.0, 12.84, ((20.0 + 20.0) + 12.84) * 0.03785},
                      Case{"just_below_full_scale", 60.0, 0.0, 0.0, 60.0 * 0.03785},
                      Case{"full_scale_exactly_2_3", 2.3 / 0.03785 + 1e-9, 0.0, 0.0, 2.3},
                      Case{"hundred_gallons_held_at_2_3", 40.0, 30.0, 30.0, 2.3},
                      Case{"negative_sum", -1.0, 0.0, 0.0, 0.0}, Case{"one_negative_outweighs", 10.0, 5.0, -20.0, 0.0},
                      // -0.0 is not below 0.0, so it is returned as it is.
                      Case{"negative_zero_sum", -0.0, -0.0, -0.0, -0.0},
                      Case{"nan_in_own_record", kNaN, 10.0, 10.0, 0.0}, Case{"nan_in_303", 10.0, 10.0, kNaN, 0.0},
                      Case{"infinities_meet", kInf, -kInf, 0.0, 0.0}, Case{"positive_infinity", kInf, 0.0, 0.0, 2.3},
                      Case{"negative_infinity", 0.0, 0.0, -kInf, 0.0},
                      Case{"largest_double", std::numeric_limits<double>::max(), 0.0, 0.0, 2.3},
                      Case{"subnormal", std::numeric_limits<double>::denorm_min(), 0.0, 0.0,
                           std::numeric_limits<double>::denorm_min() * 0.03785}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FuelNeedleTest, AddsOwnValueAndVariable305FirstThen303) {
  // 0.1 + 0.2 + 0.3 rounds differently depending on which pair is added first.
  const double ordered = ((0.1 + 0.2) + 0.3) * 0.03785;
  ASSERT_NE(ordered, (0.1 + (0.2 + 0.3)) * 0.03785);
  EXPECT_EQ(value(0.1, 0.2, 0.3), ordered);
}

// Stored after 53-bit rounding, a product below the smallest normal double would be rounded a second
// time; it must be rounded once, as a 64-bit multiplication rounds it.
TEST_F(FuelNeedleTest, SubnormalQuantitiesAreRoundedOnce) {
  std::mt19937_64 rng(0x5AB0);
  for (int i = 0; i < 4000; ++i) {
    // Sums from 2^-1074 up to about 2^-1016: products from 0 to just above the smallest normal.
    const double own = std::ldexp(static_cast<double>(rng() >> 11), -1074 + static_cast<int>(rng() % 5));
    const double expected = own * 0.03785;
    const double got = value(own, 0.0, 0.0);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
        << testing_support::describe(own);
  }
}

TEST_F(FuelNeedleTest, TheThreeVariablesCountAlike) {
  const double a = value(30.0, 10.0, 5.0);
  EXPECT_EQ(value(5.0, 30.0, 10.0), a);
  EXPECT_EQ(value(10.0, 5.0, 30.0), a);
}

TEST_F(FuelNeedleTest, LimitsAreTheDialTableEnds) {
  const auto table = host->read<gauge::Needle>(needle).dial_points;
  const auto first = host->read<double>(table + offsetof(gauge::DialPoint, value));
  const auto last = host->read<double>(table + 3 * sizeof(gauge::DialPoint) + offsetof(gauge::DialPoint, value));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(value(1e6, 0.0, 0.0)), std::bit_cast<std::uint64_t>(last));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(value(-1e6, 0.0, 0.0)), std::bit_cast<std::uint64_t>(first));
}

TEST_F(FuelNeedleTest, Reads303Then305AndNothingElse) {
  value(1.0, 2.0, 3.0);
  const std::vector<ServiceCall>& calls = host->service_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].position, 40u);
  EXPECT_EQ(calls[1].position, 40u);
  EXPECT_EQ(host->read<std::uint32_t>(calls[0].arguments[0]), 303u);
  EXPECT_EQ(host->read<std::uint32_t>(calls[1].arguments[0]), 305u);
  EXPECT_TRUE(host->events().empty());
}

TEST_F(FuelNeedleTest, LeavesItsOwnRecordAsTheHostGaveIt) {
  value(5.0, 0.0, 0.0);
  for (double given : {500.0, -7.0, kNaN}) {
    SCOPED_TRACE(given);
    std::vector<std::uint8_t> before(sizeof(HostVar));
    value(given, 0.0, 0.0);
    // The host placed `given` and moved the previous value; the callback wrote nothing over them.
    host->emulator().read(var, before);
    host->clear_log();
    const double again = host->call_value_callback(host->read<gauge::Needle>(needle).callback, var, "again");
    std::vector<std::uint8_t> after(sizeof(HostVar));
    host->emulator().read(var, after);
    EXPECT_EQ(before, after);
    EXPECT_TRUE(again >= 0.0 && again <= 2.3);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(host->read<double>(var + offsetof(HostVar, value))),
              std::bit_cast<std::uint64_t>(given));
  }
}

TEST_F(FuelNeedleTest, UsesTheValuesTheLastReadLeftWhenTheHostHasNone) {
  value(1.0, 2.0, 3.0);
  host->clear_variable(303);
  host->clear_variable(305);
  host->set_variable(304, 1.0);
  EXPECT_EQ(host->element_value(needle), ((1.0 + 2.0) + 3.0) * 0.03785);
}

// What every needle gauge shares, with this needle's own records.
using testing_support::NeedleBehaviour;
INSTANTIATE_TEST_SUITE_P(Fuel, NeedleBehaviour,
                         ::testing::Values(testing_support::NeedleSpec{
                             .name = "fuel",
                             .module = testing_support::module_named("fuel"),
                             .element = 1,
                             .tokens = {303, 304, 305},
                             .position = layout::fuel::kPivot,
                             .pivot = layout::fuel::kNeedlePivot,
                             .needle_point = layout::fuel::kNeedlePoint,
                             .dial_table = layout::fuel::kDialMarks,
                             .mark_length = 4.0,
                             .painted_hub = false,  // under the label plate
                         }),
                         testing_support::needle_spec_name);

}  // namespace
