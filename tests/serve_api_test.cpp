// The live panel's HTTP API and push channel, through a real HTTP client against `gaugebench serve`
// on a free loopback port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <set>
#include <thread>

#include "live_panel.h"
#include "module_files.h"
#include "render.h"
#include "serve_support.h"
#include "server.h"

namespace GAUGE_UNITY_ID {

using nlohmann::json;
using testing_support::dist_file;
using testing_support::get_json;
using testing_support::post;
using testing_support::PushSocket;
using testing_support::request;
using testing_support::ServerProcess;
using testing_support::state_when;
namespace http = testing_support::http;
using tcp = testing_support::tcp;

const char* kThrottle = "TOVEL_throttle.single_prop.gau";
const char* kMag = "tovel_orvik_mag.dll";
const char* kFuel = "tovel_orvik_fuel.dll";

std::string panel_file() { return (std::filesystem::path(GAUGE_DIST_DIR) / "panel.json").string(); }

class ServeApi : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess({panel_file(), "--port", "0"}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(engine_off(*server_)); }
  // The engine model would move the variables under the tests' feet.
  static void engine_off(const ServerProcess& server) {
    ASSERT_NE(server.port(), 0) << server.first_line() << server.err();
    PushSocket socket(server);
    socket.write({{"t", "engine"}, {"on", false}});
    for (json m = socket.read(); m.at("t") != "ack"; m = socket.read()) {
    }
  }
  static const ServerProcess& server() { return *server_; }
  static double variable(int token) {
    return get_json(server(), "/api/state").at("variables").at(std::to_string(token)).get<double>();
  }
  static json pointer(const std::string& gauge, double x, double y, const std::string& action) {
    const auto reply = post(server(), "/api/pointer", {{"gauge", gauge}, {"x", x}, {"y", y}, {"action", action}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json();
  }

 private:
  static inline ServerProcess* server_ = nullptr;
};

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

struct BadCase {
  const char* name;
  http::verb method;
  std::string target;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
};

class ServeApiBadInput : public ServeApi {};

TEST_F(ServeApiBadInput, IsRefusedWithAJsonErrorAndChangesNothing) {
  const std::string huge(200 * 1024, ' ');
  const std::vector<BadCase> cases = {
      {"malformed JSON", http::verb::post, "/api/variables", "{\"token\": 304, \"value\": ", {}, 400},
      {"not an object", http::verb::post, "/api/variables", "[304, 20]", {}, 400},
      {"huge body", http::verb::post, "/api/variables", "{\"token\": 304, \"value\": 1" + huge + "}", {}, 413},
      {"unknown variable",
       http::verb::post,
       "/api/variables",
       json{{"token", testing_support::kUnknownToken}, {"value", 1}}.dump(),
       {},
       404},
      {"value as a string NaN", http::verb::post, "/api/variables", R"({"token": 304, "value": "NaN"})", {}, 400},
      {"value infinite", http::verb::post, "/api/variables", R"({"token": 304, "value": 1e999})", {}, 400},
      {"value out of range", http::verb::post, "/api/variables", R"({"token": 304, "value": 31})", {}, 400},
      {"i32 value not whole", http::verb::post, "/api/variables", R"({"token": 132, "value": 2.5})", {}, 400},
      {"unknown field", http::verb::post, "/api/variables", R"({"token": 304, "value": 1, "x": 1})", {}, 400},
      {"unknown gauge",
       http::verb::post,
       "/api/pointer",
       R"({"gauge": "nope.dll", "x": 1, "y": 1, "action": "down"})",
       {},
       404},
      {"point far outside",
       http::verb::post,
       "/api/pointer",
       R"({"gauge": "TOVEL_throttle.single_prop.gau", "x": 20, "y": -1e12, "action": "down"})",
       {},
       400},
      {"point infinite",
       http::verb::post,
       "/api/pointer",
       R"({"gauge": "TOVEL_throttle.single_prop.gau", "x": 20, "y": -1e400, "action": "down"})",
       {},
       400},
      {"unknown action",
       http::verb::post,
       "/api/pointer",
       R"({"gauge": "TOVEL_throttle.single_prop.gau", "x": 20, "y": 250, "action": "click"})",
       {},
       400},
      {"wrong Origin",
       http::verb::post,
       "/api/variables",
       R"({"token": 304, "value": 2})",
       {{"Origin", "http://example.com"}},
       403},
      {"Origin on another port",
       http::verb::post,
       "/api/variables",
       R"({"token": 304, "value": 2})",
       {{"Origin", "http://127.0.0.1:1"}},
       403},
      {"two Origin headers, ours first",
       http::verb::post,
       "/api/variables",
       R"({"token": 304, "value": 2})",
       {{"Origin", server().origin()}, {"+Origin", "http://example.com"}},
       400},
      {"two Host headers, ours first",
       http::verb::post,
       "/api/variables",
       R"({"token": 304, "value": 2})",
       {{"+Host", "attacker.example:8080"}},
       400},
      {"wrong Host (DNS rebinding)",
       http::verb::post,
       "/api/variables",
       R"({"token": 304, "value": 2})",
       {{"Host", "attacker.example:8080"}},
       403},
      {"unknown gauge picture", http::verb::get, "/api/gauges/nope.dll.png", "", {}, 404},
      {"a file beside the panel", http::verb::get, "/api/gauges/panel.json.png", "", {}, 404},
      {"path into the disk", http::verb::get, "/../../etc/passwd", "", {}, 404},
      {"unknown bitmap", http::verb::get, "/api/gauges/tovel_orvik_fuel.dll/bitmaps/7.png", "", {}, 404},
      {"wrong method", http::verb::get, "/api/variables", "", {}, 405},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const json before = get_json(server(), "/api/state");
    const auto reply = request(server(), c.method, c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.content_type, "application/json");
    const json error = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(error.is_object() && error.contains("error") && error.at("error").is_string()) << reply.body;
    const json after = get_json(server(), "/api/state");
    EXPECT_EQ(before.at("variables"), after.at("variables"));
    EXPECT_EQ(before.at("log"), after.at("log"));
  }
}

// What cannot be read as HTTP is answered 400 with a JSON error, never a silent close.
TEST_F(ServeApi, MalformedRequestsAreAnswered400InJson) {
  const std::string host = "Host: " + server().host_header() + "\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not HTTP", "GARBAGE\r\n\r\n"},
      {"bad version", "GET / HTTP/9\r\n" + host + "\r\n"},
      {"control byte in the target", "GET /\x01 HTTP/1.1\r\n" + host + "\r\n"},
      {"length not a number", "POST /api/variables HTTP/1.1\r\n" + host + "Content-Length: ten\r\n\r\n"},
      {"header without a colon", "GET / HTTP/1.1\r\n" + host + "Broken header\r\n\r\n"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string answer = testing_support::raw_exchange(server(), bytes);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos) << answer;
    EXPECT_NE(answer.find("{\"error\":\"malformed request"), std::string::npos) << answer;
  }
}

