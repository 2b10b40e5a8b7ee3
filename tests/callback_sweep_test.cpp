// Every value callback and mouse handler of the four modules under generated adversarial input,
// through the bench. The invariants: every result within its limits; one event per lever click
// with a parameter from 0 to 16383; the switch position always one of 0.0 to 4.0; nothing written
// into the module but where the gauge says; the caller's registers and floating-point state kept;
// and no guest fault (the bench also checks the stack after every call). Every call is made again
// from the same state under each precision and rounding mode a host may leave the x87 in, and with
// MXCSR changed, and must give the same result bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>

#include "module_files.h"
#include "sweep_support.h"

namespace GAUGE_UNITY_ID {

using namespace testing_support;
using bench::Event;
using bench::GuestWrite;
using bench::Host;

// The caller's state after the last guest call is as the calling convention requires.
::testing::AssertionResult caller_state_kept(const Host& host) {
  const bench::CallAudit& audit = host.emulator().last_call();
  for (int i = 0; i < 4; ++i) {
    if (audit.callee_saved_before[i] != audit.callee_saved_after[i]) {
      return ::testing::AssertionFailure()
             << "the call at " << bench::hex(audit.function) << " changed " << bench::CallAudit::kRegisterNames[i];
    }
  }
  if (audit.fpcw_before != audit.fpcw_after || audit.mxcsr_before != audit.mxcsr_after) {
    return ::testing::AssertionFailure() << "the call at " << bench::hex(audit.function)
                                         << " changed a floating-point control word";
  }
  return ::testing::AssertionSuccess();
}

std::uint32_t value_field(std::uint32_t var) { return var + offsetof(gauge::HostVar, value); }

TEST(CallbackSweep, FuelNeedleValue) {
  auto host = load_dist("tovel_orvik_fuel.dll");
  host->setup();
  const std::uint32_t needle = host->elements().at(1);
  AdversarialDoubles inputs(sweep_boundaries("fuel"), kSweepSeed);
  for (std::size_t i = 0, count = sweep_inputs(); i < count; ++i) {
    const double a = inputs.next(), b = inputs.next(), c = inputs.next();
    host->set_variable(304, a);
    host->set_variable(305, b);
    host->set_variable(303, c);
    double value = 0.0;
    ASSERT_TRUE(same_in_every_fpu_state(*host, [&] { return host->element_value(needle); }, &value))
        << describe(a) << ", " << describe(b) << ", " << describe(c);
    ASSERT_TRUE(value >= 0.0 && value <= 2.3)
        << value << " from " << describe(a) << ", " << describe(b) << ", " << describe(c);
    ASSERT_TRUE(host->emulator().writes().empty()) << "the callback wrote into the module";
    ASSERT_EQ(host->service_calls().size(), 2u);
    ASSERT_TRUE(caller_state_kept(*host));
  }
}

TEST(CallbackSweep, ExhaustTemperatureNeedleValue) {
  auto host = load_dist("exhaust_temp.gau");
  host->setup();
  const std::uint32_t needle = host->elements().at(1);
  const std::uint32_t var = needle + offsetof(gauge::Needle, var);
  AdversarialDoubles inputs(sweep_boundaries("egt"), kSweepSeed);
  for (std::size_t i = 0, count = sweep_inputs(); i < count; ++i) {
    const double given = inputs.next();
    host->set_variable(144, given);
    const auto previous_before = host->read<double>(needle + offsetof(gauge::Needle, var.value));
    double value = 0.0;
    ASSERT_TRUE(same_in_every_fpu_state(*host, [&] { return host->element_value(needle); }, &value))
        << describe(given);
    ASSERT_TRUE(value >= 0.0 && value <= 17000.0) << value << " from " << describe(given);
    const auto held = host->read<double>(value_field(var));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(held), std::bit_cast<std::uint64_t>(value)) << describe(given);
    // The host moved the old value to the previous-value field; the callback left it there.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(host->read<double>(var + offsetof(gauge::HostVar, previous_value))),
              std::bit_cast<std::uint64_t>(previous_before));
    for (const GuestWrite& write : host->emulator().writes()) {
      ASSERT_EQ(write, (GuestWrite{value_field(var), 8})) << "a write other than the whole value field";
    }
    ASSERT_EQ(host->emulator().writes().empty(),
              std::bit_cast<std::uint64_t>(given) == std::bit_cast<std::uint64_t>(value))
        << "written exactly when limited, for " << describe(given);
    ASSERT_TRUE(caller_state_kept(*host));
  }
}

