// The magneto/starter switch played as the host plays it: host variables set in the store, clicks
// on the face plate, and the key's frame value asked for; each step with the events it sends and
// each frame value with the position it shows.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <sstream>

#include "../gauges/mag/mag_layout.h"
#include "exact_double.h"
#include "mag_table.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

using bench::ServiceCall;
using layout::mag::kKnobArea;
using layout::mag::kKnobSplitColumn;
using layout::mag::kStartArea;

// Key positions, which are also the frame numbers: value i shows frame i (bitmap 300 + 3 i).
constexpr double kAuf = 0.0;
constexpr double kR = 1.0;
constexpr double kL = 2.0;
constexpr double kBeide = 3.0;
constexpr double kBeyond = 4.0;  // drawn like BEIDE

// The event a knob click sends for the key's new position, when the host owns the key.
constexpr std::uint32_t kToAuf = 0x101E7;
constexpr std::uint32_t kToR = 0x101E8;
constexpr std::uint32_t kToL = 0x101E9;
constexpr std::uint32_t kToBeide = 0x101EA;
constexpr std::uint32_t kToBeyond = 0x101EB;
// This has the same value as kToBeyond, so an event list cannot tell a starter press from a move
// to beyond BEIDE; only the step that sent it can.
constexpr std::uint32_t kStart = 0x101EB;

// Variable 136 hands the key to the host only when it is strictly above 1000. The scenarios show
// that 1000 itself, NaN and minus infinity leave the key to the module, while the next double
// above 1000 and plus infinity hand it over.
constexpr double kOwnedByHost = 2000.0;
constexpr double kOwnedByModule = 0.0;
// A host position outside 0 to 4, which the frame callback ignores, so a host-owned key is moved
// by clicks alone.
constexpr std::int32_t kNoHostPosition = 9;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Service positions as they appear in ServiceCall::position.
constexpr std::uint32_t kReadVariable = 40;
constexpr std::uint32_t kSendEvent = 36;
constexpr std::uint32_t kPrepareVariable = 38;

// A point of the face plate, in background pixels.
using FacePoint = layout::Point;
// These points lie inside the left knob area at 12,60 and the right one at 56,60, both 43 by 40.
constexpr FacePoint kLeftKnob{30, 80};
constexpr FacePoint kRightKnob{80, 80};
constexpr FacePoint kStartButton = testing_support::kMagStarterButton;

using testing_support::bits;

// ---- Steps ---------------------------------------------------------------------------------

enum class Action { kSet136, kSet132, kSet132Double, kClick, kFrame, kReload };

// One host action. value serves kSet136, kSet132Double and kFrame; number and upper serve kSet132;
// point and where serve kClick. events is checked after every action, so non-click steps expect no
// events by default.
struct Step {
  Action action;
  double value = 0.0;  // the value set, or the frame value expected
  std::int32_t number = 0;
  std::uint32_t upper = 0;
  FacePoint point{};
  // Used only in the trace text.
  const char* where = "";
  std::vector<std::uint32_t> events = {};  // what the step sends
};

Step host_136(double value) { return {.action = Action::kSet136, .value = value}; }
// Variable 132 as the host delivers it: an i32 in the first four bytes, `upper` in the other four.
Step host_132(std::int32_t number, std::uint32_t upper = 0) {
  return {.action = Action::kSet132, .number = number, .upper = upper};
}
// Writes all eight bytes as one double, in contrast to host_132's separate i32 and upper word.
Step host_132_as_double(double value) { return {.action = Action::kSet132Double, .value = value}; }
Step left_knob(std::vector<std::uint32_t> events = {}) {
  return {.action = Action::kClick, .point = kLeftKnob, .where = "left knob", .events = std::move(events)};
}
Step right_knob(std::vector<std::uint32_t> events = {}) {
  return {.action = Action::kClick, .point = kRightKnob, .where = "right knob", .events = std::move(events)};
}
Step starter(std::vector<std::uint32_t> events = {}) {
  return {.action = Action::kClick, .point = kStartButton, .where = "starter", .events = std::move(events)};
}
// The frame value is later compared bit for bit with position.
Step shows(double position) { return {.action = Action::kFrame, .value = position}; }
Step teardown_and_setup() { return {.action = Action::kReload}; }

