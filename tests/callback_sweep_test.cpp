// Every value callback and mouse handler under generated adversarial input, through the bench:
// results stay within their limits, nothing is written that may not be, and no call faults.
#include <gtest/gtest.h>

#include "module_files.h"
#include "sweep_support.h"

namespace {

using namespace testing_support;

TEST(CallbackSweep, FuelNeedleValue) {
  auto host = load_dist("tovel_orvik_fuel.dll");
  host->setup();
  const std::uint32_t needle = host->elements().at(1);
  AdversarialDoubles inputs({0.0, 2.3 / 0.03785, 26.42, -2.3 / 0.03785}, 0xF0E1);
  const std::size_t count = sweep_inputs();
  for (std::size_t i = 0; i < count; ++i) {
    const double a = inputs.next(), b = inputs.next(), c = inputs.next();
    host->set_variable(304, a);
    host->set_variable(305, b);
    host->set_variable(303, c);
    host->clear_log();
    const double value = host->element_value(needle);
    ASSERT_TRUE(value >= 0.0 && value <= 2.3) << value << " from " << describe(a) << ", " << describe(b) << ", "
                                              << describe(c);
    ASSERT_TRUE(host->emulator().writes().empty()) << "the callback wrote into the module";
    ASSERT_EQ(host->service_calls().size(), 2u);
  }
}

}  // namespace
