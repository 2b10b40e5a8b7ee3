// The live panel's inputs, without a server: requests read from their JSON and checked against the
// panel in order (the first fault answers, with its status and message), what an event does to the
// panel's variables, and a folder of modules laid out as a panel.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "panel_file.h"
#include "requests.h"

namespace GAUGE_UNITY_ID {

using nlohmann::json;
using serve::BadRequest;
using serve::Panel;
using serve::PointerKind;

// Two gauges, a fuel tank (0 to 30), the key (an i32, 0 to 4), and events: one sets the tank to its
// parameter, one turns the key to 2, one names nothing to set.
Panel small_panel() {
  // Each call returns a new panel, so no test sees another's changes. The tokens 304 and 132 and
  // the event ids set here are the ones the cases below look up.
  Panel panel;
  // Module order matters: a pointer request names its gauge by index in this list, so "b.gau"
  // comes back as gauge 1.
  panel.modules = {{.path = "a.dll", .file = "a.dll", .x = 0, .y = 0, .scale = 1},
                   {.path = "b.gau", .file = "b.gau", .x = 200, .y = 0, .scale = 1}};
  // The tank's range of 0 to 30 drives the range cases. The parser refuses 30.5 and -0.5 and takes
  // 30, while kept_value turns 31 into 30 and -1 into 0. The key is i32, so 2.5 is refused and
  // 2.75 is kept as 2.
  panel.variables = {
      {.token = 304, .name = "centre tank", .unit = "gal", .min = 0, .max = 30, .start = 20, .i32 = false},
      {.token = 132, .name = "key", .unit = "", .min = 0, .max = 4, .start = 0, .i32 = true}};
  // "tank set" has no fixed `to`, so its parameter becomes the value. "key both" writes 2 whatever
  // its parameter is. "starter" names no variable, so it has no effect.
  panel.events = {{.id = 0x1011C, .name = "tank set", .sets = 304, .to = std::nullopt},
                  {.id = 0x101E9, .name = "key both", .sets = 132, .to = 2},
                  {.id = 0x101EB, .name = "starter", .sets = std::nullopt, .to = std::nullopt}};
  return panel;
}

// What a request's reading gives: taken (status 0), or refused with a status and this message.
struct Refusal {
  // A status of 0 means the read threw nothing; the message then stays empty, which is why the
  // taken cases expect "".
  int status = 0;
  std::string message;
};

// Runs any reading and turns a BadRequest into a Refusal, so one table can list both taken and
// refused requests. An exception of any other type is not caught here and fails the test.
template <typename Read>
Refusal refusal_of(Read read) {
  try {
    read();
    // Nothing was thrown, so this yields status 0 with an empty message.
    return {};
  } catch (const BadRequest& refused) {
    // The status separates the kinds of refusal in the tables: 400 for a malformed or out-of-range
    // field, 404 for a variable or gauge the panel does not have.
    return {refused.status(), refused.what()};
  }
}

// One row of a parameterized table: the JSON body to read and the refusal it must produce.
struct RequestCase {
  const char* name;
  json body;
  int status;  // 0: taken
  std::string message;
};

// googletest finds this by argument-dependent lookup and prints a failing case by its name instead
// of its JSON body.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class VariableRequests : public testing::TestWithParam<RequestCase> {};

// Each case is read against a new small_panel. The message is streamed after the status check, so
// a wrong status also shows the text that was produced.
TEST_P(VariableRequests, AreTakenOrRefusedByTheirFirstFault) {
  const RequestCase& c = GetParam();
  const Panel panel = small_panel();
  const Refusal refused = refusal_of([&] { serve::parse_variable_request(c.body, panel); });
  EXPECT_EQ(refused.status, c.status) << refused.message;
  EXPECT_EQ(refused.message, c.message);
}

// Each row breaks exactly one check, so the expected message shows which check the parser reaches
// first. The lambda at the end names each test after its case, so the case names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariableRequests,
    testing::Values(
        RequestCase{"not_an_object", json::array({304, 1}), 400, R"(expected a JSON object {"token": N, "value": X})"},
        RequestCase{"unknown_field", {{"token", 304}, {"value", 1}, {"x", 1}}, 400, R"(unknown field "x")"},
        RequestCase{"no_token", {{"value", 1}}, 400, R"(missing "token")"},
        RequestCase{"token_a_string", {{"token", "304"}, {"value", 1}}, 400, R"("token" must be a number)"},
        RequestCase{"token_not_whole",
                    {{"token", 304.5}, {"value", 1}},
                    400,
                    R"("token" must be a whole number from 0 to 4294967295)"},
        RequestCase{"token_negative",
                    {{"token", -1}, {"value", 1}},
                    400,
                    R"("token" must be a whole number from 0 to 4294967295)"},
        RequestCase{"token_past_32_bits",
                    {{"token", 4294967296.0}, {"value", 1}},
                    400,
                    R"("token" must be a whole number from 0 to 4294967295)"},
        // The variable is looked for before the value is read.
        RequestCase{"unknown_variable_without_a_value", {{"token", 999}}, 404, "the panel offers no variable 999"},
        RequestCase{"no_value", {{"token", 304}}, 400, R"(missing "value")"},
        RequestCase{"value_a_string", {{"token", 304}, {"value", "NaN"}}, 400, R"("value" must be a number)"},
        RequestCase{"value_over_the_range",
                    {{"token", 304}, {"value", 30.5}},
                    400,
                    "variable 304 (centre tank) takes values from 0.0 to 30.0"},
        RequestCase{"value_under_the_range",
                    {{"token", 304}, {"value", -0.5}},
                    400,
                    "variable 304 (centre tank) takes values from 0.0 to 30.0"},
        RequestCase{"i32_not_whole", {{"token", 132}, {"value", 2.5}}, 400, "variable 132 (key) takes whole numbers"},
        RequestCase{"in_range", {{"token", 304}, {"value", 12.5}}, 0, ""},
        RequestCase{"the_top", {{"token", 304}, {"value", 30}}, 0, ""},
        RequestCase{"i32_whole", {{"token", 132}, {"value", 4}}, 0, ""}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// A request taken names the panel's own variable and carries its value as given.
TEST(VariableRequest, NamesThePanelsVariable) {
  const Panel panel = small_panel();
  const serve::VariableRequest request = serve::parse_variable_request({{"token", 304}, {"value", 12.5}}, panel);
  // The request must hold the same thing panel.variable(304) returns, not a copy built from the
  // token.
  EXPECT_EQ(request.variable, panel.variable(304));
  // 12.5 is exact in binary, so an exact comparison is sound.
  EXPECT_EQ(request.value, 12.5);
}

class PointerRequests : public testing::TestWithParam<RequestCase> {};

TEST_P(PointerRequests, AreTakenOrRefusedByTheirFirstFault) {
  const RequestCase& c = GetParam();
  const Panel panel = small_panel();
  const Refusal refused = refusal_of([&] { serve::parse_pointer_request(c.body, panel); });
  EXPECT_EQ(refused.status, c.status) << refused.message;
  EXPECT_EQ(refused.message, c.message);
}

// The first body is the bare JSON string "down", not an object. Across the rows, y = -100001 is
// refused but x = -100000 and y = 100000 are taken, so the distance bound of 100000 is inclusive
// on each axis.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointerRequests,
    testing::Values(RequestCase{"not_an_object", "down", 400,
                                R"(expected a JSON object {"gauge": FILE, "x": X, "y": Y, "action": "down"})"},
                    RequestCase{"unknown_field",
                                {{"gauge", "a.dll"}, {"x", 1}, {"y", 1}, {"action", "down"}, {"z", 1}},
                                400,
                                R"(unknown field "z")"},
                    RequestCase{"no_gauge", {{"x", 1}, {"y", 1}, {"action", "down"}}, 400, R"(missing "gauge")"},
                    RequestCase{"gauge_a_number",
                                {{"gauge", 1}, {"x", 1}, {"y", 1}, {"action", "down"}},
                                400,
                                R"("gauge" must be a module file name)"},
                    // The gauge is looked for before the point is read.
                    RequestCase{"unknown_gauge_with_a_bad_point",
                                {{"gauge", "c.dll"}, {"x", "left"}},
                                404,
                                R"(no gauge of this panel is named "c.dll")"},
                    RequestCase{"no_x", {{"gauge", "a.dll"}, {"y", 1}, {"action", "down"}}, 400, R"(missing "x")"},
                    RequestCase{"y_a_string",
                                {{"gauge", "a.dll"}, {"x", 1}, {"y", "top"}, {"action", "down"}},
                                400,
                                R"("y" must be a number)"},
                    RequestCase{"point_far_outside",
                                {{"gauge", "a.dll"}, {"x", 1}, {"y", -100001}, {"action", "down"}},
                                400,
                                "the point lies more than 100000.0 pixels from the gauge"},
                    RequestCase{"no_action", {{"gauge", "a.dll"}, {"x", 1}, {"y", 1}}, 400, R"(missing "action")"},
                    RequestCase{"unknown_action",
                                {{"gauge", "a.dll"}, {"x", 1}, {"y", 1}, {"action", "click"}},
                                400,
                                R"("action" must be "down", "move" or "up")"},
                    RequestCase{"action_a_number",
                                {{"gauge", "a.dll"}, {"x", 1}, {"y", 1}, {"action", 1}},
                                400,
                                R"("action" must be "down", "move" or "up")"},
                    RequestCase{"at_the_farthest_point",
                                {{"gauge", "a.dll"}, {"x", -100000}, {"y", 100000}, {"action", "up"}},
                                0,
                                ""}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// A pointer request taken names the gauge by its place in the panel, the point as given and the
// action by its kind.
TEST(PointerRequest, NamesTheGaugeThePointAndTheAction) {
  const Panel panel = small_panel();
  struct Case {
    const char* action;
    PointerKind kind;
  };
  // All three action words are read with the same body. Each must map to its kind, and
  // pointer_kind_name must map that kind back to the same word.
  for (const Case& c :
       {Case{"down", PointerKind::kDown}, Case{"move", PointerKind::kMove}, Case{"up", PointerKind::kUp}}) {
    SCOPED_TRACE(c.action);
    const serve::PointerRequest request =
        serve::parse_pointer_request({{"gauge", "b.gau"}, {"x", 20.75}, {"y", -3.5}, {"action", c.action}}, panel);
    // "b.gau" is the second module of small_panel, so its index is 1.
    EXPECT_EQ(request.gauge, 1u);
    // 20.75 and -3.5 are exact in binary; a negative coordinate within the bound passes through
    // unchanged.
    EXPECT_EQ(request.x, 20.75);
    EXPECT_EQ(request.y, -3.5);
    EXPECT_EQ(request.action, c.kind);
    EXPECT_EQ(std::string(serve::pointer_kind_name(request.action)), c.action);
  }
}

TEST(EngineRequest, TakesTrueOrFalseOnly) {
  EXPECT_TRUE(serve::parse_engine_request({{"on", true}}));
  EXPECT_FALSE(serve::parse_engine_request({{"on", false}}));
  // The number 1, the string "true" and an empty object all get the same 400 message: only a JSON
  // boolean is taken, and a missing "on" is reported the same way as a wrong one.
  for (const json& body : {json{{"on", 1}}, json{{"on", "true"}}, json::object()}) {
    SCOPED_TRACE(body.dump());
    const Refusal refused = refusal_of([&] { serve::parse_engine_request(body); });
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.message, R"("on" must be true or false)");
  }
}

// What each event does to the panel's variables: its parameter or the panel's fixed value, kept as
// the variable takes values; nothing for an event that sets nothing or that the panel does not know.
TEST(EventEffect, SetsItsVariableAsThePanelKeepsIt) {
  const Panel panel = small_panel();
  struct Case {
    const char* name;
    std::uint32_t event;
    std::uint32_t parameter;
    std::optional<std::uint32_t> token;  // nothing: no effect
    double value;
  };
  // Trace: 0x1011C with 12 writes 12 to token 304, and with 100 it writes 30 because the value is
  // kept within 0 to 30. 0x101E9 writes its fixed 2 to token 132 even with parameter 77. 0x101EB
  // sets nothing and 0x12345 is not in the panel, so both give no write.
  const std::vector<Case> cases = {
      {"parameter", 0x1011C, 12, 304, 12},
      {"parameter_over_the_range", 0x1011C, 100, 304, 30},
      {"fixed_value", 0x101E9, 77, 132, 2},
      {"sets_nothing", 0x101EB, 1, std::nullopt, 0},
      {"unknown_event", 0x12345, 1, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<serve::VariableWrite> write = serve::event_effect(panel, c.event, c.parameter);
    // ASSERT leaves the test on a mismatch, so *c.token below is never read from an empty
    // optional.
    ASSERT_EQ(write.has_value(), c.token.has_value());
    if (!write) continue;
    EXPECT_EQ(write->token, *c.token);
    EXPECT_EQ(write->value, c.value);
  }
}

TEST(KeptValue, IsFiniteWithinItsRangeAndWholeForAnI32) {
  const Panel panel = small_panel();
  struct Case {
    const char* name;
    std::uint32_t token;
    double value;
    std::optional<double> kept;
  };
  // Trace: 31 gives 30 and -1 gives 0. NaN and infinity give nothing rather than a clamped value.
  // 2.75 on the i32 key gives 2, so the value is truncated, not rounded. Token 999 is not offered,
  // so 123.25 comes back unchanged.
  const std::vector<Case> cases = {
      {"in_range", 304, 12.5, 12.5},
      {"over", 304, 31, 30},
      {"under", 304, -1, 0},
      {"not_a_number", 304, std::nan(""), std::nullopt},
      {"infinite", 304, INFINITY, std::nullopt},
      {"i32_truncated", 132, 2.75, 2},
      {"not_offered_kept_as_it_is", 999, 123.25, 123.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two empty optionals compare equal; otherwise the doubles themselves are compared.
    EXPECT_EQ(serve::kept_value(panel, c.token, c.value), c.kept);
  }
}

// A folder's gauges stand left to right, kFolderGap apart, and every variable they read is offered
// by hand, in token order, up to kMaxVariables.
TEST(FolderLayout, SideBySideWithEveryVariableOffered) {
  Panel panel;
  // Modules start with only a path and file; lay_out_folder fills in their x.
  for (const char* file : {"a.dll", "b.dll", "c.gau"}) panel.modules.push_back({.path = file, .file = file});
  // Widths go in module order. Trace: a sits at 0, b at 100 + gap and c at 100 + 50 + 2·gap; the
  // last width, 120, places nothing after it. The tokens 305 and 128 must come out as 128 then
  // 305.
  serve::lay_out_folder(panel, {100, 50, 120}, {305, 128});
  ASSERT_EQ(panel.modules.size(), 3u);
  EXPECT_EQ(panel.modules[0].x, 0);
  EXPECT_EQ(panel.modules[1].x, 100 + serve::kFolderGap);
  EXPECT_EQ(panel.modules[2].x, 150 + 2 * serve::kFolderGap);
  ASSERT_EQ(panel.variables.size(), 2u);
  EXPECT_EQ(panel.variables[0].token, 128u);
  // Each variable a folder offers gets a made-up name "variable N", the range 0 to
  // kFolderVariableMax, a start of 0, and is not i32.
  EXPECT_EQ(panel.variables[0].name, "variable 128");
  EXPECT_EQ(panel.variables[0].min, 0);
  EXPECT_EQ(panel.variables[0].max, serve::kFolderVariableMax);
  EXPECT_EQ(panel.variables[0].start, 0);
  EXPECT_FALSE(panel.variables[0].i32);
  EXPECT_EQ(panel.variables[1].token, 305u);

  std::set<std::uint32_t> many;
  // Tokens 1 through kMaxVariables + 10, which is ten past the bound.
  for (std::uint32_t token = 1; token <= serve::kMaxVariables + 10; ++token) many.insert(token);
  Panel crowded;
  // An empty width list with no modules, so only the variable limit is tested.
  serve::lay_out_folder(crowded, {}, many);
  EXPECT_EQ(crowded.variables.size(), serve::kMaxVariables);
  // The last variable kept is token kMaxVariables, so the lowest tokens stay and the ten highest
  // are dropped.
  EXPECT_EQ(crowded.variables.back().token, serve::kMaxVariables);
}

}  // namespace GAUGE_UNITY_ID
