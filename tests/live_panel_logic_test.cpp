// The live panel's logic in this process, without a server: what an update tells of a placement
// (and what it leaves out), values kept within their variables, events with their parameter or a
// fixed value, the slow mark set and cleared and its place in the catalogue, a finding's bytes shown
// escaped, and the event log's cap and what a new page receives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue.h"
#include "event_log.h"
#include "live_panel.h"
#include "module_files.h"
#include "panel_file.h"
#include "slow_mark.h"

namespace serve {
namespace GAUGE_UNITY_ID {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kThrottle = "TOVEL_throttle.single_prop.gau";
constexpr std::uint32_t kThrottleVariable = 128;
constexpr std::uint32_t kKeyVariable = 132;

// Our panel with the engine model off, started here, its first update already taken.
class LivePanelLogic : public testing::Test {
 protected:
  void SetUp() override {
    Panel panel = read_panel_file(testing_support::panel_file());
    panel.engine = false;
    live_ = std::make_unique<LivePanel>(std::move(panel));
    ASSERT_FALSE(live_->take_update()) << "nothing changed since the panel started";
  }
  LivePanel& live() { return *live_; }
  std::size_t gauge(const std::string& file) {
    for (std::size_t i = 0; i < live_->gauges().size(); ++i) {
      if (live_->gauges()[i].module.file == file) return i;
    }
    ADD_FAILURE() << "no gauge " << file;
    return 0;
  }
  // The gauge placed as it stands, changed by `edit`, at `cost`.
  template <typename Edit>
  void place(std::size_t index, Edit edit, std::chrono::steady_clock::duration cost = 100us) {
    Placement placement;
    placement.placed = live_->gauges()[index].placed;
    edit(placement.placed);
    placement.cost = cost;
    live_->placed(index, std::move(placement));
  }
  // Events sent by the throttle's handler as the outcome of a release.
  json send_events(const std::vector<bench::Event>& events) {
    PointerAction action;
    action.client = "test";
    action.gauge = gauge(kThrottle);
    action.action = PointerKind::kUp;
    action.seq = 0;
    PointerOutcome outcome;
    outcome.events = events;
    return live_->finish_pointer(action, std::move(outcome));
  }

