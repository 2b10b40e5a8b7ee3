// The live panel's HTTP API and push channel on our panel, through a real HTTP client against
// `gaugebench serve` on a free loopback port: the panel it lists, pointer actions and the variables
// that follow, the pictures, the updates pushed and the page itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "module_files.h"
#include "png_codec.h"
#include "render.h"
#include "serve_api_fixture.h"

namespace GAUGE_UNITY_ID {

using nlohmann::json;
using testing_support::dist_file;
using testing_support::get_json;
using testing_support::kFuel;
using testing_support::kMag;
using testing_support::kThrottle;
using testing_support::panel_file;
using testing_support::post;
using testing_support::PushSocket;
using testing_support::request;
using testing_support::ServeApi;
using testing_support::ServerProcess;
using testing_support::state_when;
namespace http = testing_support::http;

TEST_F(ServeApi, FirstLineNamesTheLoopbackAddressAndPort) {
  EXPECT_EQ(server().host(), "127.0.0.1");
  EXPECT_EQ(server().first_line(), "serving http://127.0.0.1:" + std::to_string(server().port()) + "/");
  EXPECT_EQ(server().err(), "") << "no warning on loopback";
}

TEST_F(ServeApi, PanelListsTheGaugesTheirPlacesAreasAndVariables) {
  const json panel = get_json(server(), "/api/panel");
  ASSERT_EQ(panel.at("gauges").size(), std::size(testing_support::kModules)) << "every module is on the panel";
  for (const testing_support::Module& module : testing_support::kModules) {
    EXPECT_TRUE(std::ranges::any_of(panel.at("gauges"), [&](const json& g) { return g.at("file") == module.file; }))
        << module.file;
  }
  const auto found =
      std::ranges::find_if(panel.at("gauges"), [](const json& g) { return g.at("file") == kThrottle; });
  ASSERT_NE(found, panel.at("gauges").end());
  const json& throttle = *found;
  EXPECT_EQ(throttle.at("width"), 146);
  EXPECT_EQ(throttle.at("height"), 328);
  ASSERT_EQ(throttle.at("areas").size(), 3u);
  EXPECT_TRUE(throttle.at("areas").at(0).at("draggable"));
  const json& mag = panel.at("gauges").at(2);
  ASSERT_EQ(mag.at("areas").size(), 3u);
  for (const json& area : mag.at("areas")) EXPECT_FALSE(area.at("draggable")) << area;
  EXPECT_EQ(mag.at("elements").at(1).at("frames"), json({300, 303, 306, 309, 312}));
  bool offers_key = false;
  for (const json& v : panel.at("variables")) {
    if (v.at("token") == 132) {
      offers_key = true;
      EXPECT_EQ(v.at("type"), "i32");
      EXPECT_EQ(v.at("max"), 4);
    }
  }
  EXPECT_TRUE(offers_key);
}

TEST_F(ServeApi, PressOnALeverSendsItsEventAndTheVariableFollows) {
  const json answer = pointer(kThrottle, 20, 250, "down");
  pointer(kThrottle, 20, 250, "up");
  ASSERT_TRUE(answer.at("area").is_object()) << answer;
  EXPECT_EQ(answer.at("area").at("point"), json({20 - 11, 250 - 33}));
  ASSERT_EQ(answer.at("events").size(), 1u) << answer;
  const json& event = answer.at("events").at(0);
  EXPECT_EQ(event.at("id"), 0x1011C);
  EXPECT_EQ(event.at("name"), "throttle set");
  EXPECT_EQ(event.at("cause"), answer.at("seq"));
  EXPECT_EQ(variable(128), event.at("parameter").get<double>());

  const json log = get_json(server(), "/api/state").at("log");
  int found = 0;
  for (const json& entry : log) found += entry.at("seq") == answer.at("seq") && entry.at("kind") == "pointer";
  EXPECT_EQ(found, 1);
}

TEST_F(ServeApi, DragFromTheBottomToTheTopOfTheLeftLeverReachesFullThrottle) {
  pointer(kThrottle, 20, 280, "down");
  const double low = variable(128);
  for (int y = 280; y >= -40; y -= 20) pointer(kThrottle, 20, y, "move");
  pointer(kThrottle, 20, -40, "up");
  EXPECT_LT(low, 4000);
  EXPECT_EQ(variable(128), 16383);
  // A move with no button held goes nowhere.
  const json idle = pointer(kThrottle, 20, 250, "move");
  EXPECT_TRUE(idle.at("area").is_null());
  EXPECT_EQ(variable(128), 16383);
}

TEST_F(ServeApi, MovesAfterAPressOnTheKeyAreNotSentTheKeyIsNotDraggable) {
  const json press = pointer(kMag, 80, 75, "down");
  ASSERT_FALSE(press.at("area").is_null());
  const json move = pointer(kMag, 30, 75, "move");
  pointer(kMag, 30, 75, "up");
  EXPECT_TRUE(move.at("area").is_null()) << move;
}

TEST_F(ServeApi, APointOutsideEveryAreaHitsNothing) {
  const json answer = pointer(kMag, 2, 2, "down");
  EXPECT_TRUE(answer.at("area").is_null());
  EXPECT_TRUE(answer.at("events").empty());
}

// The bench decides the picture: the served PNG is what `gaugebench render` draws for the same state.
TEST_F(ServeApi, GaugePictureIsWhatRenderDrawsForTheSameVariables) {
  ASSERT_EQ(post(server(), "/api/variables", {{"token", 304}, {"value", 13.5}}).status, 200);
  const json variables = get_json(server(), "/api/state").at("variables");
  // The gauges are placed anew once the variables change, as soon as their lanes are free, not
  // before the answer: the picture is compared once the needle stands where the variables put it.
  const double sum = variables.at("303").get<double>() + 13.5 + variables.at("305").get<double>();
  const auto fuel_value = [](const json& state) {
    return state.at("gauges").at(0).at("elements").at(1).at("value").get<double>();
  };
  const json placed = state_when(server(), std::chrono::seconds(10), [&](const json& state) {
    return std::abs(fuel_value(state) - sum * 0.03785) <= 1e-12;
  });
  EXPECT_NEAR(fuel_value(placed), sum * 0.03785, 1e-12);
  const auto served = request(server(), http::verb::get, std::string("/api/gauges/") + kFuel + ".png");
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, "image/png");
  const auto folder = testing_support::scratch_folder();
  { std::ofstream(folder / "served.png", std::ios::binary) << served.body; }
  std::vector<std::string> args = {"render", dist_file(kFuel).string(), "-o", (folder / "rendered.png").string()};
  for (const char* token : {"303", "304", "305"}) {
    char value[64];
    std::snprintf(value, sizeof value, "%.17g", variables.at(token).get<double>());
    args.push_back("--var");
    args.push_back(std::string(token) + "=" + value);
  }
  const auto run = testing_support::run_gaugebench(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const bench::Picture a = bench::read_png(folder / "served.png");
  const bench::Picture b = bench::read_png(folder / "rendered.png");
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  EXPECT_TRUE(a.pixels == b.pixels);
}

// On a server of its own: on the suite's, a gauge pressed by the case before may still be placed
// again, and its placement come in the same update.
TEST_F(ServeApi, PushChannelSendsEveryChangeAndSmallUpdates) {
  const ServerProcess own({panel_file(), "--port", "0"});
  ASSERT_NO_FATAL_FAILURE(engine_off(own));
  PushSocket socket(own);
  const json hello = socket.read();
  ASSERT_EQ(hello.at("t"), "hello");
  EXPECT_EQ(hello.at("g").size(), std::size(testing_support::kModules));
  ASSERT_EQ(post(own, "/api/variables", {{"token", 144}, {"value", 9000}}).status, 200);
  // The variable at once; the needle once the gauge's lane has placed it (the same update or a later one).
  json update = socket.read();
  while (update.at("t") != "u") update = socket.read();
  EXPECT_EQ(update.at("v").at("144"), 9000);
  while (!update.contains("g")) update = socket.read();
  ASSERT_EQ(update.at("g").size(), 1u) << "only the EGT gauge changed: " << update;
  EXPECT_LT(socket.last_bytes(), 1024u) << update;
}

TEST_F(ServeApi, PageAndItsFilesAreServedFromTheProgram) {
  const auto page = request(server(), http::verb::get, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.content_type.find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("app.js"), std::string::npos);
  EXPECT_EQ(request(server(), http::verb::get, "/app.js").status, 200);
  EXPECT_EQ(request(server(), http::verb::get, "/style.css").status, 200);
}

}  // namespace
