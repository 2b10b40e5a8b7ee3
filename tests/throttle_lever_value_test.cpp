// The levers' value callbacks: the host's lever variable held within 0.0 to 16384.0, returned
// as a copy with the record left as the host filled it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "module_files.h"
#include "record_bytes.h"

namespace GAUGE_UNITY_ID {

using bench::Side;
using gauge::HostVar;
using gauge::Slider;
using testing_support::guest_bytes;

// Infinity serves both as a value case and as the direction for nextafter; kNaN is negated to
// build the negative NaN case.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One lever slider: chain_index picks its record from host->elements(), and token is the host
// variable the test sets before asking for the value.
struct Lever {
  const char* name;
  std::size_t chain_index;  // the plate first, then right, middle, left
  std::uint32_t token;
};

// Index 0 of the chain is the plate, so the levers start at 1, and their tokens fall by one from
// right to left.
constexpr Lever kLevers[] = {
    {"right", 1, 130},
    {"middle", 2, 129},
    {"left", 3, 128},
};

struct ValueCase {
  const char* name;
  double host_value;
  double expected;
};

// Each expected value is compared by bit pattern, so signs matter: -0.0 passes through because it
// is not below zero, while -denorm_min and every NaN come back as +0.0. The ulp at 16384 = 2^14 is
// 2^-38, so the just-above case is 16384 + 2^-38, which clamps to 16384.
constexpr ValueCase kValueCases[] = {
    {"zero", 0.0, 0.0},
    {"negative_zero_is_not_below_zero", -0.0, -0.0},
    {"halfway_keeps_its_fraction", 8000.5, 8000.5},
    {"top_of_the_lever_range", 16383.0, 16383.0},
    {"upper_limit_itself", 16384.0, 16384.0},
    {"just_above_the_upper_limit", std::nextafter(16384.0, kInf), 16384.0},
    {"above_the_upper_limit", 20000.0, 16384.0},
    {"largest_double", std::numeric_limits<double>::max(), 16384.0},
    {"positive_infinity", kInf, 16384.0},
    {"smallest_positive", std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min()},
    {"just_below_zero", -std::numeric_limits<double>::denorm_min(), 0.0},
    {"negative", -5.0, 0.0},
    {"negative_infinity", -kInf, 0.0},
    {"quiet_nan", kNaN, 0.0},
    {"negative_nan", -kNaN, 0.0},
    {"signalling_nan", std::numeric_limits<double>::signaling_NaN(), 0.0},
};

struct LeverValueCase {
  Lever lever;
  ValueCase value;
};

void PrintTo(const LeverValueCase& c, std::ostream* os) { *os << c.lever.name << "_" << c.value.name; }

// Each lever is paired with each value, lever by lever: 3 levers times 16 values gives 48 cases.
std::vector<LeverValueCase> all_cases() {
  std::vector<LeverValueCase> cases;
  for (const Lever& lever : kLevers) {
    for (const ValueCase& value : kValueCases) cases.push_back({lever, value});
  }
  return cases;
}

class ThrottleLeverValue : public ::testing::TestWithParam<LeverValueCase> {
 protected:
  // Set-up runs before the slider is picked, and the log is cleared afterwards, so the emptiness
  // checks in the tests see only what the value callback itself does.
  void SetUp() override {
    host->setup();
    slider = host->elements().at(GetParam().lever.chain_index);
    // var is the guest address of the slider's y_var record, the one the callback is handed.
    var = slider + offsetof(Slider, y_var);
    host->clear_log();
  }

  // Every test gets a freshly loaded host, so nothing written by one case is seen by the next.
  std::unique_ptr<bench::Host> host = testing_support::load_dist("TOVEL_throttle.single_prop.gau");
  std::uint32_t slider = 0;
  std::uint32_t var = 0;
};

// Goes through the host's own path: it stores the variable by token, then asks the element for its
// y value.
TEST_P(ThrottleLeverValue, AsTheHostAsksForIt) {
  const LeverValueCase& c = GetParam();
  host->set_variable(c.lever.token, c.value.host_value);
  const double result = host->element_value(slider, Side::kY);
  // Comparing bits rather than doubles keeps -0.0 and +0.0 apart, which a plain == would treat as
  // equal.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(result), std::bit_cast<std::uint64_t>(c.value.expected))
      << "got " << result << ", expected " << c.value.expected;
  EXPECT_TRUE(host->service_calls().empty()) << "the callback called a host service";
  EXPECT_TRUE(host->emulator().writes().empty()) << "the callback wrote into the module";
}

// Here the record is filled directly and the callback is called on it, so the comparison covers
// the callback alone.
TEST_P(ThrottleLeverValue, LeavesTheRecordAsTheHostFilledIt) {
  const LeverValueCase& c = GetParam();
  // Every field written, so that a stray write anywhere in the record shows.
  host->emulator().write(var, HostVar{.token = c.lever.token,
                                      .host_word_4 = 0xA5A5A5A5,
                                      .host_word_8 = 0x5A5A5A5A,
                                      .value = c.value.host_value,
                                      .previous_value = -1234.5});
  // A snapshot of the raw bytes; equality afterwards shows the clamped result was returned, not
  // stored back into value or previous_value.
  const std::vector<std::uint8_t> before = guest_bytes<HostVar>(*host, var);
  const double result = host->call_value_callback(host->read<Slider>(slider).y_callback, var, c.lever.name);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(result), std::bit_cast<std::uint64_t>(c.value.expected));
  EXPECT_EQ(guest_bytes<HostVar>(*host, var), before);
}

// The names match PrintTo, for example right_quiet_nan.
INSTANTIATE_TEST_SUITE_P(Levers, ThrottleLeverValue, ::testing::ValuesIn(all_cases()), [](const auto& info) {
  return std::string(info.param.lever.name) + "_" + info.param.value.name;
});

}  // namespace
