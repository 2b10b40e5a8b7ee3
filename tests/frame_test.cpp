// The module frame as the host sees it, through the fuel gauge module: the entry hook, the
// init/deinit routine, and the service calls of the seven gauge routines.
#include <gtest/gtest.h>

#include "fuel_table.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

using bench::Host;
using bench::ServiceCall;
using testing_support::load_dist;

// The module file every test in this suite loads; each test gets its own host, because gtest
// builds a fresh fixture instance per test.
constexpr const char* kModule = "tovel_orvik_fuel.dll";

// Members are initialized in declaration order, so `host` is loaded before `root` and `header`
// query it; moving those fields above `host` would make them read an empty pointer.
class FrameTest : public ::testing::Test {
 protected:
  std::unique_ptr<Host> host = load_dist(kModule);
  std::uint32_t root = host->root_element();
  std::uint32_t header = host->gauge_header();

  // The addresses the fuel gauge passes to prepare_variable and to the mouse services, taken from
  // a set-up, so that the other routines' calls can be compared with them.
  std::vector<std::uint32_t> setup_arguments(std::uint32_t position) {
    // Returns the arguments of the first logged call at `position`, or an empty vector when none
    // was logged, so callers must run a set-up before indexing the result.
    for (const ServiceCall& call : host->service_calls()) {
      if (call.position == position) return call.arguments;
    }
    return {};
  }
};

TEST_F(FrameTest, EntryHookReturnsOneForEveryReason) {
  // All four reasons must return 1, and the service log is checked only once, after the loop, so a
  // call made under any of the four would show up.
  for (std::uint32_t reason : {Host::kProcessAttach, Host::kThreadAttach, Host::kThreadDetach, Host::kProcessDetach}) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(host->call_entry(reason), 1u);
  }
  EXPECT_TRUE(host->service_calls().empty());
}

TEST_F(FrameTest, InitAndDeinitHaveNoEffect) {
  // Snapshot of the whole mapped image, `size_of_image` bytes from `base`, taken before init or
  // deinit has run, so any byte either one writes shows up as a difference.
  const std::vector<std::uint8_t> before = [&] {
    std::vector<std::uint8_t> bytes(host->image().size_of_image());
    host->emulator().read(host->base(), bytes);
    return bytes;
  }();
  // Three rounds, so that a write made only on a second or later call would still be caught.
  for (int i = 0; i < 3; ++i) {
    host->call_init();
    host->call_deinit();
  }
  std::vector<std::uint8_t> after(before.size());
  host->emulator().read(host->base(), after);
  EXPECT_EQ(before, after);
  EXPECT_TRUE(host->service_calls().empty());
  // The linkage slots must be non-zero: the routines exist and run; they simply leave no trace.
  const auto init = host->read<std::uint32_t>(host->linkage() + offsetof(gauge::LinkageRecord, init));
  const auto deinit = host->read<std::uint32_t>(host->linkage() + offsetof(gauge::LinkageRecord, deinit));
  EXPECT_NE(init, 0u);
  EXPECT_NE(deinit, 0u);
}

TEST_F(FrameTest, SetupInstallsTreeThenPreparesThenRegistersMouseAreas) {
  // A distinctive set-up word, so that the test can see it forwarded unchanged as the second
  // argument of service 25.
  host->setup(0xDEADBEEF);
  const std::vector<ServiceCall>& calls = host->service_calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], (ServiceCall{25, {root, 0xDEADBEEF}}));
  EXPECT_EQ(calls[1].position, 38u);
  EXPECT_EQ(calls[2].position, 38u);
  // The arguments at position 38 are addresses; the word read at each must be the prepared token
  // in table order, 303 and then 305.
  EXPECT_EQ(host->read<std::uint32_t>(calls[1].arguments[0]), testing_support::kFuelTable.prepared.at(0));
  EXPECT_EQ(host->read<std::uint32_t>(calls[2].arguments[0]), testing_support::kFuelTable.prepared.at(1));
  // The size address is the host's image record plus 4, so it was read after service 25 filled it.
  const std::optional<std::uint32_t> record = host->image_record(root);
  ASSERT_TRUE(record.has_value());
  // The list address is the module's own, so it is taken from the call itself, and then the whole
  // call is compared.
  const std::uint32_t list = calls[3].arguments[0];
  EXPECT_EQ(calls[3], (ServiceCall{32, {list, header, *record + 4}}));
  EXPECT_EQ(calls[4], (ServiceCall{33, {list, header}}));
  // The host's record must hold the background's width at +4 and its height at +8.
  EXPECT_EQ(host->read<std::int32_t>(*record + 4), testing_support::kFuelTable.background.width);
  EXPECT_EQ(host->read<std::int32_t>(*record + 8), testing_support::kFuelTable.background.height);
  EXPECT_TRUE(host->mouse_registered());
  EXPECT_TRUE(host->events().empty());
}

