// The live panel's gauges in worker processes of their own: a gauge whose module makes the emulator
// itself fail is marked failed, at start or later, and the rest of the panel runs on; a job run in a
// worker comes back exactly as it would have been run here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "live_panel.h"

namespace serve {
namespace GAUGE_UNITY_ID {

using nlohmann::json;
using testing::HasSubstr;

// Both folders come from build-time macros; the first two tests copy one module from each into a
// scratch folder, so the panel opened there holds just those two gauges.
const std::filesystem::path kFixtures = GAUGE_FIXTURE_DIR;
const std::filesystem::path kDist = GAUGE_DIST_DIR;

// A scratch folder, removed with everything in it when the test ends.
struct Scratch {
  Scratch() : path(testing_support::scratch_folder()) {}
  ~Scratch() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Looks a gauge up by its module's file name, in the panel's own order. On a miss it records a
// non-fatal failure and returns 0, so the test goes on, but with whatever gauge comes first.
std::size_t gauge_named(const LivePanel& panel, const std::string& file) {
  for (std::size_t i = 0; i < panel.gauges().size(); ++i) {
    if (panel.gauges()[i].module.file == file) return i;
  }
  ADD_FAILURE() << "no gauge " << file;
  return 0;
}

// The panel hands out a job and the caller runs it, then gives the result back through placed().
// An empty job means the gauge is not placed, as for a failed gauge. The ASSERT returns only from
// this helper, so the calling test carries on.
void place(LivePanel& panel, std::size_t gauge) {
  const std::function<Placement()> job = panel.placement_job(gauge);
  ASSERT_TRUE(job) << "the gauge is not placed";
  panel.placed(gauge, job());
}

TEST(IsolatedGauge, FailingInAPointerJobFailsOnlyThatGauge) {
  Scratch scratch;
  std::filesystem::copy_file(kFixtures / "fixture_emulator_abort.dll", scratch.path / "fixture_emulator_abort.dll");
  std::filesystem::copy_file(kDist / "tovel_orvik_fuel.dll", scratch.path / "tovel_orvik_fuel.dll");
  const std::unique_ptr<LivePanel> panel = LivePanel::open(scratch.path);
  const std::size_t fatal = gauge_named(*panel, "fixture_emulator_abort.dll");
  const std::size_t fuel = gauge_named(*panel, "tovel_orvik_fuel.dll");
  // A finding already set here would mean the gauge failed before the pointer action; the message
  // is only streamed when that is so.
  ASSERT_FALSE(panel->gauges()[fatal].finding) << panel->gauges()[fatal].finding->message;
  // The worker's pid is kept now so that, once the gauge has failed, the test can check the
  // process is gone; a pid unlike the test's own shows the gauge runs elsewhere.
  ASSERT_TRUE(panel->gauges()[fatal].worker);
  const pid_t worker = panel->gauges()[fatal].worker->pid();
  EXPECT_NE(worker, getpid());

  // The module's mouse handler makes the emulator abort, in the gauge's worker.
  const PointerAction press = panel->begin_pointer(
      "client", parse_pointer_request({{"gauge", "fixture_emulator_abort.dll"}, {"x", 1}, {"y", 1}, {"action", "down"}},
                                      panel->panel()));
  // The pointer action is split the same way as placement: begin_pointer gives a job, running it
  // calls the module, and finish_pointer records what came back, here the abort.
  ASSERT_TRUE(press.job);
  panel->finish_pointer(press, press.job());
  const std::optional<bench::Finding>& finding = panel->gauges()[fatal].finding;
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->id, "call.emulator-failed");
  EXPECT_EQ(finding->where, "mouse handler");
  EXPECT_THAT(finding->message, HasSubstr("the module made the emulator itself fail (SIGABRT) on the code at "
                                          "0x10004000 (.smc)"));
  EXPECT_FALSE(panel->placement_job(fatal)) << "a failed gauge is not called again";
  // Signal 0 only asks whether the pid exists. errno is cleared first so ESRCH is known to come
  // from this call. A child that has died but has not been waited for still answers kill, so ESRCH
  // shows it was reaped.
  errno = 0;
  EXPECT_EQ(kill(worker, 0), -1) << "the dead worker was reaped";
  EXPECT_EQ(errno, ESRCH);

