// FlightGear's state as the page shows it, from what the bridge knows, and the notes on a variable
// beyond its bounds: once on leaving, once on return with the worst value, nothing in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "flightgear_status.h"
#include "panel_file.h"

namespace GAUGE_UNITY_ID {

using nlohmann::json;
using serve::BridgeFacts;

// owns records whether the status lists any tokens at all. Only the live state does.
struct StatusCase {
  const char* name;
  BridgeFacts facts;
  std::string state;
  std::string level;
  std::string text;  // after "FlightGear at 127.0.0.1:5400: "
  bool owns;         // the variables are FlightGear's (read-only on the page)
};

TEST(FlightGearStatus, EachStateItsWordsAndColour) {
  // Every case shares one address, one stored error and the owned tokens 136 and 303. Only
  // connection, tries, readiness, values and age vary. An empty age means no value has arrived
  // yet.
  const auto facts = [](bool connected, bool tried, bool ready, bool values, std::optional<long long> age) {
    return BridgeFacts{
        .address = "127.0.0.1:5400",
        .connected = connected,
        .tried = tried,
        .ready = ready,
        .values = values,
        .age = age,
        .error = "cannot connect: Connection refused",
        .owns = {136, 303},
    };
  };
  // Before the first try the state is connecting; after a failed try with no value it is
  // reconnecting. Connected but not ready is loading, even with old values. Ready without values
  // still waits. Ages 0 and 1 are live. The cases show stale going from warn to bad between 2 and
  // 10 seconds while connected, and between 9 and 282 once gone.
  const StatusCase cases[] = {
      {"first try", facts(false, false, false, false, {}), "connecting", "warn", "connecting", false},
      {"failed, no value ever", facts(false, true, false, false, {}), "reconnecting", "warn", "reconnecting", false},
      {"loading", facts(true, true, false, false, {}), "loading", "warn",
       "connected, waiting for FlightGear to load (its scenery and flight model)", false},
      {"loading again, values from before", facts(true, true, false, false, 40), "loading", "warn",
       "connected, waiting for FlightGear to load (its scenery and flight model)", false},
      {"ready, no usable value", facts(true, true, true, false, {}), "loading", "warn",
       "connected, waiting for its first values", false},
      {"live", facts(true, true, true, true, 0), "live", "ok", "live", true},
      {"live, 1 s quiet", facts(true, true, true, true, 1), "live", "ok", "live", true},
      {"silent 2 s", facts(true, true, true, true, 2), "stale", "warn",
       "stale, the last value is 2 s old, FlightGear is silent", false},
      {"silent 10 s", facts(true, true, true, true, 10), "stale", "bad",
       "stale, the last value is 10 s old, FlightGear is silent", false},
      {"gone 0 s", facts(false, true, false, false, 0), "stale", "warn",
       "stale, the last value is 0 s old; reconnecting", false},
      {"gone 9 s", facts(false, true, false, false, 9), "stale", "warn",
       "stale, the last value is 9 s old; reconnecting", false},
      {"gone 282 s", facts(false, true, false, false, 282), "stale", "bad",
       "stale, the last value is 282 s old; reconnecting", false},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    const json status = serve::bridge_status(c.facts);
    EXPECT_EQ(status.at("state"), c.state);
    EXPECT_EQ(status.at("level"), c.level);
    EXPECT_EQ(status.at("text"), "FlightGear at 127.0.0.1:5400: " + c.text);
    EXPECT_EQ(!status.at("owns").empty(), c.owns) << status.at("owns");
    // error is null exactly while connected, so the stored connection failure is shown only while
    // disconnected.
    EXPECT_EQ(status.at("error").is_null(), c.facts.connected) << "the failure is said only while not connected";
  }
}

TEST(FlightGearStatus, ReadOnlyOnlyWhatFlightGearOwnsWhileLive) {
  const serve::PanelVariable fuel{
      .token = 303,
      .name = "fuel, left tank",
      .unit = "US gal",
      .min = 0,
      .max = 20,
      .start = 6,
      .i32 = false,
  };
  const serve::PanelVariable prop{
      .token = 129,
      .name = "propeller",
      .unit = "",
      .min = 0,
      .max = 16383,
      .start = 16383,
      .i32 = false,
  };
  // A minimal status: world_owns reads only state and owns here.
  const json live = {{"state", "live"}, {"owns", {136, 303}}};
  // Only a live status listing the variable's token gives a reason. The propeller's 129 is not
  // listed, a stale status lists nothing, and a null status gives nothing.
  const auto why = serve::world_owns(live, fuel);
  ASSERT_TRUE(why.has_value());
  EXPECT_EQ(*why,
            "variable 303 (fuel, left tank) is FlightGear's while it is live: FlightGear's next value would "
            "replace it; change it in FlightGear");
  EXPECT_FALSE(serve::world_owns(live, prop).has_value());
  EXPECT_FALSE(serve::world_owns(json{{"state", "stale"}, {"owns", json::array()}}, fuel).has_value());
  EXPECT_FALSE(serve::world_owns(nullptr, fuel).has_value());
}

TEST(FlightGearStatus, OutOfBoundsIsNotedOnLeavingAndOnReturnOnly) {
  const serve::PanelVariable rpm{
      .token = 136,
      .name = "engine speed",
      .unit = "rpm",
      .min = 0,
      .max = 3000,
      .start = 0,
      .i32 = false,
  };
  serve::BoundsNotes notes;
  // This stands in for variable_value. A sum above 3000 or not a number gets a problem; otherwise
  // no problem. The raw sum travels in the third field, which supplies the worst value in the
  // return note.
  const auto held = [&](double sum) {
    if (std::isnan(sum)) return serve::HeldValue{0, "variable 136 (engine speed): not a number", sum};
    if (sum > 3000) return serve::HeldValue{3000, "variable 136 (engine speed): " + serve::shown(sum) + " out", sum};
    return serve::HeldValue{sum, {}, sum};
  };
  int made = 0;
  std::string last;
  const auto feed = [&](double sum) {
    if (const auto note = notes.observe(rpm, held(sum))) {
      ++made;
      last = *note;
    }
  };
  // Within bounds there is no note. The first value outside gives one note, whose text is the held
  // value's problem.
  feed(2500);
  EXPECT_EQ(made, 0);
  feed(3001);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(last, "variable 136 (engine speed): 3001 out");
  // Five minutes at 13 values a second, all different, all out of bounds: nothing more.
  double worst = 0;
  for (int i = 0; i < 5 * 60 * 13; ++i) {
    // Every value is above 3000 and each differs from the last, through i × 1e-3, so only staying
    // outside is being tested.
    const double value = 3002 + (i * 7919) % 1000 + i * 1e-3;
    worst = std::max(worst, value);
    feed(value);
  }
  EXPECT_EQ(made, 1);
  // Returning gives one note carrying the worst sum seen while outside. A second value inside adds
  // nothing.
  feed(2999);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(last,
            "variable 136 (engine speed): back within 0 to 3000 from FlightGear; the worst value while outside was " +
                serve::shown(worst));
  feed(2998);
  EXPECT_EQ(made, 2);
  // Not a number is the worst of all; a new connection judges afresh.
  feed(3500);
  feed(std::nan(""));
  feed(4000);
  feed(100);
  EXPECT_EQ(made, 4);
  EXPECT_EQ(last,
            "variable 136 (engine speed): back within 0 to 3000 from FlightGear; the worst value while outside "
            "was not a number");
  feed(3100);
  // After forget, 3200 is judged as a fresh departure even though 3100 was already outside, so it
  // makes a sixth note.
  notes.forget();
  feed(3200);
  EXPECT_EQ(made, 6);
}

}  // namespace GAUGE_UNITY_ID