// One routine's expected behaviour: the index and word given to `call_routine`, the service
// position it must reach, and whether that word must follow the root as a second argument.
struct RoutineCase {
  const char* name;
  int routine;
  std::uint32_t word;
  std::uint32_t position;
  bool passes_word;
};

// Lets gtest print a case by its name rather than by its raw bytes.
void PrintTo(const RoutineCase& c, std::ostream* os) { *os << c.name; }

class FrameRoutineTest : public FrameTest, public ::testing::WithParamInterface<RoutineCase> {};

TEST_P(FrameRoutineTest, ForwardsToItsOneServiceWithTheRootElement) {
  const RoutineCase& c = GetParam();
  // Set-up runs first and its calls are cleared, so the log holds only the routine's own calls,
  // and exactly one is expected.
  host->setup();
  host->clear_log();
  host->call_routine(c.routine, c.word);
  std::vector<std::uint32_t> arguments{root};
  if (c.passes_word) arguments.push_back(c.word);
  EXPECT_EQ(host->service_calls(), (std::vector<ServiceCall>{{c.position, arguments}}));
}

// Routine 5 is run with both a non-zero word and a zero word, so a word that is dropped or
// replaced by zero would fail one of the two cases.
INSTANTIATE_TEST_SUITE_P(
    Routines, FrameRoutineTest,
    ::testing::Values(RoutineCase{"routine_1", 1, 0, 24, false}, RoutineCase{"routine_3", 3, 0, 26, false},
                      RoutineCase{"routine_4", 4, 0, 27, false}, RoutineCase{"routine_5", 5, 0x12345678, 28, true},
                      RoutineCase{"routine_5_zero_word", 5, 0, 28, true}, RoutineCase{"routine_6", 6, 0, 29, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, TeardownUnregistersMouseAreasBeforeReleasingTree) {
  host->setup();
  // The list is captured from set-up's service-32 call before `clear_log` empties the log.
  const std::uint32_t list = setup_arguments(32)[0];
  host->clear_log();
  host->teardown();
  // Service 34 must receive the same list and header that service 32 was given, and it must come
  // before 31 releases the root.
  EXPECT_EQ(host->service_calls(), (std::vector<ServiceCall>{{34, {list, header}}, {31, {root}}}));
  EXPECT_FALSE(host->mouse_registered());
}

TEST_F(FrameTest, SetupAfterTeardownRepeatsTheSameCalls) {
  host->setup(7);
  // A copy, not a reference, because `clear_log` below would otherwise empty it.
  const std::vector<ServiceCall> first = host->service_calls();
  host->teardown();
  host->clear_log();
  host->setup(7);
  EXPECT_EQ(host->service_calls(), first);
}

TEST_F(FrameTest, ServicesTableIsReadAfreshAtEveryCall) {
  host->setup();
  // A second table whose position 24 leads to the trap of position 26: a routine that still used
  // the first table would reach 24.
  const std::uint32_t moved = host->allocate(4 * gauge::kServicePositions);
  for (std::uint32_t position = 0; position < gauge::kServicePositions; ++position) {
    host->emulator().write<std::uint32_t>(moved + 4 * position,
                                          host->read<std::uint32_t>(host->services_table() + 4 * position));
  }
  host->emulator().write<std::uint32_t>(moved + 4 * 24, host->read<std::uint32_t>(host->services_table() + 4 * 26));
  host->clear_log();
  host->call_routine(1);
  // Only after the first call is the word at `import_table() + 4` pointed at the new table; the
  // expected log shows the second call following the new table.
  host->emulator().write<std::uint32_t>(host->import_table() + 4, moved);
  host->call_routine(1);
  EXPECT_EQ(host->service_calls(), (std::vector<ServiceCall>{{24, {root}}, {26, {root}}}));
}

}  // namespace