  // The rest of the panel runs on.
  const double before = panel->gauges()[fuel].placed.at(1).angle;
  panel->set_variable(parse_variable_request({{"token", 304}, {"value", 10}}, panel->panel()));
  place(*panel, fuel);
  EXPECT_FALSE(panel->gauges()[fuel].finding);
  EXPECT_NE(panel->gauges()[fuel].placed.at(1).angle, before);
}

TEST(IsolatedGauge, FailingWhileStartingFailsOnlyThatGauge) {
  Scratch scratch;
  std::filesystem::copy_file(kFixtures / "fixture_emulator_abort.dll", scratch.path / "fixture_emulator_abort.dll");
  std::filesystem::copy_file(kDist / "tovel_orvik_fuel.dll", scratch.path / "tovel_orvik_fuel.dll");
  // Variable 7 above 1000 from the start: the module's first value callback makes the emulator abort.
  const json file = {{"modules",
                      {{{"file", "fixture_emulator_abort.dll"}, {"x", 0}, {"y", 0}, {"scale", 1}},
                       {{"file", "tovel_orvik_fuel.dll"}, {"x", 100}, {"y", 0}, {"scale", 1}}}},
                     {"variables",
                      {{{"token", 7}, {"name", "trigger"}, {"unit", ""}, {"min", 0}, {"max", 5000}, {"start", 2000}},
                       {{"token", 304}, {"name", "centre tank"}, {"unit", ""}, {"min", 0}, {"max", 30}, {"start", 20}}}},
                     {"events", json::array()},
                     {"engine", false}};
  // The temporary stream is flushed and closed at the end of this statement, before open reads the
  // file.
  std::ofstream(scratch.path / "panel.json") << file.dump();
  // Opening runs each gauge's first value callbacks, so the fixture's abort, set off by variable 7
  // starting at 2000, happens inside open.
  const std::unique_ptr<LivePanel> panel = LivePanel::open(scratch.path / "panel.json");
  const LiveGauge& fatal = panel->gauges()[gauge_named(*panel, "fixture_emulator_abort.dll")];
  ASSERT_TRUE(fatal.finding);
  EXPECT_EQ(fatal.finding->id, "call.emulator-failed");
  EXPECT_EQ(fatal.finding->where, "value callbacks");
  EXPECT_THAT(fatal.finding->message, HasSubstr("(SIGABRT) on the code at 0x10004000 (.smc)"));
  // A gauge that failed while starting keeps no worker, while its neighbour keeps its own and was
  // placed during open.
  EXPECT_FALSE(fatal.worker);
  const LiveGauge& fuel = panel->gauges()[gauge_named(*panel, "tovel_orvik_fuel.dll")];
  EXPECT_FALSE(fuel.finding);
  EXPECT_TRUE(fuel.worker);
  EXPECT_FALSE(fuel.placed.empty());
}

// Every field of every element must match exactly, angles included, so a worker must return the
// very same doubles. The size is asserted first so that the loop's indexing stays in range.
void expect_same(const std::vector<bench::DrawnElement>& worker, const std::vector<bench::DrawnElement>& here) {
  ASSERT_EQ(worker.size(), here.size());
  for (std::size_t i = 0; i < here.size(); ++i) {
    SCOPED_TRACE("element " + std::to_string(i));
    EXPECT_EQ(worker[i].index, here[i].index);
    EXPECT_EQ(worker[i].kind, here[i].kind);
    EXPECT_EQ(worker[i].bitmap, here[i].bitmap);
    EXPECT_EQ(worker[i].value, here[i].value);
    EXPECT_EQ(worker[i].x_value, here[i].x_value);
    EXPECT_EQ(worker[i].angle, here[i].angle);
    EXPECT_EQ(worker[i].left, here[i].left);
    EXPECT_EQ(worker[i].top, here[i].top);
    EXPECT_EQ(worker[i].drawn, here[i].drawn);
    EXPECT_EQ(worker[i].note, here[i].note);
    EXPECT_EQ(worker[i].problem, here[i].problem);
  }
}

// Our panel, once isolated and once run here: every placement and pointer action comes back alike.
TEST(IsolatedGauge, JobsInTheWorkerComeBackAsJobsRunHere) {
  // One panel is opened so that its gauges run in workers; the other is built straight from the
  // same file and runs them in this process, as the worker checks below assert.
  const std::unique_ptr<LivePanel> isolated = LivePanel::open(kDist / "panel.json");
  LivePanel here(read_panel_file(kDist / "panel.json"));
  // Both panels get the same three variable values, so their inputs match before anything is
  // placed.
  for (LivePanel* panel : {isolated.get(), &here}) {
    panel->set_variable(parse_variable_request({{"token", 303}, {"value", 13.5}}, panel->panel()));
    panel->set_variable(parse_variable_request({{"token", 144}, {"value", 9000}}, panel->panel()));
    panel->set_variable(parse_variable_request({{"token", 136}, {"value", 2200}}, panel->panel()));
  }
  // The same index is used in both panels, which relies on both listing the gauges in the file's
  // order.
  for (std::size_t i = 0; i < here.gauges().size(); ++i) {
    SCOPED_TRACE(here.gauges()[i].module.file);
    ASSERT_TRUE(isolated->gauges()[i].worker);
    ASSERT_FALSE(here.gauges()[i].worker);
    place(*isolated, i);
    place(here, i);
    expect_same(isolated->gauges()[i].placed, here.gauges()[i].placed);
  }
  // A click on the right of the magneto key, and a press on the throttle's lever: the same events,
  // the same area, the same placement after.
  for (const auto& [file, x, y] : {std::tuple{"tovel_orvik_mag.dll", 70, 80}, std::tuple{"TOVEL_throttle.single_prop.gau", 20, 120}}) {
    SCOPED_TRACE(file);
    // answers[0] comes from the isolated panel and answers[1] from the one here, in the order of
    // the loop below.
    json answers[2];
    int n = 0;
    for (LivePanel* panel : {isolated.get(), &here}) {
      const PointerAction press = panel->begin_pointer(
          "client", parse_pointer_request({{"gauge", file}, {"x", x}, {"y", y}, {"action", "down"}}, panel->panel()));
      ASSERT_TRUE(press.job);
      answers[n] = panel->finish_pointer(press, press.job());
      // The sequence numbers, causes and times are dropped from the answer and from each event.
      // Only the rest is compared.
      answers[n].erase("seq");
      for (json& event : answers[n]["events"]) {
        event.erase("seq");
        event.erase("cause");
        event.erase("time");
      }
      ++n;
    }
    // Requiring events keeps the test from passing on two empty answers.
    EXPECT_FALSE(answers[1]["events"].empty()) << answers[1].dump();
    EXPECT_EQ(answers[0], answers[1]);
    const std::size_t gauge = gauge_named(here, file);
    expect_same(isolated->gauges()[gauge].placed, here.gauges()[gauge].placed);
  }
}

}  // namespace GAUGE_UNITY_ID
}  // namespace serve
