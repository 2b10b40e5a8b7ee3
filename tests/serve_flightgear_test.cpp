// `gaugebench serve --flightgear` when FlightGear is not there to answer (nothing listening, a
// listener that says nothing), and against a stand-in for FlightGear's property listener: loading,
// ready, live, resetting the battery, out of bounds for long, closing at once, talking junk. The
// panel keeps running with the engine model off, says which, and keeps trying. (Flown by the real
// FlightGear: tests/browser/flightgear.test.js.)
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "fake_flightgear.h"
#include "module_files.h"
#include "serve_support.h"

namespace GAUGE_UNITY_ID {

using testing_support::FakeFlightGear;
using testing_support::get_json;
using testing_support::ServerProcess;
using testing_support::state_when;

using testing_support::panel_file;

bool noted(const nlohmann::json& state, const std::string& words) {
  for (const auto& entry : state.at("log")) {
    if (entry.at("kind") == "flightgear" && entry.at("problem") == true &&
        entry.at("message").get<std::string>().find(words) != std::string::npos) {
      return true;
    }
  }
  return false;
}

struct AwayCase {
  const char* name;
  bool listening;     // a listener that accepts and never answers, or none
  std::string words;  // what the log says
};

TEST(ServeFlightGear, AwayThePanelRunsOnSaysSoAndKeepsTrying) {
  const AwayCase cases[] = {
      {"nothing listening", false, "cannot connect: Connection refused"},
      {"silent listener", true, "no property listener at /PropertyListener"},
  };
  for (const AwayCase& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short port = acceptor.local_endpoint().port();
    if (!c.listening) acceptor.close();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ServerProcess server({panel_file(), "--port", "0", "--flightgear", address});
    ASSERT_NE(server.port(), 0) << server.err();

    const auto state = state_when(server, std::chrono::seconds(30), [&](const nlohmann::json& s) {
      return noted(s, c.words) && s.at("flightgear").at("state") == "reconnecting";
    });
    EXPECT_TRUE(noted(state, c.words)) << state.at("log").dump();
    EXPECT_EQ(state.at("flightgear").at("text"), "FlightGear at " + address + ": reconnecting");
    EXPECT_EQ(state.at("flightgear").at("level"), "warn");
    EXPECT_EQ(state.at("engine").at("on"), false) << "FlightGear is the engine, even while it is away";
    // The panel works meanwhile: a press on the left lever sets the throttle.
    const auto press =
        testing_support::post(server, "/api/pointer",
                              {{"gauge", "TOVEL_throttle.single_prop.gau"}, {"x", 20}, {"y", 200}, {"action", "down"}});
    EXPECT_EQ(press.status, 200) << press.body;
    const nlohmann::json after = get_json(server, "/api/state");
    EXPECT_EQ(after.at("variables").at("128"), press.json().at("events").at(0).at("parameter"));
    // The event could not reach FlightGear, and the log says so.
    EXPECT_TRUE(noted(after, "event 0x1011C not sent")) << after.at("log").dump();
    EXPECT_EQ(server.stop(), 0);
  }
}

TEST(ServeFlightGear, ABadAddressOrAPanelWithoutAMappingIsAUsageError) {
  const auto folder = testing_support::scratch_folder();
  {
    std::ofstream(folder / "plain.json") << R"({"modules": [{"file": ")" << GAUGE_DIST_DIR
                                         << R"(/exhaust_temp.gau", "x": 0, "y": 0}]})";
  }
  struct Case {
    const char* name;
    std::string panel;
    std::string address;
    std::string message;
  };
  const Case cases[] = {
      {"no port", panel_file(), "127.0.0.1", "--flightgear 127.0.0.1: expected HOST:PORT"},
      {"empty", panel_file(), "", "--flightgear : empty; expected HOST:PORT"},
      {"port 0", panel_file(), "127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"not a host", panel_file(), "a/b:80", "the host is not a host name or an IP address"},
      {"no mapping", (folder / "plain.json").string(), "127.0.0.1:5400", "has no \"flightgear\" section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = testing_support::run_gaugebench({"serve", c.panel, "--port", "0", "--flightgear", c.address});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace GAUGE_UNITY_ID

namespace GAUGE_UNITY_ID {

using nlohmann::json;

// The c172p's properties the panel's mapping reads and writes, as a FlightGear still loading has them.
std::map<std::string, json> c172p_loading() {
  return {{"/sim/sceneryloaded", false},
          {"/controls/switches/master-bat", false},
          {"/controls/engines/current-engine/throttle", 0.25},
          {"/controls/engines/current-engine/mixture", 0.0},
          {"/controls/switches/magnetos", 0},
          {"/controls/switches/starter", false},
          {"/engines/engine/rpm", 0.0},
          {"/engines/engine/oil-temperature-degf", 70.0},
          {"/consumables/fuel/tank/level-gal_us", 5.4},
          {"/consumables/fuel/tank[1]/level-gal_us", 5.4}};
}

std::size_t writes_of(const FakeFlightGear& fg, const std::string& node) {
  std::size_t n = 0;
  for (const json& w : fg.writes()) n += w.at("node") == node ? 1 : 0;
  return n;
}

std::size_t notes_with(const json& state, const std::string& words) {
  std::size_t n = 0;
  for (const auto& e : state.at("log")) {
    n += e.at("kind") == "flightgear" && e.at("message").get<std::string>().find(words) != std::string::npos;
  }
  return n;
}

template <typename Done>
bool until(std::chrono::seconds within, Done done) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

const std::string kBattery = "/controls/switches/master-bat";

// Loading, FlightGear's values are not taken and nothing is written; ready, the values come, the
// battery is switched on, and switched on again when the aircraft switches it off; live, the
// variables FlightGear drives cannot be set from the page.
TEST(ServeFlightGear, ValuesAndWritesWaitUntilFlightGearIsReady) {
  auto properties = c172p_loading();
  properties["/engines/engine/rpm"] = 812.5;
  FakeFlightGear fg(properties);
  ServerProcess server({panel_file(), "--port", "0", "--flightgear", fg.address()});
  ASSERT_NE(server.port(), 0) << server.err();

  // Loading: asked for its values several rounds over, and none taken, nothing written.
  ASSERT_TRUE(until(std::chrono::seconds(30), [&] { return fg.requests() > 60; }));
  json state = get_json(server, "/api/state");
  EXPECT_EQ(state.at("flightgear").at("state"), "loading") << state.at("flightgear");
  EXPECT_EQ(
      state.at("flightgear").at("text"),
      "FlightGear at " + fg.address() + ": connected, waiting for FlightGear to load (its scenery and flight model)");
  EXPECT_EQ(state.at("variables").at("136"), 0) << "a value taken before FlightGear was ready";
  EXPECT_EQ(writes_of(fg, kBattery), 0u) << "the battery written before FlightGear was ready";
  EXPECT_EQ(post(server, "/api/variables", {{"token", 136}, {"value", 5}}).status, 200) << "not live: not FlightGear's";

  fg.set("/sim/sceneryloaded", true);
  state = state_when(server, std::chrono::seconds(30),
                     [](const json& s) { return s.at("flightgear").at("state") == "live"; });
  EXPECT_EQ(state.at("flightgear").at("text"), "FlightGear at " + fg.address() + ": live");
  EXPECT_EQ(state.at("flightgear").at("level"), "ok");
  EXPECT_EQ(state.at("variables").at("136"), 812.5);
  ASSERT_TRUE(until(std::chrono::seconds(10), [&] { return fg.get(kBattery) == true; }));

  // The aircraft switches the battery off as it finishes loading: switched on again, and said.
  const std::size_t before = writes_of(fg, kBattery);
  fg.set(kBattery, false);
  ASSERT_TRUE(until(std::chrono::seconds(10), [&] { return fg.get(kBattery) == true; }));
  EXPECT_EQ(writes_of(fg, kBattery), before + 1);
  EXPECT_EQ(notes_with(get_json(server, "/api/state"), kBattery + " was reset to 0; written again"), 1u);

  // Live: FlightGear's variables are read-only, with the reason; one it does not drive is not.
  const json owned = state.at("flightgear").at("owns");
  EXPECT_NE(std::find(owned.begin(), owned.end(), 303), owned.end()) << owned;
  const auto refused = post(server, "/api/variables", {{"token", 303}, {"value", 15}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.body.find("is FlightGear's while it is live"), std::string::npos) << refused.body;
  EXPECT_EQ(get_json(server, "/api/state").at("variables").at("303"), 5.4);
  EXPECT_EQ(post(server, "/api/variables", {{"token", 129}, {"value", 100}}).status, 200) << "129 is not FlightGear's";

  // A silent FlightGear (the bench asks every 100 ms) turns stale, amber, and live again when it talks.
  fg.mute(true);
  state = state_when(server, std::chrono::seconds(30),
                     [](const json& s) { return s.at("flightgear").at("state") == "stale"; });
  EXPECT_EQ(state.at("flightgear").at("level"), "warn");
  EXPECT_TRUE(state.at("flightgear").at("owns").empty()) << "stale: the page may set them";
  EXPECT_NE(state.at("flightgear").at("text").get<std::string>().find(", FlightGear is silent"), std::string::npos);
  fg.mute(false);
  EXPECT_EQ(state_when(server, std::chrono::seconds(30),
                       [](const json& s) { return s.at("flightgear").at("state") == "live"; })
                .at("flightgear")
                .at("state"),
            "live");
  EXPECT_EQ(server.stop(), 0);
}

// A value beyond its variable's bounds for long, changing all the while (an rpm over the dial's
// 3000), is noted once when it leaves and once when it returns, with the worst value seen; the
// log's events stay.
TEST(ServeFlightGear, OutOfBoundsIsNotedOnceOnLeavingAndOnceOnReturn) {
  auto properties = c172p_loading();
  properties["/sim/sceneryloaded"] = true;
  FakeFlightGear fg(properties);
  ServerProcess server({panel_file(), "--port", "0", "--flightgear", fg.address()});
  ASSERT_NE(server.port(), 0) << server.err();
  ASSERT_EQ(state_when(server, std::chrono::seconds(30),
                       [](const json& s) { return s.at("flightgear").at("state") == "live"; })
                .at("flightgear")
                .at("state"),
            "live");
  const auto press = post(server, "/api/pointer",
                          {{"gauge", "TOVEL_throttle.single_prop.gau"}, {"x", 20}, {"y", 200}, {"action", "down"}});
  ASSERT_EQ(press.status, 200);

  // 600 different values over the bound, one every 5 ms: the listener pushes each.
  double worst = 0;
  for (int i = 0; i < 600; ++i) {
    const double rpm = 3001 + (i * 37) % 900 + i * 0.01;
    worst = std::max(worst, rpm);
    fg.set("/engines/engine/rpm", rpm);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  json state =
      state_when(server, std::chrono::seconds(10), [](const json& s) { return s.at("variables").at("136") == 3000; });
  EXPECT_EQ(state.at("variables").at("136"), 3000);
  fg.set("/engines/engine/rpm", 2400);
  state =
      state_when(server, std::chrono::seconds(10), [](const json& s) { return s.at("variables").at("136") == 2400; });
  EXPECT_EQ(notes_with(state, "variable 136 (engine speed): "), 2u) << state.at("log").dump(1);
  EXPECT_EQ(notes_with(state, "from FlightGear is outside 0 to 3000; held at 3000"), 1u);
  // The worst value pushed may fall between the bench's reads; the note gives the worst it took.
  std::string back;
  for (const auto& e : state.at("log")) {
    const std::string m = e.value("message", "");
    if (m.find("back within 0 to 3000 from FlightGear; the worst value while outside was ") != std::string::npos)
      back = m;
  }
  ASSERT_FALSE(back.empty()) << state.at("log").dump(1);
  const double said = std::stod(back.substr(back.rfind(' ') + 1));
  EXPECT_GT(said, 3800);
  EXPECT_LE(said, worst);
  bool event_kept = false;
  for (const auto& e : state.at("log")) event_kept = event_kept || (e.at("kind") == "event" && e.at("id") == 0x1011C);
  EXPECT_TRUE(event_kept);
  EXPECT_EQ(server.stop(), 0);
}

// FlightGear that never gives a usable value (junk, paths nobody reads, values that are not
// numbers) is never called live and the variables keep their values; one that closes each
// connection at once is tried less and less often, and said once.
TEST(ServeFlightGear, NoUsableValueIsNeverLiveAndAConnectionWithoutValuesBacksOff) {
  {
    FakeFlightGear fg(c172p_loading(), FakeFlightGear::Mode::kJunk);
    ServerProcess server({panel_file(), "--port", "0", "--flightgear", fg.address()});
    ASSERT_NE(server.port(), 0) << server.err();
    ASSERT_TRUE(until(std::chrono::seconds(30), [&] { return fg.requests() > 100; }));
    const json state = get_json(server, "/api/state");
    EXPECT_EQ(state.at("flightgear").at("state"), "loading") << state.at("flightgear");
    EXPECT_EQ(state.at("variables").at("136"), 0);
    EXPECT_EQ(notes_with(state, ": live"), 0u);
    EXPECT_EQ(server.stop(), 0);
  }
  {
    FakeFlightGear fg(c172p_loading(), FakeFlightGear::Mode::kCloseAtOnce);
    ServerProcess server({panel_file(), "--port", "0", "--flightgear", fg.address()});
    ASSERT_NE(server.port(), 0) << server.err();
    ASSERT_TRUE(until(std::chrono::seconds(40), [&] { return fg.connections().size() >= 5; }));
    const auto at = fg.connections();
    std::vector<double> pauses;
    for (std::size_t i = 1; i < at.size(); ++i)
      pauses.push_back(std::chrono::duration<double>(at[i] - at[i - 1]).count());
    SCOPED_TRACE(::testing::PrintToString(pauses));
    // 0.5, 1, 2, 4 s: each pause about twice the last (never 0.5 s again).
    for (std::size_t i = 1; i < pauses.size(); ++i) EXPECT_GT(pauses[i], pauses[i - 1] * 1.3);
    const json state = get_json(server, "/api/state");
    EXPECT_EQ(notes_with(state, "connection lost"), 1u) << state.at("log").dump(1);
    EXPECT_NE(state.at("flightgear").at("state"), "live");
    EXPECT_EQ(server.stop(), 0);
  }
}

}  // namespace GAUGE_UNITY_ID
