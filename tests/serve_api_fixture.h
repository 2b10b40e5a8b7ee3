// What the live panel's API tests share: our panel's file and three of its gauges, and a
// `gaugebench serve` of our panel shared by a suite's tests, with the engine model off so that no
// variable moves under a test's feet.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "module_files.h"
#include "serve_support.h"

namespace testing_support {

inline constexpr const char* kThrottle = "TOVEL_throttle.single_prop.gau";
inline constexpr const char* kMag = "tovel_orvik_mag.dll";
inline constexpr const char* kFuel = "tovel_orvik_fuel.dll";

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
    for (nlohmann::json m = socket.read(); m.at("t") != "ack"; m = socket.read()) {
    }
  }
  static const ServerProcess& server() { return *server_; }
  static double variable(int token) {
    return get_json(server(), "/api/state").at("variables").at(std::to_string(token)).get<double>();
  }
  static nlohmann::json pointer(const std::string& gauge, double x, double y, const std::string& action) {
    const auto reply = post(server(), "/api/pointer", {{"gauge", gauge}, {"x", x}, {"y", y}, {"action", action}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json();
  }

 private:
  static inline ServerProcess* server_ = nullptr;
};

}  // namespace testing_support