// Builds the text of each step's SCOPED_TRACE. The hex flag stays set on the stream, but nothing
// is written after the upper word.
std::string describe(const Step& step) {
  std::ostringstream text;
  switch (step.action) {
    case Action::kSet136:
      text << "host sets 136 to " << step.value;
      break;
    case Action::kSet132:
      text << "host sets 132 to " << step.number << " (upper word " << std::hex << step.upper << ")";
      break;
    case Action::kSet132Double:
      text << "host sets 132 to the double " << step.value;
      break;
    case Action::kClick:
      text << "click on the " << step.where;
      break;
    case Action::kFrame:
      text << "frame value, expecting " << step.value;
      break;
    case Action::kReload:
      text << "tear-down and set-up";
      break;
  }
  return text.str();
}

// The name becomes the test's name through the generator below, so it must be a valid identifier
// and unique among the scenarios.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Lets gtest print a failing parameter by its name.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Each test loads the module, runs set-up with the default argument, and records the key element
// and both prepared variable records before its body runs.
class MagSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host->setup();
    // The key is the second element of the chain, after the face.
    key = host->elements().at(1);
    // This must follow set-up, because prepared() scans set-up's log. The first prepare call is
    // for variable 136 and the second for 132.
    var_136 = prepared(0);
    var_132 = prepared(1);
  }

  // Collects the first argument of each prepare-variable call in log order. at() throws if fewer
  // than i + 1 were logged, and the log holds them only until a clear_log.
  std::uint32_t prepared(std::size_t i) const {
    std::vector<std::uint32_t> vars;
    for (const ServiceCall& call : host->service_calls()) {
      if (call.position == kPrepareVariable) vars.push_back(call.arguments.at(0));
    }
    return vars.at(i);
  }

  // Asks the host for the key element's value, which runs the module's callback; that callback
  // reads 136 and 132 before it answers.
  double frame_value() { return host->element_value(key); }

  void play(const Step& step) {
    switch (step.action) {
      case Action::kSet136:
        host->set_variable(136, step.value);
        break;
      case Action::kSet132:
        host->set_variable_i32(132, step.number, step.upper);
        break;
      case Action::kSet132Double:
        host->set_variable(132, step.value);
        break;
      case Action::kClick:
        // A handler that was hit returns 0; std::nullopt would mean the point missed every mouse
        // area.
        EXPECT_EQ(host->click(step.point.x, step.point.y), std::optional<std::uint32_t>(0));
        break;
      case Action::kFrame: {
        const double value = frame_value();
        // Compares bits rather than values, so -0.0 against 0.0, or any NaN, would fail.
        EXPECT_EQ(bits(value), bits(step.value)) << "shows " << value;
        break;
      }
      // Set-up runs again with the default argument; the scenarios show that the key position is
      // kept across it.
      case Action::kReload:
        host->teardown();
        host->setup();
        break;
    }
  }

  std::unique_ptr<bench::Host> host = testing_support::load_dist("tovel_orvik_mag.dll");
  std::uint32_t key = 0;
  std::uint32_t var_136 = 0;
  std::uint32_t var_132 = 0;
};

// ---- Scenarios -----------------------------------------------------------------------------

class MagScenario : public MagSwitchTest, public ::testing::WithParamInterface<Scenario> {};

