// The bench against an independent Pentium: every value callback and mouse handler of the four
// modules runs on Bochs (`cpu: model=pentium`, its own decoder and x87) over the sweeps' grids, and
// each call must show what the bench shows, bit for bit: the value left on the x87 stack as a 64-bit
// pattern (and whether it was a double exactly), a handler's return value and events, the service
// calls, the callee-saved registers, the direction flag, the x87 stack's depth and control word left
// behind, and the module's writable data after the call. The module compiled for SSE2 must stop on
// Bochs's invalid-opcode exception at the instruction where the bench stops it, and the flawed
// fixtures must show their flaws on Bochs as on the bench.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string_view>

#include "bochs/bench_side.h"
#include "module_files.h"
#include "sweep_support.h"

namespace {

using namespace bochs_check;
using namespace bochs_job;
using testing_support::Module;

// Bochs boots in under a second and makes a call of the job in some 0.25 ms: far beyond that, the
// guest is stuck (a module looping, a kernel stopped without power-off).
std::chrono::milliseconds bochs_deadline(const Plan& plan) {
  return std::chrono::seconds(30) + std::chrono::milliseconds(5) * plan.job.outcome_count;
}

// Whether the value Bochs left on its x87 stack was a double exactly.
bool exact_on_bochs(const Outcome& outcome) {
  const u64 bits = (u64{outcome.st0_double_high} << 32) | outcome.st0_double_low;
  const long double widened = std::bit_cast<double>(bits);
  return std::memcmp(&widened, outcome.st0_raw, sizeof outcome.st0_raw) == 0;
}

// Prints each called function's digest on both sides, and fails with the first differing call of
// each (its inputs and both outcomes, as numbers) when any differs.
::testing::AssertionResult same_outcomes(const Plan& plan, const BenchRun& bench, const BochsRun& bochs) {
  bool same = true;
  std::ostringstream failures;
  const std::vector<PrintedDigest> printed = printed_digests(bochs.serial);
  for (const PrintedDigest& expected : digests(bench.outcomes)) {
    const auto found = plan.target_names.find(expected.target);
    const std::string name =
        found != plan.target_names.end() ? found->second : "function at " + bench::hex(expected.target);
    const auto on_bochs = std::find_if(printed.begin(), printed.end(),
                                       [&](const PrintedDigest& d) { return d.target == expected.target; });
    std::cout << name << ": " << expected.calls << " calls, bench digest " << bench::hex(expected.hash);
    if (on_bochs == printed.end()) {
      std::cout << ", none from Bochs\n";
      same = false;
      failures << "Bochs printed no digest for the " << name << "\n";
      continue;
    }
    std::cout << ", Bochs digest " << bench::hex(on_bochs->hash) << " over " << on_bochs->calls << " calls\n";
    if (on_bochs->hash != expected.hash || on_bochs->calls != expected.calls) same = false;
  }
  std::set<u32> reported;
  for (std::size_t i = 0; i < bench.outcomes.size(); ++i) {
    const Outcome& want = bench.outcomes[i];
    const Outcome& got = bochs.outcomes.at(i);
    const bool equal = std::memcmp(&want, &got, kDigestedBytes) == 0 &&
                       (got.has_st0 == 0 || exact_on_bochs(got) == bench.st0_exact[i]);
    if (equal) continue;
    same = false;
    if (!reported.insert(want.target).second) continue;
    const auto found = plan.target_names.find(want.target);
    failures << "call " << i << " (" << (found != plan.target_names.end() ? found->second : bench::hex(want.target))
             << ") differs\n  inputs: "
             << describe_inputs(plan, want.status != kNotRun ? bench.outcomes : bochs.outcomes, i)
             << "\n  bench: " << describe(want) << (bench.st0_exact[i] ? "" : ", st0 held more than a double")
             << "\n  Bochs: " << describe(got)
             << (got.has_st0 && !exact_on_bochs(got) ? ", st0 held more than a double" : "") << "\n";
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failures.str() << "Bochs printed:\n" << bochs.serial;
}

// Runs the plan on Bochs in a scratch folder of its own; fails when Bochs did not finish.
BochsRun run_plan(const Plan& plan) {
  ScratchFolder scratch;
  BochsRun run = run_on_bochs(plan.job, scratch.path(), bochs_deadline(plan));
  EXPECT_FALSE(run.timed_out) << "Bochs did not power off within "
                              << std::chrono::duration<double>(bochs_deadline(plan)).count()
                              << " s and was killed; it printed:\n"
                              << run.serial << "\nits log ends:\n"
                              << run.log_tail;
  EXPECT_NE(run.serial.find("outcomes "), std::string::npos) << "the kernel did not finish its job; it printed:\n"
                                                             << run.serial << "\nBochs's log ends:\n"
                                                             << run.log_tail;
  std::cout << "Bochs ran " << plan.job.outcome_count << " calls in " << run.seconds << " s\n";
  return run;
}

class BochsCrossCheck : public ::testing::TestWithParam<Module> {};

TEST_P(BochsCrossCheck, EveryCallbackAndHandlerAsOnTheBench) {
  const Module& module = GetParam();
  const std::filesystem::path file = testing_support::dist_file(module.file);
  const Plan plan = plan_sweep(file, module.name, testing_support::sweep_inputs());
  ASSERT_GT(plan.target_names.size(), 0u) << module.file << " has no callback or handler to run";
  const BenchRun bench = run_on_bench(file, plan);
  ASSERT_TRUE(bench.fault.empty()) << bench.fault;
  const BochsRun run = run_plan(plan);
  EXPECT_TRUE(same_outcomes(plan, bench, run)) << module.file;
}

INSTANTIATE_TEST_SUITE_P(Modules, BochsCrossCheck, ::testing::ValuesIn(testing_support::kModules),
                         testing_support::module_test_name);

TEST(BochsCrossCheckFixture, Sse2StopsAtTheSameInstruction) {
  const std::filesystem::path file = testing_support::fixture_file("fixture_flaw_sse2.dll");
  const Plan plan = plan_sweep(file, "sse2", 4);
  const BenchRun bench = run_on_bench(file, plan);
  const auto faulted =
      std::find_if(bench.outcomes.begin(), bench.outcomes.end(), [](const Outcome& o) { return o.status == kFaulted; });
  ASSERT_NE(faulted, bench.outcomes.end()) << "the bench ran the SSE2 module without a fault";
  ASSERT_EQ(faulted->fault_vector, 6u) << bench.fault;
  const BochsRun run = run_plan(plan);
  const Outcome& on_bochs = run.outcomes.at(static_cast<std::size_t>(faulted - bench.outcomes.begin()));
  ASSERT_EQ(on_bochs.status, kFaulted) << describe(on_bochs);
  EXPECT_EQ(on_bochs.fault_vector, 6u) << "Bochs's Pentium raised another exception: " << describe(on_bochs);
  EXPECT_EQ(on_bochs.fault_address - plan.job.header.base, faulted->fault_address - plan.job.header.base)
      << "module offsets: Bochs " << bench::hex(on_bochs.fault_address - plan.job.header.base) << ", bench "
      << bench::hex(faulted->fault_address - plan.job.header.base) << "; the bench said: " << bench.fault;
  std::cout << "invalid opcode at module offset " << bench::hex(on_bochs.fault_address - plan.job.header.base)
            << " on both; the bench said: " << bench.fault << "\n";
  EXPECT_TRUE(same_outcomes(plan, bench, run));
}

// A flawed fixture: what its flaw shows in a call's outcome, which Bochs must show as the bench does.
struct FlawCase {
  const char* name;
  const char* file;
  const char* shows;  // in words, for the failure
  bool (*seen)(const Outcome&);
};
void PrintTo(const FlawCase& c, std::ostream* out) { *out << c.name; }

const FlawCase kFlaws[] = {
    {"sound", "fixture_flaw_sound.dll", "every call clean",
     [](const Outcome& o) { return o.registers_changed == 0 && o.direction_flag == 0 && o.x87_depth <= 1; }},
    {"clobbers_ebx", "fixture_flaw_clobbers_ebx.dll", "EBX changed",
     [](const Outcome& o) { return (o.registers_changed & 1) != 0; }},
    {"handler_clobbers_esi", "fixture_flaw_handler_clobbers_esi.dll", "ESI changed",
     [](const Outcome& o) { return (o.registers_changed & 2) != 0; }},
    {"x87_unbalanced", "fixture_flaw_x87_unbalanced.dll", "two values on the x87 stack",
     [](const Outcome& o) { return o.x87_depth == 2; }},
    {"fpu_control_changed", "fixture_flaw_fpu_control_changed.dll", "the control word left at 0x37f",
     [](const Outcome& o) { return o.fpcw_after == 0x037F; }},
    {"direction_flag", "fixture_direction_flag.dll", "DF set on return",
     [](const Outcome& o) { return o.direction_flag == 1; }},
};

class BochsFlawedFixture : public ::testing::TestWithParam<FlawCase> {};

// The bench's audit of a call (callee-saved registers, direction flag, x87 stack and control word)
// agrees with a real Pentium's state after the same call.
TEST_P(BochsFlawedFixture, ShowsItsFlawAsOnTheBench) {
  const FlawCase& flaw = GetParam();
  const std::filesystem::path file = testing_support::fixture_file(flaw.file);
  const Plan plan = plan_sweep(file, flaw.name, 16);
  const BenchRun bench = run_on_bench(file, plan);
  ASSERT_TRUE(bench.fault.empty()) << bench.fault;
  const bool sound = std::string_view(flaw.name) == "sound";
  const bool shown = sound ? std::all_of(bench.outcomes.begin(), bench.outcomes.end(), flaw.seen)
                           : std::any_of(bench.outcomes.begin(), bench.outcomes.end(), flaw.seen);
  ASSERT_TRUE(shown) << "the bench's outcomes do not show " << flaw.shows;
  EXPECT_TRUE(same_outcomes(plan, bench, run_plan(plan))) << flaw.file;
}

INSTANTIATE_TEST_SUITE_P(Flaws, BochsFlawedFixture, ::testing::ValuesIn(kFlaws),
                         [](const ::testing::TestParamInfo<FlawCase>& info) { return std::string(info.param.name); });

// The comparison itself: Bochs's run of the fuel gauge against the bench's run of the same job with
// one variable changed must fail, naming the first call that differs and its inputs as Bochs had them.
TEST(BochsCrossCheckFixture, ADifferenceNamesTheCallAndItsInputs) {
  const std::filesystem::path file = testing_support::dist_file(testing_support::module_named("fuel").file);
  const Plan plan = plan_sweep(file, "fuel", 64);
  const BenchRun bench = run_on_bench(file, plan);
  const BochsRun run = run_plan(plan);
  ASSERT_TRUE(same_outcomes(plan, bench, run));
  // The first variable whose change to 0.5 changes a call on the bench.
  for (std::size_t i = 0; i < plan.job.steps.size(); ++i) {
    if (plan.job.steps[i].kind != kSetVariable) continue;
    Plan changed = plan;
    changed.job.steps[i].b = 0;
    changed.job.steps[i].c = 0x3FE00000;
    const BenchRun other = run_on_bench(file, changed);
    const auto differs =
        std::mismatch(other.outcomes.begin(), other.outcomes.end(), bench.outcomes.begin(),
                      [](const Outcome& a, const Outcome& b) { return !std::memcmp(&a, &b, sizeof a); });
    if (differs.first == other.outcomes.end()) continue;
    const std::size_t call = static_cast<std::size_t>(differs.first - other.outcomes.begin());
    const ::testing::AssertionResult result = same_outcomes(plan, other, run);
    ASSERT_FALSE(result) << "variable step " << i << " changed";
    const std::string message = result.message();
    const u64 bits = (u64{plan.job.steps[i].c} << 32) | plan.job.steps[i].b;
    char bits_text[32];
    std::snprintf(bits_text, sizeof bits_text, "bits 0x%016llx", static_cast<unsigned long long>(bits));
    EXPECT_NE(message.find("call " + std::to_string(call) + " (value callback of element 1"), std::string::npos)
        << message;
    EXPECT_NE(message.find("variable " + std::to_string(plan.job.steps[i].a) + " = "), std::string::npos) << message;
    EXPECT_NE(message.find(bits_text), std::string::npos) << message;
    return;
  }
  FAIL() << "no variable of the job changes a call of the fuel gauge when set to 0.5";
}

}  // namespace