 private:
  std::unique_ptr<LivePanel> live_;
};

struct PlacementChange {
  const char* name;
  void (*edit)(bench::DrawnElement&);
  bool told;  // whether the update carries the element
};

void PrintTo(const PlacementChange& c, std::ostream* os) { *os << c.name; }

class LivePanelPlacement : public LivePanelLogic, public testing::WithParamInterface<PlacementChange> {};

// An update carries exactly the elements whose picture changed, each as [element, bitmap, left, top,
// angle, drawn]; a change the page cannot see is left out.
TEST_P(LivePanelPlacement, AnUpdateCarriesTheElementsWhosePlaceChanged) {
  const PlacementChange& change = GetParam();
  const std::size_t fuel = gauge("tovel_orvik_fuel.dll");
  constexpr std::size_t kNeedle = 1;
  ASSERT_GT(live().gauges()[fuel].placed.size(), kNeedle);
  place(fuel, [&](std::vector<bench::DrawnElement>& placed) { change.edit(placed[kNeedle]); });
  const std::optional<json> update = live().take_update();
  if (!change.told) {
    EXPECT_FALSE(update && update->contains("g")) << *update;
    return;
  }
  ASSERT_TRUE(update && update->contains("g")) << "nothing told";
  const json& elements = update->at("g").at(std::to_string(fuel));
  ASSERT_EQ(elements.size(), 1u) << elements;
  const bench::DrawnElement& e = live().gauges()[fuel].placed[kNeedle];
  EXPECT_EQ(elements.at(0), json::array({kNeedle, e.bitmap, e.left, e.top, std::round(e.angle * 1e6) / 1e6,
                                         e.drawn ? 1 : 0}));
  EXPECT_FALSE(live().take_update()) << "told once";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LivePanelPlacement,
    testing::Values(PlacementChange{"nothing", [](bench::DrawnElement&) {}, false},
                    PlacementChange{"value_only", [](bench::DrawnElement& e) { e.value += 1; }, false},
                    PlacementChange{"angle_below_a_millionth", [](bench::DrawnElement& e) { e.angle += 1e-8; }, false},
                    PlacementChange{"angle", [](bench::DrawnElement& e) { e.angle += 0.01; }, true},
                    PlacementChange{"bitmap", [](bench::DrawnElement& e) { e.bitmap += 1; }, true},
                    PlacementChange{"left", [](bench::DrawnElement& e) { e.left += 1; }, true},
                    PlacementChange{"top", [](bench::DrawnElement& e) { e.top -= 1; }, true},
                    PlacementChange{"hidden", [](bench::DrawnElement& e) { e.drawn = !e.drawn; }, true}),
    [](const testing::TestParamInfo<PlacementChange>& info) { return std::string(info.param.name); });

struct EventCase {
  const char* name;
  std::vector<bench::Event> events;
  std::uint32_t token;
  double expected;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class LivePanelEvents : public LivePanelLogic, public testing::WithParamInterface<EventCase> {};

// An event sets its variable to its parameter or to the panel's fixed value, kept within the
// variable's range; each is logged with the action that caused it.
TEST_P(LivePanelEvents, SetTheirVariableWithinItsRange) {
  const EventCase& c = GetParam();
  const json answer = send_events(c.events);
  EXPECT_EQ(live().variable(c.token), c.expected);
  ASSERT_EQ(answer.at("events").size(), c.events.size()) << answer;
  const json log = live().state_json().at("log");
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    const json& sent = answer.at("events").at(i);
    EXPECT_EQ(sent.at("id"), c.events[i].id);
    EXPECT_EQ(sent.at("parameter"), c.events[i].parameter);
    int logged = 0;
    for (const json& entry : log) logged += entry.at("seq") == sent.at("seq") && entry.at("kind") == "event";
    EXPECT_EQ(logged, 1) << sent;
  }
  const std::optional<json> update = live().take_update();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->at("l").size(), c.events.size());
}

INSTANTIATE_TEST_SUITE_P(
    Events, LivePanelEvents,
    testing::Values(EventCase{"parameter", {{0x1011C, 9000}}, kThrottleVariable, 9000},
                    EventCase{"parameter_over_the_range", {{0x1011C, 20000}}, kThrottleVariable, 16383},
                    EventCase{"fixed_value", {{0x101E9, 77}}, kKeyVariable, 2},
                    EventCase{"fixed_value_zero", {{0x101EA, 1}, {0x101E7, 3}}, kKeyVariable, 0},
                    EventCase{"the_last_of_several", {{0x1011C, 100}, {0x1011C, 200}}, kThrottleVariable, 200},
                    EventCase{"unknown_event_sets_nothing", {{0x12345, 9000}}, kThrottleVariable, 4096}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// A value is kept only as its variable takes it: a refused one changes nothing.
TEST_F(LivePanelLogic, ValuesAreKeptWithinTheirVariables) {
  struct Case {
    const char* name;
    json request;
    int status;  // 0: taken
    double kept;
  };
  const std::vector<Case> cases = {
      {"in range", {{"token", 304}, {"value", 12.5}}, 0, 12.5},
      {"over the range", {{"token", 304}, {"value", 30.5}}, 400, 12.5},
      {"under the range", {{"token", 304}, {"value", -1}}, 400, 12.5},
      {"the top", {{"token", 304}, {"value", 30}}, 0, 30},
      {"i32 whole", {{"token", 132}, {"value", 3}}, 0, 3},
      {"i32 not whole", {{"token", 132}, {"value", 2.5}}, 400, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t token = c.request.at("token");
    int status = 0;
    try {
      const json answer = live().set_variable(parse_variable_request(c.request, live().panel()));
      EXPECT_EQ(answer.at("value"), c.kept);
    } catch (const BadRequest& refused) {
      status = refused.status();
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(live().variable(token), c.kept);
  }
  // From the outside world: a value that is not a number leaves the variable as it was.
  live().set_world_variables({{304, std::nan("")}});
  EXPECT_EQ(live().variable(304), 30);
}

// A gauge whose placements stay over the frame budget is marked slow (said once, in the update and
// the log); a lone placement over it is not (a busy machine), one far over it is; placements well
// within the budget clear the mark, placements near it keep it.
TEST_F(LivePanelLogic, TheSlowMarkIsSetAndCleared) {
  const std::size_t fuel = gauge("tovel_orvik_fuel.dll");
  const auto over = kGaugeFrameBudget + 1ms;
  const auto between = kGaugeFrameBudget * 3 / 4;
  const auto within = kGaugeFrameBudget / 4;
  const auto far_over = kGaugeFrameBudget * kSlowAloneTimes + 1ms;
  const auto same = [](std::vector<bench::DrawnElement>&) {};
  std::vector<json> told;  // what the updates said of the fuel gauge's mark, in order
  const auto place_times = [&](std::chrono::steady_clock::duration cost, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) {
      place(fuel, same, cost);
      const std::optional<json> update = live().take_update();
      if (update && update->contains("s")) told.push_back(update->at("s").at(std::to_string(fuel)));
    }
  };

  place_times(between, 1);
  place_times(over, 1);
  EXPECT_FALSE(live().gauges()[fuel].slow) << "one placement over the budget";
  place_times(over, kSlowWindow);
  ASSERT_TRUE(live().gauges()[fuel].slow) << "placements that stay over the budget";
  ASSERT_EQ(told.size(), 1u) << "told once";
  ASSERT_TRUE(told[0].is_object());
  EXPECT_EQ(told[0].at("id"), kSlowFindingId);
  const json log = live().state_json().at("log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().at("id"), kSlowFindingId);

  place_times(between, kSlowWindow);
  EXPECT_TRUE(live().gauges()[fuel].slow) << "placements near the budget keep the mark";
  place_times(within, kSlowWindow);
  EXPECT_FALSE(live().gauges()[fuel].slow);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(told[1].is_null());

  place_times(far_over, 1);
  EXPECT_TRUE(live().gauges()[fuel].slow) << "one placement far over the budget";
}

// The catalogue's live phase holds exactly the finding the panel marks a slow gauge with (shown
// firing above), with the severity the panel gives it.
TEST(LivePanelCatalogue, TheLivePhaseHoldsTheSlowMark) {
  std::set<std::string> live_ids;
  for (const bench::CheckInfo& check : bench::catalogue()) {
    if (check.phase == bench::Phase::kLive) live_ids.insert(std::string(check.id));
  }
  EXPECT_EQ(live_ids, std::set<std::string>{kSlowFindingId});
  EXPECT_EQ(bench::check_info(kSlowFindingId).severity, bench::Severity::kWarn);
}

// A gauge's finding carries the bytes of what failed (here a placement's error); the panel shows
// them escaped as validate escapes them, in the finding, its text line and the log.
struct HostileMessage {
  const char* name;
  std::string message;  // of the error
  std::string shown;    // in the finding
};

void PrintTo(const HostileMessage& c, std::ostream* os) { *os << c.name; }

class LivePanelFindingBytes : public LivePanelLogic, public testing::WithParamInterface<HostileMessage> {};

TEST_P(LivePanelFindingBytes, AreEscapedAsValidateEscapesThem) {
  const HostileMessage& c = GetParam();
  const std::size_t fuel = gauge("tovel_orvik_fuel.dll");
  Placement placement;
  placement.error = std::make_exception_ptr(std::runtime_error(c.message));
  live().placed(fuel, std::move(placement));
  const json expected{{"id", "call.fault"},
                      {"severity", "fail"},
                      {"where", "value callbacks"},
                      {"message", c.shown},
                      {"text", "tovel_orvik_fuel.dll: fail call.fault: value callbacks: " + c.shown}};
  const json state = live().state_json();
  EXPECT_EQ(state.at("gauges").at(fuel).at("finding"), expected);
  const std::optional<json> update = live().take_update();
  ASSERT_TRUE(update && update->contains("f")) << "the finding not told";
  EXPECT_EQ(update->at("f").at(std::to_string(fuel)), expected);
  const json& entry = state.at("log").back();
  EXPECT_EQ(entry.at("kind"), "finding");
  EXPECT_EQ(entry.at("gauge"), "tovel_orvik_fuel.dll");
  EXPECT_EQ(entry.at("id"), "call.fault");
  EXPECT_EQ(entry.at("where"), "value callbacks");
  EXPECT_EQ(entry.at("message"), c.shown);
  // What the page is sent dumps as it is: no byte left for the server to replace.
  EXPECT_EQ(state.dump(), state.dump(-1, ' ', false, json::error_handler_t::replace));
}

INSTANTIATE_TEST_SUITE_P(Messages, LivePanelFindingBytes,
                         testing::Values(HostileMessage{"plain", "the call failed", "the call failed"},
                                         HostileMessage{"terminal_colour", "red \x1b[31mtext", "red \\x1b[31mtext"},
                                         HostileMessage{"bell_and_delete", "ding\x07 and \x7f", "ding\\x07 and \\x7f"},
                                         HostileMessage{"not_utf8", "bad \xff\xfe bytes", "bad \\xff\\xfe bytes"},
                                         HostileMessage{"line_break", "one\ntwo\rthree", "one\\x0atwo\\x0dthree"},
                                         HostileMessage{"right_to_left",
                                                        "a\xe2\x80\xae"
                                                        "b",
                                                        "a\\xe2\\x80\\xaeb"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The log keeps a source's newest entries up to its share; a new page receives the newest of them,
// in order.
TEST_F(LivePanelLogic, TheLogKeepsItsNewestEntriesAndANewPageReceivesTheLatest) {
  const std::size_t kLogEntries = EventLog::share("flightgear");  // what world_note writes
  const std::size_t written = kLogEntries + 904;
  for (std::size_t i = 0; i < written; ++i) live().world_note("note " + std::to_string(i), false);
  const json log = live().state_json().at("log");
  ASSERT_EQ(log.size(), kLogEntries);
  EXPECT_EQ(log.back().at("message"), "note " + std::to_string(written - 1));
  EXPECT_EQ(log.front().at("message"), "note " + std::to_string(written - kLogEntries));
  for (std::size_t i = 1; i < log.size(); ++i) {
    ASSERT_EQ(log[i].at("seq").get<std::uint64_t>(), log[i - 1].at("seq").get<std::uint64_t>() + 1) << i;
  }
  const json hello = live().hello();
  const json& sent = hello.at("l");
  ASSERT_EQ(sent.size(), kHelloLogEntries);
  EXPECT_EQ(sent.back(), log.back());
  EXPECT_EQ(sent.front(), log.at(log.size() - kHelloLogEntries));
  // The next update carries what the last did not: what is still in the log.
  const std::optional<json> update = live().take_update();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->at("l").size(), kLogEntries);
  live().world_note("one more", true);
  const std::optional<json> next = live().take_update();
  ASSERT_TRUE(next);
  ASSERT_EQ(next->at("l").size(), 1u);
  EXPECT_EQ(next->at("l").at(0).at("message"), "one more");
  EXPECT_EQ(next->at("r"), update->at("r").get<std::uint64_t>() + 1);
}

}  // namespace GAUGE_UNITY_ID
}  // namespace serve
