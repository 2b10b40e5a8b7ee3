// The exhaust-gas temperature needle's value: the host's variable 144, held within the dial by
// writing the limit back into the needle's own record.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "../gauges/egt/egt_layout.h"
#include "exact_double.h"
#include "gauge_behaviours.h"
#include "module_files.h"
#include "record_bytes.h"

namespace GAUGE_UNITY_ID {

using gauge::HostVar;
using gauge::Needle;
using testing_support::bytes_of;
using testing_support::guest_bytes;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTop = 17000.0;

using testing_support::bits;
using testing_support::from_bits;

class EgtNeedleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host->setup();
    needle = host->elements().at(1);
    var = needle + offsetof(Needle, var);
    callback = host->read<Needle>(needle).callback;
  }

  // Leaves the needle's record as a host would before asking for the value: the value placed,
  // the previous value moved, and the host's words filled with something of its own.
  void place(double value) {
    const HostVar record{.token = 144,
                         .host_word_4 = 0x44444444,
                         .host_word_8 = 0x88888888,
                         .value = value,
                         .previous_value = kPrevious};
    host->emulator().write(var, record);
  }

  double call() { return host->call_value_callback(callback, var, "egt_needle_value"); }

  // Calls the callback with the pages of its record write-protected, so that any store into the
  // record, even of the value already there, faults the call.
  double call_without_writing() {
    constexpr std::uint32_t kPage = 0x1000;
    const std::uint32_t first = var & ~(kPage - 1);
    const std::uint32_t size = ((var + static_cast<std::uint32_t>(sizeof(HostVar)) - 1) & ~(kPage - 1)) + kPage - first;
    host->emulator().protect(first, size, bench::kRead, "the needle's record");
    double result = 0.0;
    try {
      result = call();
    } catch (...) {
      host->emulator().protect(first, size, bench::kRead | bench::kWrite, "the needle's record");
      throw;
    }
    host->emulator().protect(first, size, bench::kRead | bench::kWrite, "the needle's record");
    return result;
  }

  std::vector<std::uint8_t> needle_bytes() const { return guest_bytes<Needle>(*host, needle); }

  static constexpr double kPrevious = 4321.5;
  std::unique_ptr<bench::Host> host = testing_support::load_dist("exhaust_temp.gau");
  std::uint32_t needle = 0;
  std::uint32_t var = 0;
  std::uint32_t callback = 0;
};

struct Case {
  const char* name;
  std::uint64_t given;     // the value's bits, as the host places them
  std::uint64_t expected;  // what is returned, and what the value field holds afterwards
  bool limited;            // the callback writes the limit into the value field
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Case on_dial(const char* name, double value) { return {name, bits(value), bits(value), false}; }
Case limited(const char* name, std::uint64_t given, double limit) { return {name, given, bits(limit), true}; }
Case limited(const char* name, double given, double limit) { return limited(name, bits(given), limit); }

class EgtNeedleCases : public EgtNeedleTest, public ::testing::WithParamInterface<Case> {};

TEST_P(EgtNeedleCases, ReturnsTheValueHeldWithinTheDialAndLeavesItInTheRecord) {
  const Case& c = GetParam();
  place(from_bits(c.given));
  std::vector<std::uint8_t> expected = needle_bytes();
  std::memcpy(expected.data() + offsetof(Needle, var) + offsetof(HostVar, value), &c.expected, 8);

  const double result = c.limited ? call() : call_without_writing();
  EXPECT_EQ(bits(result), c.expected) << "returned " << result;
  // Only the value field may change; the previous value and the host's words stay as placed.
  EXPECT_EQ(needle_bytes(), expected);

  // The record now holds a value on the dial: asking again returns it and stores nothing.
  EXPECT_EQ(bits(call_without_writing()), c.expected);
  EXPECT_EQ(needle_bytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EgtNeedleCases,
    ::testing::Values(on_dial("zero_mark", 0.0), on_dial("eighty_mark", 8500.0), on_dial("top_mark", kTop),
                      on_dial("between_marks", 4250.25), on_dial("just_below_top", std::nextafter(kTop, 0.0)),
                      on_dial("smallest_positive", std::numeric_limits<double>::denorm_min()),
                      // -0.0 is not below 0.0: it stays as the host gave it.
                      on_dial("negative_zero", -0.0), limited("just_above_top", std::nextafter(kTop, kInf), kTop),
                      limited("far_above_top", 1e300, kTop),
                      limited("largest_double", std::numeric_limits<double>::max(), kTop),
                      limited("positive_infinity", kInf, kTop), limited("minus_one", -1.0, 0.0),
                      limited("smallest_negative", -std::numeric_limits<double>::denorm_min(), 0.0),
                      limited("negative_infinity", -kInf, 0.0),
                      limited("quiet_nan", std::numeric_limits<double>::quiet_NaN(), 0.0),
                      limited("negative_nan_with_payload", std::uint64_t{0xFFF8000000000123}, 0.0),
                      limited("signalling_nan", std::uint64_t{0x7FF0000000000001}, 0.0)),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EgtNeedleTest, LimitsAreTheDialTableEnds) {
  const auto table = host->read<Needle>(needle).dial_points;
  const auto first = host->read<double>(table + offsetof(gauge::DialPoint, value));
  const auto last = host->read<double>(table + 2 * sizeof(gauge::DialPoint) + offsetof(gauge::DialPoint, value));
  place(1e9);
  EXPECT_EQ(bits(call()), bits(last));
  place(-1e9);
  EXPECT_EQ(bits(call()), bits(first));
}

TEST_F(EgtNeedleTest, ShowsWhatTheHostPlacesAndCallsNoService) {
  host->set_variable(144, 1234.5);
  host->clear_log();
  EXPECT_EQ(host->element_value(needle), 1234.5);
  EXPECT_TRUE(host->service_calls().empty());
  EXPECT_TRUE(host->events().empty());
}

TEST_F(EgtNeedleTest, ThroughTheHostALimitedValueStaysInTheRecordUntilTheNextOneIsPlaced) {
  host->set_variable(144, 900.0);
  host->element_value(needle);
  host->set_variable(144, 25000.0);
  EXPECT_EQ(host->element_value(needle), kTop);
  HostVar record = host->read<HostVar>(var);
  EXPECT_EQ(bits(record.value), bits(kTop));
  EXPECT_EQ(bits(record.previous_value), bits(900.0)) << "the previous value is the host's";

  host->set_variable(144, -50.0);
  EXPECT_EQ(host->element_value(needle), 0.0);
  record = host->read<HostVar>(var);
  EXPECT_EQ(bits(record.value), bits(0.0));
  EXPECT_EQ(bits(record.previous_value), bits(kTop)) << "the host moved the limited value on";
}

// What every needle gauge shares, with this needle's own records.
using testing_support::NeedleBehaviour;
INSTANTIATE_TEST_SUITE_P(Egt, NeedleBehaviour,
                         ::testing::Values(testing_support::NeedleSpec{
                             .name = "egt",
                             .module = testing_support::module_named("egt"),
                             .element = 1,
                             .tokens = {144},
                             .position = layout::egt::kPivot,
                             .pivot = layout::egt::kNeedlePivot,
                             .needle_point = layout::egt::kNeedlePoint,
                             .dial_table = layout::egt::kDialMarks,
                             .mark_length = 8.0,
                             .painted_hub = true,
                         }),
                         testing_support::needle_spec_name);

}  // namespace
