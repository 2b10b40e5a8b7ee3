// The mapping between a panel and FlightGear, without FlightGear: property paths, values as
// FlightGear sends them, variables held to their bounds, event writes, and the panel file's
// "flightgear" section checked field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "flightgear.h"
#include "flightgear_mapping.h"
#include "module_files.h"
#include "panel_file.h"

namespace GAUGE_UNITY_ID {

using nlohmann::json;
using serve::HeldValue;
using serve::PanelVariable;
using serve::VariableSource;

// Values FlightGear could send that are not ordinary finite numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An empty normal means the path must be refused, since "" is never a valid result.
struct PathCase {
  const char* name;
  std::string path;
  std::string normal;  // empty: refused
};

TEST(FlightGearProperty, PathsAreNormalisedAsFlightGearNamesThemOrRefused) {
  // Normalising drops an index of 0, including "[00]", and strips leading zeros, so "[007]"
  // becomes "[7]". An index of seven digits is refused. The last path is one byte over
  // kMaxPropertyPathBytes: a slash plus that many letters.
  const PathCase cases[] = {
      {"plain", "/engines/engine/rpm", "/engines/engine/rpm"},
      {"index 0 left out", "/engines/engine[0]/rpm", "/engines/engine/rpm"},
      {"other index kept", "/consumables/fuel/tank[1]/level-gal_us", "/consumables/fuel/tank[1]/level-gal_us"},
      {"leading zeros", "/a[007]/b[00]", "/a[7]/b"},
      {"relative", "engines/rpm", ""},
      {"empty", "", ""},
      {"root only", "/", ""},
      {"empty name", "/a//b", ""},
      {"trailing slash", "/a/", ""},
      {"space", "/a b", ""},
      {"quote", "/a\"b", ""},
      {"control byte", std::string("/a\x01"), ""},
      {"not a whole index", "/a[x]", ""},
      {"empty index", "/a[]", ""},
      {"unclosed index", "/a[1", ""},
      {"index too long", "/a[1234567]", ""},
      {"text after index", "/a[1]b", ""},
      {"too long", "/" + std::string(serve::kMaxPropertyPathBytes, 'a'), ""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty result is how normal_property reports a refusal.
    EXPECT_EQ(serve::normal_property(c.path), c.normal);
  }
}

// Booleans count as 1 and 0. A string counts only if the whole of it is a number: "1.5x" is not.
// "1e999" overflows and is treated as not a number rather than infinity.
TEST(FlightGearProperty, ValuesAreNumbersOrNotANumber) {
  EXPECT_EQ(serve::property_number(json(2.5)), 2.5);
  EXPECT_EQ(serve::property_number(json(-3)), -3);
  EXPECT_EQ(serve::property_number(json(true)), 1);
  EXPECT_EQ(serve::property_number(json(false)), 0);
  EXPECT_EQ(serve::property_number(json("0.25")), 0.25);
  for (const json& value :
       {json("abc"), json(""), json("1.5x"), json(nullptr), json::object(), json::array(), json("1e999")}) {
    SCOPED_TRACE(value.dump());
    EXPECT_TRUE(std::isnan(serve::property_number(value)));
  }
}

// latest maps a property path to the last number FlightGear sent for it. problem says whether a
// note is expected.
struct HeldCase {
  const char* name;
  std::map<std::string, double> latest;
  double value;
  bool problem;
};

TEST(FlightGearVariable, ValuesAreScaledOffsetAddedAndHeldToTheBounds) {
  // The variable runs from 0 to 16383. The source multiplies /t by 16383 and adds 0, so 0.5 gives
  // 8191.5.
  const PanelVariable throttle{128, "throttle", "", 0, 16383, 0, false};
  const VariableSource source{128, "/t", 16383, 0};
  // Out-of-range sums are held at the nearer bound with a problem. Infinity and 1e308 go to the
  // top; not a number goes to the minimum. A property not yet in latest contributes nothing and
  // raises no problem.
  const HeldCase cases[] = {
      {"scaled", {{"/t", 0.5}}, 8191.5, false},
      {"at the top", {{"/t", 1}}, 16383, false},
      {"above: held at the maximum", {{"/t", 1.5}}, 16383, true},
      {"below: held at the minimum", {{"/t", -0.1}}, 0, true},
      {"infinite: held at the maximum", {{"/t", kInf}}, 16383, true},
      {"huge: held at the maximum", {{"/t", 1e308}}, 16383, true},
      {"not a number: the minimum", {{"/t", kNaN}}, 0, true},
      {"not heard from yet: nothing", {}, 0, false},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HeldValue held = serve::variable_value(throttle, {&source}, c.latest);
    EXPECT_EQ(held.value, c.value);
    EXPECT_EQ(!held.problem.empty(), c.problem) << held.problem;
  }
  const HeldValue nan = serve::variable_value(throttle, {&source}, {{"/t", kNaN}});
  // The problem names the token, the variable name and the property, then the value it was held
  // at.
  EXPECT_EQ(nan.problem, "variable 128 (throttle): FlightGear's /t is not a number; held at 0");
  const HeldValue high = serve::variable_value(throttle, {&source}, {{"/t", 2}});
  // 2 × 16383 = 32766: the scaled sum appears in the note, not FlightGear's raw 2.
  EXPECT_EQ(high.problem, "variable 128 (throttle): 32766 from FlightGear is outside 0 to 16383; held at 16383");
}

TEST(FlightGearVariable, TermsAddUpAndAnOffsetAloneIsAFixedValue) {
  const PanelVariable key{132, "key", "", 0, 4, 0, true};
  const VariableSource magnetos{132, "/magnetos", 1, 0};
  const VariableSource starter{132, "/starter", 1, 0};
  // Every source of a token adds in: 3 + 0 = 3 and 3 + 1 = 4. A source with no value yet adds
  // nothing, so the third sum is just 2.
  EXPECT_EQ(serve::variable_value(key, {&magnetos, &starter}, {{"/magnetos", 3}, {"/starter", 0}}).value, 3);
  EXPECT_EQ(serve::variable_value(key, {&magnetos, &starter}, {{"/magnetos", 3}, {"/starter", 1}}).value, 4);
  EXPECT_EQ(serve::variable_value(key, {&magnetos, &starter}, {{"/magnetos", 2}}).value, 2);

  const PanelVariable tank{304, "centre tank", "US gal", 0, 30, 20, false};
  // With no property, the source gives only its offset, here 0. The result is 0 even though the
  // variable's start is 20.
  const VariableSource none{304, std::nullopt, 1, 0};
  EXPECT_EQ(serve::variable_value(tank, {&none}, {}).value, 0);

  // Degrees Fahrenheit to the EGT gauge's host units, 106.25 a degree Celsius.
  const PanelVariable egt{144, "EGT", "", 0, 17000, 0, false};
  // The scale is 106.25 × 5 / 9 and the offset is −32 times that. 212 °F gives (212 − 32) × 5 / 9
  // = 100 °C, which is 10625. 59 °F gives 15 °C, which is 1593.75.
  const VariableSource oil{144, "/oil", 59.02777777777778, -1888.888888888889};
  EXPECT_NEAR(serve::variable_value(egt, {&oil}, {{"/oil", 212}}).value, 100 * 106.25, 1e-9);
  EXPECT_NEAR(serve::variable_value(egt, {&oil}, {{"/oil", 59}}).value, 15 * 106.25, 1e-9);
  // −40 °F is −40 °C, or −4250. That is below the minimum of 0, so it is held at 0 with a problem.
  const HeldValue cold = serve::variable_value(egt, {&oil}, {{"/oil", -40}});
  EXPECT_EQ(cold.value, 0);
  EXPECT_FALSE(cold.problem.empty());
}

// A parameter write sends the parameter divided by the divisor, held within min and max. 3277 /
// 16383 ≈ 0.2000244. 4294967295 far exceeds the divisor and is held at 1.
TEST(FlightGearWrite, ParameterOverTheDivisorHeldWithinItsBoundsOrAFixedValue) {
  serve::PropertyWrite lever;
  lever.property = "/controls/engines/current-engine/throttle";
  lever.divisor = 16383;
  lever.min = 0;
  lever.max = 1;
  EXPECT_EQ(serve::write_value(lever, 16383), json(1.0));
  EXPECT_EQ(serve::write_value(lever, 0), json(0.0));
  EXPECT_NEAR(serve::write_value(lever, 3277).get<double>(), 0.2000244, 1e-7);
  EXPECT_EQ(serve::write_value(lever, 4294967295.0), json(1.0));
  serve::PropertyWrite zero_divisor = lever;
  zero_divisor.divisor = 0;  // refused by the panel file; held here all the same
  // A zero divisor gives 0.0, not infinity or not a number.
  EXPECT_EQ(serve::write_value(zero_divisor, 5), json(0.0));
  serve::PropertyWrite starter;
  starter.property = "/controls/switches/starter";
  // A write with a fixed value sends that value whatever the parameter is.
  starter.value = true;
  EXPECT_EQ(serve::write_value(starter, 12345), json(true));
}

// A panel file with one variable and the given "flightgear" section.
std::string panel_with(const std::string& flightgear) {
  // The one variable, token 128, is what the "token" fields of the sections refer to. The section
  // text is pasted in raw, so malformed JSON shapes can be tried too.
  return R"({"modules": [{"file": "a.dll", "x": 0, "y": 0}],
             "variables": [{"token": 128, "name": "throttle", "min": 0, "max": 16383}],
             "flightgear": )" +
         flightgear + "}";
}

// error is what follows the file name and ": " in the PanelError message.
struct SectionCase {
  const char* name;
  std::string section;
  std::string error;  // the message, after "panel.json: "
};

TEST(FlightGearSection, FaultsNameTheField) {
  // Faults are named by a dotted path with list indexes, down to the field at fault. An event id
  // of "0x5" equals 5, so the second entry is a repeat. The bound on max starts at the given min,
  // hence "from 1". Scales are held to ±1e15 and hold to 0–60 seconds.
  const SectionCase cases[] = {
      {"not an object", "[]", "flightgear: expected an object"},
      {"unknown field", R"({"variable": []})", "flightgear.variable: unknown field"},
      {"variables not a list", R"({"variables": {}})", "flightgear.variables: expected a list"},
      {"unknown variable field", R"({"variables": [{"token": 128, "property": "/a", "gain": 2}]})",
       "flightgear.variables[0].gain: unknown field"},
      {"no such variable", R"({"variables": [{"token": 129, "property": "/a"}]})",
       "flightgear.variables[0].token: names no variable of the panel's \"variables\""},
      {"bad path", R"({"variables": [{"token": 128, "property": "a/b"}]})",
       "flightgear.variables[0].property: expected a property path such as \"/engines/engine[0]/rpm\" (letters, "
       "digits, - _ . and [index])"},
      {"scale without property", R"({"variables": [{"token": 128, "scale": 2, "offset": 1}]})",
       "flightgear.variables[0].scale: given without \"property\""},
      {"neither property nor offset", R"({"variables": [{"token": 128}]})",
       "flightgear.variables[0]: expected \"property\" or \"offset\""},
      {"scale not finite", R"({"variables": [{"token": 128, "property": "/a", "scale": 1e300}]})",
       "flightgear.variables[0].scale: expected a number from -1e+15 to 1e+15"},
      {"event twice", R"({"events": [{"id": 5, "writes": []}, {"id": "0x5", "writes": []}]})",
       "flightgear.events[1].id: event 5 given twice"},
      {"writes missing", R"({"events": [{"id": 5}]})", "flightgear.events[0].writes: missing"},
      {"write without property", R"({"events": [{"id": 5, "writes": [{"value": 1}]}]})",
       "flightgear.events[0].writes[0].property: missing"},
      {"divisor 0", R"({"events": [{"id": 5, "writes": [{"property": "/a", "divisor": 0}]}]})",
       "flightgear.events[0].writes[0].divisor: must not be 0"},
      {"divisor of a fixed value",
       R"({"events": [{"id": 5, "writes": [{"property": "/a", "value": 1, "divisor": 2}]}]})",
       "flightgear.events[0].writes[0].divisor: only for \"value\": \"parameter\""},
      {"value a string", R"({"events": [{"id": 5, "writes": [{"property": "/a", "value": "on"}]}]})",
       "flightgear.events[0].writes[0].value: expected a number"},
      {"hold without then", R"({"events": [{"id": 5, "writes": [{"property": "/a", "value": true, "hold": 2}]}]})",
       "flightgear.events[0].writes[0].then: \"hold\" and \"then\" come together"},
      {"hold too long", R"({"events": [{"id": 5, "writes": [{"property": "/a", "value": 1, "hold": 61, "then": 0}]}]})",
       "flightgear.events[0].writes[0].hold: expected a number from 0 to 60"},
      {"max below min", R"({"on_connect": [{"property": "/a", "min": 1, "max": 0}]})",
       "flightgear.on_connect[0].max: expected a number from 1 to 1e+15"},
      {"comment with a control byte", "{\"comment\": \"a\\u0007\"}", "flightgear.comment: holds a control character"},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Any panel that parses is itself a failure: each of these sections must be refused.
    try {
      serve::parse_panel(panel_with(c.section), "panel.json", ".");
      ADD_FAILURE() << "accepted";
    } catch (const serve::PanelError& e) {
      EXPECT_EQ(std::string(e.what()), "panel.json: " + c.error);
    }
  }
}

TEST(FlightGearSection, OursMapsTheC172p) {
  // This reads the panel file kept with the tests, not a made-up one, so what it holds is checked
  // directly.
  const serve::Panel panel = serve::read_panel_file(testing_support::panel_file());
  ASSERT_TRUE(panel.flightgear.has_value());
  const serve::FlightGearMapping& m = *panel.flightgear;
  const std::vector<std::string> properties = m.properties();
  for (const char* wanted : {"/controls/engines/current-engine/throttle", "/controls/engines/current-engine/mixture",
                             "/controls/switches/magnetos", "/controls/switches/starter", "/engines/engine/rpm",
                             "/consumables/fuel/tank/level-gal_us", "/consumables/fuel/tank[1]/level-gal_us"}) {
    EXPECT_NE(std::find(properties.begin(), properties.end(), wanted), properties.end()) << wanted;
  }
  // Every lever sets its control as value / 16383; the propeller lever nothing (fixed pitch).
  for (const std::uint32_t id : {0x1011Cu, 0x1017Fu}) {
    // Both events have one write that sends the parameter over 16383: 16383 gives exactly 1.0.
    const serve::EventWrites* e = m.event(id);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->writes.size(), 1u);
    EXPECT_EQ(serve::write_value(e->writes[0], 16383), json(1.0));
  }
  // The event exists but has no writes, so it is known yet changes nothing.
  ASSERT_NE(m.event(0x10183), nullptr);
  EXPECT_TRUE(m.event(0x10183)->writes.empty());
  // The four consecutive ids each write their own position, 0 to 3, to the magnetos whatever the
  // parameter is: here 0.
  for (std::uint32_t position = 0; position < 4; ++position) {
    const serve::EventWrites* e = m.event(0x101E7 + position);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->writes.size(), 1u);
    EXPECT_EQ(e->writes[0].property, "/controls/switches/magnetos");
    EXPECT_EQ(serve::write_value(e->writes[0], 0), json(position));
  }
  // Start: the starter cranks, and is let go after its hold.
  const serve::EventWrites* start = m.event(0x101EB);
  ASSERT_NE(start, nullptr);
  const auto starter = std::find_if(start->writes.begin(), start->writes.end(),
                                    [](const auto& w) { return w.property == "/controls/switches/starter"; });
  ASSERT_NE(starter, start->writes.end());
  EXPECT_EQ(serve::write_value(*starter, 0), json(true));
  ASSERT_TRUE(starter->hold_seconds.has_value());
  EXPECT_EQ(starter->then, json(false));
  // On connecting, exactly one write is sent: the one to the battery master switch.
  ASSERT_EQ(m.on_connect.size(), 1u);
  EXPECT_EQ(m.on_connect[0].property, "/controls/switches/master-bat");
}

TEST(FlightGearAddress, HostAndPortOrAPlainError) {
  // text() puts host and port back together, re-adding brackets around an IPv6 host.
  EXPECT_EQ(serve::parse_flightgear_address("127.0.0.1:5400").text(), "127.0.0.1:5400");
  EXPECT_EQ(serve::parse_flightgear_address("[::1]:8080").host, "::1");
  EXPECT_EQ(serve::parse_flightgear_address("[::1]:8080").text(), "[::1]:8080");
  EXPECT_EQ(serve::parse_flightgear_address("fg.local:1").port, 1);
  // Refused, each with invalid_argument: no port, an empty host, an empty port, port 0, a port
  // above 65535, a port that is not all digits, and a host with a space or a slash.
  for (const char* bad : {"5400", ":5400", "host:", "host:0", "host:65536", "host:12a", "ho st:80", "h/x:80"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(serve::parse_flightgear_address(bad), std::invalid_argument);
  }
}

}  // namespace