TEST(CallbackSweep, ThrottleLeverValues) {
  auto host = load_dist("TOVEL_throttle.single_prop.gau");
  host->setup();
  const std::vector<std::uint32_t> chain = host->elements();
  AdversarialDoubles inputs(sweep_boundaries("throttle"), kSweepSeed);
  const std::uint32_t tokens[] = {130, 129, 128};  // right, middle, left: the chain's order
  for (std::size_t i = 0, count = 3 * sweep_inputs(); i < count; ++i) {
    const std::size_t lever = i % 3;  // each lever `sweep_inputs()` times
    const double given = inputs.next();
    host->set_variable(tokens[lever], given);
    const std::uint32_t slider = chain.at(1 + lever);
    double value = 0.0;
    ASSERT_TRUE(same_in_every_fpu_state(*host, [&] { return host->element_value(slider, bench::Side::kY); }, &value))
        << describe(given);
    ASSERT_TRUE(value >= 0.0 && value <= 16384.0) << value << " from " << describe(given);
    ASSERT_TRUE(host->emulator().writes().empty());
    ASSERT_EQ(std::bit_cast<std::uint64_t>(host->read<double>(value_field(slider + offsetof(gauge::Slider, y_var)))),
              std::bit_cast<std::uint64_t>(given));
    ASSERT_TRUE(caller_state_kept(*host));
  }
}

TEST(CallbackSweep, ThrottleLeverMouse) {
  auto host = load_dist("TOVEL_throttle.single_prop.gau");
  host->setup();
  const std::uint32_t record = *host->image_record(host->root_element());
  std::mt19937_64 rng(kSweepSeed);
  const std::uint32_t events[] = {0x1011C, 0x10183, 0x1017F};  // areas 1, 2, 3: left, middle, right
  for (std::size_t i = 0, count = 3 * sweep_inputs(); i < count; ++i) {
    const std::int32_t height = rng() % 2 ? kImageHeights[rng() % std::size(kImageHeights)] : random_i32(rng);
    host->emulator().write<std::int32_t>(record + offsetof(gauge::ImageRecord, height), height);
    const std::size_t area = 1 + i % 3;
    const std::int32_t x = random_i32(rng), y = random_i32(rng);
    const auto flags = static_cast<std::uint32_t>(rng());
    std::uint32_t result = 0;
    ASSERT_TRUE(same_in_every_fpu_state(*host, [&] { return host->mouse(area, x, y, flags); }, &result))
        << "area " << area << " y " << y << " H " << height;
    ASSERT_EQ(result, 0u);
    ASSERT_EQ(host->events().size(), 1u) << "area " << area << " y " << y << " H " << height;
    const Event& event = host->events()[0];
    ASSERT_EQ(event.id, events[area - 1]);
    ASSERT_LE(event.parameter, 16383u) << "area " << area << " y " << y << " H " << height;
    // Any point above an area is full travel, any point below it none, however far away.
    if (height > 0) {
      const std::uint32_t expected = y < 0 ? 16383u : y >= height ? 0u : event.parameter;
      ASSERT_EQ(event.parameter, expected) << "area " << area << " y " << y << " H " << height;
    }
    ASSERT_TRUE(host->emulator().writes().empty());
    ASSERT_TRUE(caller_state_kept(*host));
  }
}

TEST(CallbackSweep, MagnetoSwitch) {
  auto host = load_dist("tovel_orvik_mag.dll");
  host->setup();
  const std::uint32_t key = host->elements().at(1);
  AdversarialDoubles thresholds(sweep_boundaries("mag"), kSweepSeed);
  std::mt19937_64 rng(kSweepSeed);
  std::optional<GuestWrite> position_field;
  double position = 0.0;
  // The frame value and the three handlers take turns, each `sweep_inputs()` times.
  for (std::size_t i = 0, count = 4 * sweep_inputs(); i < count; ++i) {
    const double v136 = thresholds.next();
    host->set_variable(136, v136);
    host->set_variable_i32(132, random_i32(rng), static_cast<std::uint32_t>(rng()));
    const int step = static_cast<int>(i % 4);
    const bool above = v136 > 1000.0;
    if (step == 0) {
      ASSERT_TRUE(same_in_every_fpu_state(*host, [&] { return host->element_value(key); }, &position));
    } else {
      const std::size_t areas[] = {2, 3, 6};  // left knob, right knob, starter
      const std::int32_t x = random_i32(rng), y = random_i32(rng);
      const auto flags = static_cast<std::uint32_t>(rng());
      std::uint32_t result = 0;
      ASSERT_TRUE(same_in_every_fpu_state(*host, [&] { return host->mouse(areas[step - 1], x, y, flags); }, &result));
      ASSERT_EQ(result, 0u);
      const bool knob = step != 3;
      ASSERT_LE(host->events().size(), 1u);
      if (!host->events().empty()) {
        const Event& event = host->events()[0];
        ASSERT_EQ(event.parameter, 0u);
        ASSERT_TRUE(event.id >= 0x101E7 && event.id <= 0x101EB);
        ASSERT_EQ(knob, above) << "knobs send only above the threshold, the starter only below it";
      }
      if (knob) {
        ASSERT_EQ(host->events().size(), above ? 1u : 0u);
      }
    }
    for (const GuestWrite& write : host->emulator().writes()) {
      ASSERT_EQ(write.size, 8u);
      if (!position_field) position_field = write;
      ASSERT_EQ(write, *position_field) << "only the switch position is written";
    }
    if (position_field) position = host->read<double>(position_field->address);
    ASSERT_TRUE(position == 0.0 || position == 1.0 || position == 2.0 || position == 3.0 || position == 4.0)
        << position;
    ASSERT_TRUE(caller_state_kept(*host));
  }
  EXPECT_TRUE(position_field.has_value()) << "the sweep never moved the key";
}

}  // namespace