// Each step runs on a cleared log, so only its own events count. Every event must carry parameter
// 0, and the ids must match the step's list in order, so frame and set steps fail if they send
// anything.
TEST_P(MagScenario, PlaysOut) {
  const std::vector<Step>& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ": " << describe(steps[i]));
    host->clear_log();
    play(steps[i]);
    std::vector<std::uint32_t> sent;
    for (const bench::Event& event : host->events()) {
      sent.push_back(event.id);
      EXPECT_EQ(event.parameter, 0u);
    }
    EXPECT_EQ(sent, steps[i].events);
  }
}

// The scenarios pin these rules. Positions run 0 to 4, and knob clicks stop at both ends. While
// the host owns the key, each click still moves it and sends an event naming its new position,
// even at an end. Each frame takes 132's low four bytes as the position when they hold 0 to 4 and
// otherwise keeps the key. While the module owns the key, clicks send nothing, and the starter
// sends kStart only at BEIDE or beyond. Ownership is read afresh at each callback.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, MagScenario,
    ::testing::Values(
        Scenario{"fresh_load_shows_auf", {host_136(kOwnedByModule), shows(kAuf)}},
        Scenario{"136_never_given_leaves_the_key_to_the_module", {host_132(3), shows(kAuf), right_knob(), shows(kR)}},
        Scenario{"four_right_clicks_walk_to_beyond_beide_without_events",
                 {host_136(kOwnedByModule), right_knob(), shows(kR), right_knob(), shows(kL), right_knob(),
                  shows(kBeide), right_knob(), shows(kBeyond)}},
        Scenario{"right_click_at_the_last_position_stays_there",
                 {right_knob(), right_knob(), right_knob(), right_knob(), right_knob(), shows(kBeyond), right_knob(),
                  shows(kBeyond)}},
        Scenario{"left_clicks_walk_back",
                 {right_knob(), right_knob(), right_knob(), left_knob(), shows(kL), left_knob(), shows(kR), left_knob(),
                  shows(kAuf)}},
        Scenario{"left_click_at_auf_stays_at_auf", {left_knob(), shows(kAuf), left_knob(), shows(kAuf)}},
        Scenario{
            "host_owned_left_click_at_auf_sends_auf_again",
            {host_136(kOwnedByHost), host_132(0), shows(kAuf), left_knob({kToAuf}), left_knob({kToAuf}), shows(kAuf)}},
        Scenario{"host_owned_right_click_at_the_last_position_sends_it_again",
                 {host_136(kOwnedByHost), host_132(4), shows(kBeyond), right_knob({kToBeyond}), right_knob({kToBeyond}),
                  shows(kBeyond)}},
        Scenario{"host_owned_clicks_send_the_new_position",
                 {host_136(kOwnedByHost), host_132(kNoHostPosition), right_knob({kToR}), right_knob({kToL}),
                  right_knob({kToBeide}), right_knob({kToBeyond}), left_knob({kToBeide}), left_knob({kToL})}},
        Scenario{"threshold_of_exactly_1000_leaves_the_key_to_the_module",
                 {host_136(1000.0), host_132(3), shows(kAuf), right_knob(), shows(kR), right_knob(), right_knob(),
                  shows(kBeide), starter({kStart})}},
        Scenario{"just_above_1000_hands_the_key_to_the_host",
                 {host_136(std::nextafter(1000.0, kInf)), host_132(3), shows(kBeide), right_knob({kToBeyond}),
                  starter(), shows(kBeide)}},
        Scenario{"starter_below_the_threshold_starts_only_beyond_l",
                 {host_136(999.0), starter(), right_knob(), starter(), right_knob(), starter(), right_knob(),
                  starter({kStart}), right_knob(), starter({kStart}), starter({kStart}), shows(kBeyond)}},
        Scenario{
            "starter_above_the_threshold_never_starts",
            {right_knob(), right_knob(), right_knob(), right_knob(), host_136(kOwnedByHost), host_132(kNoHostPosition),
             starter(), host_132(3), shows(kBeide), starter(), host_132(4), shows(kBeyond), starter()}},
        Scenario{"host_position_5_keeps_the_key_where_it_is",
                 {host_136(kOwnedByHost), host_132(2), shows(kL), host_132(5), shows(kL)}},
        Scenario{"host_position_minus_1_keeps_the_key_where_it_is",
                 {host_136(kOwnedByHost), host_132(3), shows(kBeide), host_132(-1), shows(kBeide)}},
        Scenario{"host_positions_at_the_i32_extremes_keep_the_key",
                 {host_136(kOwnedByHost), host_132(1), shows(kR), host_132(std::numeric_limits<std::int32_t>::min()),
                  shows(kR), host_132(std::numeric_limits<std::int32_t>::max()), shows(kR)}},
        Scenario{"host_position_ignores_the_upper_four_bytes",
                 {host_136(kOwnedByHost), host_132(1, 0xFFFFFFFF), shows(kR), host_132(3, 0x7FF80000), shows(kBeide),
                  host_132(0, 0x40100000), shows(kAuf), host_132(4, 0x80000000), shows(kBeyond)}},
        // 2.0 as a double has four zero bytes first: position 0, not 2.
        Scenario{"host_position_is_never_read_as_a_double",
                 {host_136(kOwnedByHost), host_132(2), shows(kL), host_132_as_double(2.0), shows(kAuf)}},
        Scenario{"host_ignored_below_the_threshold_whatever_132_holds",
                 {host_136(kOwnedByModule), host_132(4), shows(kAuf), host_132(-1), shows(kAuf)}},
        Scenario{"host_overwrites_a_click_at_the_next_frame",
                 {host_136(kOwnedByHost), host_132(1), shows(kR), right_knob({kToL}), shows(kR)}},
        Scenario{"host_moves_the_key_from_beyond_beide_to_l",
                 {right_knob(), right_knob(), right_knob(), right_knob(), shows(kBeyond), host_136(kOwnedByHost),
                  host_132(2), shows(kL)}},
        Scenario{"host_owned_clicks_still_move_the_key",
                 {host_136(kOwnedByHost), host_132(kNoHostPosition), right_knob({kToR}), right_knob({kToL}),
                  host_136(kOwnedByModule), shows(kL), right_knob(), shows(kBeide)}},
        Scenario{"owner_is_decided_afresh_at_every_callback",
                 {host_136(kOwnedByHost), host_132(kNoHostPosition), right_knob({kToR}), host_136(500.0), right_knob(),
                  host_136(kOwnedByHost), left_knob({kToR}), host_136(500.0), starter(), right_knob(), right_knob(),
                  starter({kStart})}},
        Scenario{"position_survives_teardown_and_setup",
                 {right_knob(), right_knob(), right_knob(), teardown_and_setup(), shows(kBeide), starter({kStart}),
                  teardown_and_setup(), left_knob(), shows(kL)}},
        Scenario{"nan_in_136_leaves_the_key_to_the_module",
                 {host_136(kNaN), host_132(3), shows(kAuf), right_knob(), right_knob(), right_knob(), starter({kStart}),
                  shows(kBeide)}},
        Scenario{"infinity_in_136_hands_the_key_to_the_host",
                 {host_136(kInf), host_132(4), shows(kBeyond), left_knob({kToBeide}), starter()}},
        Scenario{"negative_infinity_in_136_leaves_the_key_to_the_module",
                 {host_136(-kInf), host_132(4), shows(kAuf), right_knob(), shows(kR)}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Which variables each callback reads ---------------------------------------------------

struct Regime {
  // Label for the test name, and the value written to 136 before each check.
  const char* name;
  double value_136;
};

void PrintTo(const Regime& r, std::ostream* os) { *os << r.name; }

// These cover below, exactly at and above the threshold, plus NaN, which compares false against
// it.
const auto kRegimes = ::testing::Values(Regime{"module_owns", 0.0}, Regime{"at_threshold", 1000.0},
                                        Regime{"host_owns", kOwnedByHost}, Regime{"nan", kNaN});

class MagReads : public MagSwitchTest, public ::testing::WithParamInterface<Regime> {};

// Whoever owns the key, the frame callback reads 136 then 132 and nothing else, so 132 is read
// even when its value is then ignored.
TEST_P(MagReads, FrameValueReads136Then132AndNothingElse) {
  host->set_variable(136, GetParam().value_136);
  host->set_variable_i32(132, 2);
  host->clear_log();
  frame_value();
  EXPECT_EQ(host->service_calls(), (std::vector<ServiceCall>{{kReadVariable, {var_136}}, {kReadVariable, {var_132}}}));
}

// Every click reads 136 before anything else, then makes at most one further call, and that call
// must be an event send; each regime repeats this for both knobs and the starter.
TEST_P(MagReads, KnobsAndStarterRead136OnlyAndFirst) {
  host->set_variable(136, GetParam().value_136);
  host->set_variable_i32(132, 2);
  host->click(kRightKnob.x, kRightKnob.y);  // away from AUF, so that every handler has something to send
  for (const FacePoint& point : {kLeftKnob, kRightKnob, kStartButton, kRightKnob, kRightKnob, kStartButton}) {
    SCOPED_TRACE(::testing::Message() << "click at " << point.x << ", " << point.y);
    host->clear_log();
    host->click(point.x, point.y);
    const std::vector<ServiceCall>& calls = host->service_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), (ServiceCall{kReadVariable, {var_136}}));
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].position, kSendEvent);
    EXPECT_LE(calls.size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Regimes, MagReads, kRegimes, [](const auto& info) { return std::string(info.param.name); });

