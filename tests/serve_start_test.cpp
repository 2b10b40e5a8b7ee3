// `gaugebench serve` started on panels of its own: a faulty panel file, an address other than
// loopback, folders of misbehaving, slow or event-storming modules beside the throttle, and clients
// beyond the server's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "live_panel.h"
#include "module_files.h"
#include "serve_api_fixture.h"
#include "server.h"

namespace GAUGE_UNITY_ID {

using nlohmann::json;
using testing_support::dist_file;
using testing_support::get_json;
using testing_support::kThrottle;
using testing_support::panel_file;
using testing_support::post;
using testing_support::PushSocket;
using testing_support::request;
using testing_support::ServerProcess;
namespace http = testing_support::http;
using tcp = testing_support::tcp;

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
