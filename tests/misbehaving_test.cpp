// Modules whose code misbehaves on purpose (tests/fixtures/faulty_gauge.cpp): what a Windows host
// would die of or be corrupted by is reported, every call is bounded by budgets beyond its
// instructions, and what a module does is listed only up to a cap that says how much it left out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "emulator.h"
#include "listing.h"
#include "module_files.h"
#include "validate.h"
#include "validate/context.h"
#include "validate/report.h"

namespace GAUGE_UNITY_ID {

using namespace testing_support;

// One misbehaving fixture module. `fixture` names both the file fixture_<fixture>.dll and the test
// instance, `id` is the finding validation must report, and `says` is a piece of that finding's
// message.
struct Misbehaviour {
  const char* fixture;
  const char* id;
  const char* says;
  bool budget;  // the call went over a budget: the sweeps call it no more
};

// Prints only the fixture's name, so a failing instance shows which module it ran rather than the
// struct's bytes.
void PrintTo(const Misbehaviour& c, std::ostream* os) { *os << c.fixture; }

class Misbehaving : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(Misbehaving, IsReportedInPlainWords) {
  const Misbehaviour& c = GetParam();
  const bench::ValidationReport report = bench::validate_module(fixture_file(std::string("fixture_") + c.fixture + ".dll"));
  // The report must stay usable despite the fault: the misbehaviour appears as a finding, not as a
  // module that failed to load.
  ASSERT_TRUE(report.usable) << report.error;
  const bench::Finding* found = nullptr;
  // Keeps the last finding whose id matches; when several share the id, the later one is the one
  // checked.
  for (const bench::Finding& f : report.findings) {
    if (f.id == c.id) found = &f;
  }
  ASSERT_NE(found, nullptr) << c.id;
  EXPECT_NE(found->message.find(c.says), std::string::npos) << found->message;
  // For a budget fault, a count of 1 shows the sweeps stopped calling after the first overrun; a
  // count of 2 would mean a sweep called it again.
  if (c.budget) {
    EXPECT_EQ(found->count, 1) << "the sweeps called the callback again after it went over";
  }
}

// Each instance is named after its fixture, for example
// Fixtures/Misbehaving.IsReportedInPlainWords/cli.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Misbehaving,
    ::testing::Values(
        Misbehaviour{"cli", "call.privileged-instruction", "ran 'cli', an instruction a user-mode process may not run",
                     false},
        Misbehaviour{"service_storm", "call.too-many-service-calls", "made more than 1000 host-service calls", true},
        Misbehaviour{"event_storm", "call.too-many-events", "sent more than 64 events (service 36)", true},
        Misbehaviour{"mouse_storm", "call.too-many-mouse-lists", "registered more than 8 mouse-area lists", true},
        Misbehaviour{"caller_stack", "call.writes-callers-stack", "into the stack of the host that called it", false},
        Misbehaviour{"direction_flag", "call.direction-flag-set", "direction flag set", false},
        Misbehaviour{"read_only_var", "call.variable-read-only", "(.text), in read-only memory", false},
        Misbehaviour{"reenter_tree", "callback.reenters-host", "called service 31 (release element tree)", false},
        Misbehaviour{"reenter_setup", "callback.reenters-host", "called the module's own set-up (gauge routine 2)",
                     false}),
    [](const auto& info) { return std::string(info.param.fixture); });

TEST(Misbehaving, RenderStopsOnAPrivilegedInstructionAndNamesIt) {
  const ProgramRun run = run_gaugebench({"render", fixture_file("fixture_cli.dll").string(), "-o",
                                         (scratch_folder() / "cli.png").string()});
  // Rendering must end with exit code 2 and a message that names the instruction and, after "at
  // 0x", where it ran.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("ran 'cli', an instruction a user-mode process may not run, at 0x"), std::string::npos)
      << run.err;
}

TEST(Misbehaving, ClickListsTheVariablesReadUpToItsCapAndCountsTheRest) {
  const ProgramRun run = run_gaugebench({"click", fixture_file("fixture_handler_calls.dll").string(), "0", "0"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::size_t listed = 0;
  // Each search starts one past the last match, so every listed line for variable 7 is counted
  // once.
  for (std::size_t at = run.out.find("\n  7 (0x7)"); at != std::string::npos;
       at = run.out.find("\n  7 (0x7)", at + 1)) {
    ++listed;
  }
  // The handler's 500 reads of variable 7 are listed up to the cap, with the rest summed on one
  // line. With a cap of 100, 100 lines are listed, then "... and 400 more".
  EXPECT_EQ(listed, bench::kListedEntries);
  EXPECT_NE(run.out.find("... and " + std::to_string(500 - bench::kListedEntries) + " more"),
            std::string::npos);
}

TEST(Misbehaving, InspectListsSetUpsCallsUpToItsCapAndSaysHowManyItLeftOut) {
  const ProgramRun run = run_gaugebench({"inspect", "--json", fixture_file("fixture_setup_calls.dll").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json setup = nlohmann::json::parse(run.out)["setup"];
  ASSERT_EQ(setup["calls"].size(), bench::kListedEntries);
  // The calls made are those listed plus the "truncated" count: set-up's own call plus the 500
  // preparations.
  const std::size_t made = setup["calls"].size() + setup["truncated"].get<std::size_t>();
  EXPECT_GT(made, 500u);  // the frame's own set-up, then the 500 preparations
  EXPECT_EQ(setup["prepared_variables"].size(), bench::kListedEntries);
  // Prepared variables number exactly 500, so the count left out is 500 minus the cap.
  EXPECT_EQ(setup["prepared_variables_truncated"], 500 - bench::kListedEntries);

  const ProgramRun text = run_gaugebench({"inspect", fixture_file("fixture_setup_calls.dll").string()});
  // The text form states the same total left out, counted from the calls made.
  EXPECT_NE(text.out.find("... and " + std::to_string(made - bench::kListedEntries) + " more calls"),
            std::string::npos);
}

TEST(Misbehaving, ValidateListsOneIdAtItsCapOfPlacesAndSaysHowManyItLeftOut) {
  bench::validation::Context ctx(
      std::make_shared<const bench::PeImage>(bench::PeImage::load(fixture_file("fixture_flaw_sound.dll"))),
      bench::Machine::period());
  // Seven places beyond the cap, each reported twice.
  const std::size_t places = bench::kListedEntries + 7;
  for (std::size_t i = 0; i < places; ++i) {
    ctx.report("call.endless", "function " + std::to_string(i), "the call did not return");
    ctx.report("call.endless", "function " + std::to_string(i), "the call did not return");
  }
  // Findings stop at the cap. A place's two identical reports merge into one finding of count 2,
  // and each of the 7 places beyond the cap adds 2 to left_out, giving 14.
  ASSERT_EQ(ctx.result.findings.size(), bench::kListedEntries);
  EXPECT_EQ(ctx.result.findings.front().count, 2);
  EXPECT_EQ(ctx.result.left_out, 14u);  // each place beyond the cap, both times
  // The same 14 must appear as "truncated" in the JSON and as "... and 14 more findings" in the
  // text.
  const nlohmann::json json = bench::validation_json({ctx.result});
  EXPECT_EQ(json["modules"][0]["truncated"], 14);
  std::ostringstream text;
  bench::print_validation(text, {ctx.result});
  EXPECT_NE(text.str().find("... and 14 more findings"), std::string::npos);
}

}  // namespace