// Writes 3.0 into the value field of the key's embedded variable record, yet the frame still shows
// AUF. Once the host owns the key with 132 at 1, the frame shows R despite the raw 3 left in the
// record. So neither reading comes from that record.
TEST_F(MagSwitchTest, FrameValueIgnoresTheKeysOwnRecord) {
  const std::uint32_t own_value = key + offsetof(gauge::FrameImage, var) + offsetof(gauge::HostVar, value);
  host->emulator().write<double>(own_value, 3.0);
  EXPECT_EQ(bits(frame_value()), bits(kAuf));
  host->emulator().write<std::uint64_t>(own_value, 3);
  host->set_variable(136, kOwnedByHost);
  host->set_variable_i32(132, 1);
  EXPECT_EQ(bits(frame_value()), bits(kR));
}

// ---- Where clicks land ---------------------------------------------------------------------

enum class Handler { kNone, kLeftKnob, kRightKnob, kStarter };

// A probe point and the handler it should reach, if any.
struct Hit {
  const char* name;
  FacePoint point;
  Handler reached;
};

void PrintTo(const Hit& h, std::ostream* os) { *os << h.name; }

class MagHits : public MagSwitchTest, public ::testing::WithParamInterface<Hit> {};

// With the host owning the key at L, each handler gives itself away: the left knob sends R, the
// right knob BEIDE, and the starter reads variable 136 and sends nothing.
TEST_P(MagHits, ReachesItsHandler) {
  const Hit& hit = GetParam();
  host->set_variable(136, kOwnedByHost);
  host->set_variable_i32(132, 2);
  // Fetching the frame pulls position 2 from 132 into the key, which is what gives each knob its
  // distinct event.
  ASSERT_EQ(frame_value(), kL);
  host->clear_log();
  const std::optional<std::uint32_t> result = host->click(hit.point.x, hit.point.y);
  std::vector<std::uint32_t> sent;
  for (const bench::Event& event : host->events()) sent.push_back(event.id);
  switch (hit.reached) {
    case Handler::kNone:
      // A miss returns no value and makes no service call at all, not even a read of 136.
      EXPECT_EQ(result, std::nullopt);
      EXPECT_TRUE(host->service_calls().empty());
      break;
    case Handler::kLeftKnob:
      EXPECT_EQ(result, std::optional<std::uint32_t>(0));
      EXPECT_EQ(sent, std::vector<std::uint32_t>{kToR});
      break;
    case Handler::kRightKnob:
      EXPECT_EQ(result, std::optional<std::uint32_t>(0));
      EXPECT_EQ(sent, std::vector<std::uint32_t>{kToBeide});
      break;
    case Handler::kStarter:
      EXPECT_EQ(result, std::optional<std::uint32_t>(0));
      // The starter reads 136 and, with the host owning the key, stops there.
      EXPECT_EQ(host->service_calls(), (std::vector<ServiceCall>{{kReadVariable, {var_136}}}));
      break;
  }
  // Only the knobs may send anything.
  if (hit.reached != Handler::kLeftKnob && hit.reached != Handler::kRightKnob) {
    EXPECT_TRUE(sent.empty());
  }
}