// The channel speaks JSON text: a binary message closes it with "unsupported data" and acts on nothing.
TEST_F(ServeApi, PushChannelRefusesBinaryMessages) {
  const json before = get_json(server(), "/api/state").at("variables");
  PushSocket socket(server());
  ASSERT_EQ(socket.read().at("t"), "hello");
  socket.write_binary(json{{"t", "var"}, {"id", 1}, {"token", 304}, {"value", 3}}.dump());
  try {
    for (;;) socket.read();
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), testing_support::websocket::error::closed) << e.what();
  }
  EXPECT_EQ(socket.ws().reason().code, testing_support::websocket::close_code::unknown_data);
  EXPECT_EQ(get_json(server(), "/api/state").at("variables"), before);
}

TEST_F(ServeApi, PushChannelRefusesAnotherSitesPage) {
  try {
    PushSocket page(server(), "http://example.com");
    FAIL() << "another site's page was taken";
  } catch (const testing_support::PushRefused& refused) {
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_NE(refused.body.find("another site"), std::string::npos) << refused.body;
  }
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

TEST(ServeStart, FaultyPanelFileIsOneLineNamingTheField) {
  const auto folder = testing_support::scratch_folder();
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", "bad.json: not JSON"},
      {"no modules", R"({"modules": []})", "bad.json: modules: expected a list of one module or more"},
      {"x not a number", R"({"modules": [{"file": "a.dll", "x": "left", "y": 0}]})",
       "bad.json: modules[0].x: expected a number"},
      {"unknown field", R"({"modules": [{"file": "a.dll", "x": 0, "y": 0, "colour": 1}]})",
       "bad.json: modules[0].colour: unknown field"},
      {"event sets nothing offered",
       R"({"modules": [{"file": "a.dll", "x": 0, "y": 0}], "events": [{"id": "0x1011C", "sets": 128}]})",
       "bad.json: events[0].sets: names no variable"},
      {"start out of range",
       R"({"modules": [{"file": "a.dll", "x": 0, "y": 0}], "variables": [{"token": 1, "name": "a", "min": 0, "max": 2, "start": 3}]})",
       "bad.json: variables[0].start: expected a number from 0 to 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(folder / "bad.json") << c.text; }
    const auto run = testing_support::run_gaugebench({"serve", (folder / "bad.json").string(), "--port", "0"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(ServeStart, OtherThanLoopbackIsWarnedAboutAndSigtermStopsCleanly) {
  ServerProcess server({panel_file(), "--bind", "0.0.0.0", "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  EXPECT_NE(server.err().find("warning: serving on 0.0.0.0, not on loopback"), std::string::npos) << server.err();
  EXPECT_EQ(server.stop(), 0);
}

// A module that faults or loops shows its finding on its gauge; the rest of the panel keeps running.
TEST(ServeStart, MisbehavingModulesShowTheirFindingsWhileTheRestRuns) {
  const auto folder = testing_support::scratch_folder();
  const std::filesystem::path fixtures = GAUGE_FIXTURE_DIR;
  std::filesystem::copy_file(fixtures / "fixture_endless.dll", folder / "fixture_endless.dll");
  std::filesystem::copy_file(fixtures / "fixture_read.dll", folder / "fixture_read.dll");
  std::filesystem::copy_file(dist_file(kThrottle), folder / kThrottle);
  ServerProcess server({folder.string(), "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  const json panel = get_json(server, "/api/panel");
  ASSERT_EQ(panel.at("gauges").size(), 3u);
  std::map<std::string, json> findings;
  for (const json& g : panel.at("gauges")) findings[g.at("file")] = g.at("finding");
  ASSERT_TRUE(findings.at("fixture_endless.dll").is_object());
  EXPECT_EQ(findings.at("fixture_endless.dll").at("id"), "call.endless");
  EXPECT_EQ(findings.at("fixture_read.dll").at("id"), "call.memory-fault");
  EXPECT_TRUE(findings.at(kThrottle).is_null());
  // Laid out side by side, with every variable they read offered.
  EXPECT_LT(panel.at("gauges").at(0).at("x"), panel.at("gauges").at(1).at("x"));
  std::set<int> tokens;
  for (const json& v : panel.at("variables")) tokens.insert(v.at("token").get<int>());
  for (int token : {128, 129, 130}) EXPECT_EQ(tokens.count(token), 1u) << token;

  const auto reply = post(server, "/api/pointer", {{"gauge", kThrottle}, {"x", 20}, {"y", 100}, {"action", "down"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json().at("events").size(), 1u);
  EXPECT_EQ(request(server, http::verb::get, std::string("/api/gauges/") + kThrottle + ".png").status, 200);
}

TEST(ServeStart, ClientsBeyondTheBoundAreRefusedClearly) {
  ServerProcess server({panel_file(), "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  std::vector<std::unique_ptr<PushSocket>> sockets;
  for (int i = 0; i < 32; ++i) sockets.push_back(std::make_unique<PushSocket>(server));
  try {
    PushSocket one_more(server);
    FAIL() << "a 33rd page was taken";
  } catch (const testing_support::PushRefused& refused) {
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_NE(refused.body.find("too many clients"), std::string::npos) << refused.body;
  }
  sockets.pop_back();
  // The place freed is taken again once the server has seen the page go.
  EXPECT_TRUE(testing_support::eventually([&] {
    try {
      PushSocket again(server);
      return true;
    } catch (const testing_support::PushRefused&) {
      return false;
    }
  }));
}

// A folder panel of the throttle quadrant beside copies of a fixture.
std::filesystem::path panel_folder(const std::string& fixture, int copies) {
  const auto folder = testing_support::scratch_folder();
  const std::filesystem::path fixtures = GAUGE_FIXTURE_DIR;
  for (int i = 0; i < copies; ++i) {
    std::filesystem::copy_file(fixtures / (fixture + ".dll"), folder / (fixture + "_" + std::to_string(i) + ".dll"));
  }
  std::filesystem::copy_file(dist_file(kThrottle), folder / kThrottle);
  return folder;
}

json gauge_state(const ServerProcess& server, const std::string& file) {
  const json state = get_json(server, "/api/state");
  for (const json& g : state.at("gauges")) {
    if (g.at("file") == file) return g;
  }
  return nullptr;
}

// Eight gauges whose value callbacks run close to the instruction budget do not stall the ninth:
// they are marked slow and still drawn, at the rate their cost allows, and the throttle answers.
TEST(ServeStart, SlowGaugesAreMarkedAndDrawnWhileTheOthersRun) {
  ServerProcess server({panel_folder("fixture_slow", 8).string(), "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  ASSERT_EQ(post(server, "/api/variables", {{"token", 7}, {"value", 1}}).status, 200);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::set<std::string> slow_and_drawn;
  while (slow_and_drawn.size() < 8 && std::chrono::steady_clock::now() < deadline) {
    const json state = get_json(server, "/api/state");
    for (const json& g : state.at("gauges")) {
      if (g.at("slow").is_object() && g.at("elements").at(1).at("value") == 1.0) slow_and_drawn.insert(g.at("file"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(slow_and_drawn.size(), 8u);
  const json slow = gauge_state(server, "fixture_slow_0.dll").at("slow");
  ASSERT_TRUE(slow.is_object());
  EXPECT_EQ(slow.at("id"), serve::kSlowFindingId);
  EXPECT_TRUE(gauge_state(server, kThrottle).at("slow").is_null()) << gauge_state(server, kThrottle);
  EXPECT_TRUE(gauge_state(server, kThrottle).at("finding").is_null());
  for (int press = 0; press < 20; ++press) {
    const auto reply =
        post(server, "/api/pointer", {{"gauge", kThrottle}, {"x", 20}, {"y", 100 + press}, {"action", "down"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json().at("events").size(), 1u);
  }
  EXPECT_EQ(server.stop(), 0);
}

// A handler that sends 100,000 events in one call is stopped at the host's budget of events a call:
// its gauge gets the finding validate gives, the answer stays small, and the rest of the panel goes on.
TEST(ServeStart, OnePointerActionCarriesOutABoundedNumberOfEvents) {
  ServerProcess server({panel_folder("fixture_handler_event_storm", 1).string(), "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  const auto reply = post(server, "/api/pointer",
                          {{"gauge", "fixture_handler_event_storm_0.dll"}, {"x", 0}, {"y", 0}, {"action", "down"}});
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 400);
  EXPECT_LT(reply.body.size(), 64u * 1024);
  const json answer = reply.json();
  EXPECT_TRUE(answer.at("events").empty());
  ASSERT_TRUE(answer.contains("finding")) << reply.body.substr(0, 400);
  EXPECT_EQ(answer.at("finding").at("id"), "call.too-many-events");
  int findings = 0;
  const json state = get_json(server, "/api/state");
  for (const json& entry : state.at("log")) {
    findings += entry.at("kind") == "finding" && entry.at("id") == "call.too-many-events";
  }
  EXPECT_EQ(findings, 1);
  // The rest of the panel goes on.
  const auto lever =
      post(server, "/api/pointer", {{"gauge", kThrottle}, {"x", 20}, {"y", 100}, {"action", "down"}});
  EXPECT_EQ(lever.json().at("events").size(), 1u);
}

// Idle sockets, however many and however often reopened, cannot shut a client out: the longest
// waiting gives way to a newcomer.
TEST(ServeStart, IdleSocketsCannotShutOutARequest) {
  ServerProcess server({panel_file(), "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  boost::asio::io_context io;
  const tcp::endpoint endpoint(boost::asio::ip::make_address(server.host()), server.port());
  std::deque<tcp::socket> idle;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Three hundred more idle sockets, the oldest hundred of the last round dropped and reopened.
    for (int i = 0; i < (round == 0 ? 300 : 100); ++i) {
      if (round > 0) idle.pop_front();
      idle.emplace_back(io).connect(endpoint);
    }
    for (int i = 0; i < 5; ++i) {
      const auto reply = request(server, http::verb::get, "/api/state");
      EXPECT_EQ(reply.status, 200);
    }
  }
  EXPECT_EQ(server.stop(), 0);
}

// Forty pages asking at once: no more than the bound are taken, the rest told why.
TEST(ServeStart, ConcurrentUpgradesCannotPassThePageBound) {
  ServerProcess server({panel_file(), "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  constexpr int kAsking = 40;
  std::vector<std::unique_ptr<PushSocket>> pages(kAsking);
  std::vector<std::string> refusals(kAsking);
  std::atomic<bool> go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kAsking; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      try {
        pages[i] = std::make_unique<PushSocket>(server);
      } catch (const boost::system::system_error& e) {
        refusals[i] = e.code().message();
      }
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  int taken = 0;
  for (int i = 0; i < kAsking; ++i) {
    if (pages[i]) {
      ++taken;
    } else {
      EXPECT_EQ(refusals[i], boost::system::error_code(testing_support::websocket::error::upgrade_declined).message());
    }
  }
  EXPECT_EQ(taken, static_cast<int>(serve::kMaxPushClients));
  const auto answer = request(server, http::verb::get, "/api/live");
  EXPECT_EQ(answer.status, 503);
  EXPECT_NE(answer.body.find("too many clients"), std::string::npos) << answer.body;
}

}  // namespace
