// `gaugebench serve --flightgear` when FlightGear is not there to answer: nothing listening, or a
// listener that takes the connection and says nothing. The panel keeps running with the engine
// model off, says so, and keeps trying. (Flown by the real FlightGear: tests/browser/flightgear.test.js.)
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "serve_support.h"

namespace GAUGE_UNITY_ID {

using testing_support::get_json;
using testing_support::ServerProcess;
using testing_support::state_when;

std::string panel_file() { return (std::filesystem::path(GAUGE_DIST_DIR) / "panel.json").string(); }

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

}  // namespace