// Probes each area's corners and the pixels just outside it. By these expectations, right() and
// bottom() name pixels inside an area, while kKnobSplitColumn belongs to neither knob.
INSTANTIATE_TEST_SUITE_P(
    Points, MagHits,
    ::testing::Values(
        Hit{"left_knob_top_left_corner", {kKnobArea.x, kKnobArea.y}, Handler::kLeftKnob},
        Hit{"left_knob_bottom_right_corner", {kKnobSplitColumn - 1, kKnobArea.bottom()}, Handler::kLeftKnob},
        Hit{"right_knob_top_left_corner", {kKnobSplitColumn + 1, kKnobArea.y}, Handler::kRightKnob},
        Hit{"right_knob_bottom_right_corner", {kKnobArea.right(), kKnobArea.bottom()}, Handler::kRightKnob},
        Hit{"split_column_between_the_knobs", {kKnobSplitColumn, 80}, Handler::kNone},
        Hit{"split_column_top", {kKnobSplitColumn, kKnobArea.y}, Handler::kNone},
        Hit{"left_of_the_dial", {kKnobArea.x - 1, 80}, Handler::kNone},
        Hit{"right_of_the_dial", {kKnobArea.right() + 1, 80}, Handler::kNone},
        Hit{"upper_half_of_the_dial", {30, kKnobArea.y - 1}, Handler::kNone}, Hit{"key_grip", {56, 43}, Handler::kNone},
        Hit{"below_the_dial", {80, kKnobArea.bottom() + 1}, Handler::kNone},
        Hit{"starter_top_left_corner", {kStartArea.x, kStartArea.y}, Handler::kStarter},
        Hit{"starter_bottom_right_corner", {kStartArea.right(), kStartArea.bottom()}, Handler::kStarter},
        Hit{"starter_button_middle", kStartButton, Handler::kStarter},
        Hit{"left_of_the_starter", {kStartArea.x - 1, kStartButton.y}, Handler::kNone},
        Hit{"right_of_the_starter", {kStartArea.right() + 1, kStartButton.y}, Handler::kNone},
        Hit{"above_the_starter", {kStartButton.x, kStartArea.y - 1}, Handler::kNone},
        Hit{"below_the_starter", {kStartButton.x, kStartArea.bottom() + 1}, Handler::kNone},
        Hit{"mount_screw", {20, 136}, Handler::kNone}, Hit{"face_plate_corner", {0, 0}, Handler::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// With the module owning the key, points off every area return no value and leave the key at AUF.
TEST_F(MagSwitchTest, ClicksThatReachNoHandlerLeaveTheKeyAlone) {
  host->set_variable(136, kOwnedByModule);
  for (const FacePoint& point : {FacePoint{kKnobSplitColumn, 80}, FacePoint{kKnobSplitColumn, kKnobArea.bottom()},
                                 FacePoint{5, 5}, FacePoint{105, 155}}) {
    EXPECT_EQ(host->click(point.x, point.y), std::nullopt);
  }
  EXPECT_EQ(bits(frame_value()), bits(kAuf));
}

}  // namespace GAUGE_UNITY_ID
