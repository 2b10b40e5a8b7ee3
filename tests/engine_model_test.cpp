// The engine model that stands in for the simulator behind the live panel.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "engine.h"

namespace GAUGE_UNITY_ID {

using serve::EngineModel;

// The model on a store of variables, as the live panel runs it.
struct Aircraft {
  std::map<std::uint32_t, double> vars = {{128, 4096}, {130, 16383}, {132, 3},  {136, 0},
                                          {144, 1594}, {303, 6},     {304, 20}, {305, 6}};
  EngineModel engine;

  EngineModel::Read read() {
    return [this](std::uint32_t token) { return vars[token]; };
  }
  void run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds / EngineModel::kStepSeconds); ++i) {
      engine.step(read(), [this](std::uint32_t token, double value) { vars[token] = value; });
    }
  }
  // The starter as the panel sends it: the event sets the key to 4, then the model hears it.
  void starter() {
    vars[132] = 4;
    engine.on_event(EngineModel::kStarterEvent, read());
  }
};

TEST(EngineModel, StarterStartsTheEngineWhichFollowsTheThrottleAndHandsTheKeyBack) {
  Aircraft a;
  a.starter();
  a.run(0.5);
  EXPECT_GT(a.vars[136], 50);
  EXPECT_LT(a.vars[136], EngineModel::kCrankRpm + 1) << "cranking";
  a.run(6);
  EXPECT_TRUE(a.engine.running());
  const double idle = 700 + 1800 * 4096.0 / 16383;
  EXPECT_NEAR(a.vars[136], idle, 10);
  EXPECT_EQ(a.vars[132], 3) << "above 1000 rpm the key comes back from start to BEIDE";
  EXPECT_GT(a.vars[144], 1594 + 1000) << "the exhaust heats";
  EXPECT_LT(a.vars[304], 20) << "fuel flows";
  a.vars[128] = 16383;
  a.run(8);
  EXPECT_NEAR(a.vars[136], 2500, 5);
}

TEST(EngineModel, NoStartWithoutFuelMixtureOrIgnition) {
  struct Case {
    const char* name;
    std::uint32_t token;
    double value;
  };
  for (const Case& c : {Case{"no fuel", 304, 0}, Case{"mixture cut off", 130, 0}, Case{"key on AUF", 132, 0}}) {
    SCOPED_TRACE(c.name);
    Aircraft a;
    if (c.token == 304) a.vars[303] = a.vars[305] = 0;
    a.vars[c.token] = c.value;
    a.engine.on_event(EngineModel::kStarterEvent, a.read());  // the key stays where the case puts it
    a.run(6);
    EXPECT_FALSE(a.engine.running());
    EXPECT_LT(a.vars[136], 100);
  }
}

TEST(EngineModel, KeyOnAufStopsAndALeanMixtureSlowsTheEngine) {
  Aircraft a;
  a.vars[128] = 16383;
  a.starter();
  a.run(10);
  ASSERT_TRUE(a.engine.running());
  const double rich = a.vars[136];
  a.vars[130] = 0.3 * 16383;  // below 60 %: less power
  a.run(8);
  EXPECT_LT(a.vars[136], rich - 500);
  EXPECT_TRUE(a.engine.running());
  a.vars[132] = 0;
  a.run(10);
  EXPECT_FALSE(a.engine.running());
  EXPECT_LT(a.vars[136], 10);
}

// The starter is spring-loaded: the key leaves start when cranking ends, however fast the engine.
TEST(EngineModel, KeyComesBackFromStartWhenCrankingEndsWhateverTheSpeed) {
  struct Case {
    const char* name;
    std::uint32_t token;
    double value;
    bool runs;
  };
  for (const Case& c : {Case{"no fuel", 304, 0, false}, Case{"throttle closed: idles below 1000 rpm", 128, 0, true},
                        Case{"mixture cut off", 130, 0, false}}) {
    SCOPED_TRACE(c.name);
    Aircraft a;
    if (c.token == 304) a.vars[303] = a.vars[305] = 0;
    a.vars[c.token] = c.value;
    a.starter();
    a.run(EngineModel::kCrankSeconds - 0.5);
    EXPECT_EQ(a.vars[132], 4) << "still cranking";
    a.run(1);
    EXPECT_EQ(a.vars[132], 3);
    EXPECT_LT(a.vars[136], EngineModel::kHostOwnsKeyRpm);
    EXPECT_EQ(a.engine.running(), c.runs);
  }
}

// Rounding to fixed steps must not stall the approach: a stopped engine settles exactly at rest,
// and then its variables stop changing.
TEST(EngineModel, StoppedEngineReachesExactlyZeroRpmAndAmbientTemperature) {
  Aircraft a;
  a.vars[128] = 16383;
  a.starter();
  a.run(20);
  ASSERT_TRUE(a.engine.running());
  ASSERT_GT(a.vars[144], 7000);
  a.vars[132] = 0;
  a.run(150);
  EXPECT_EQ(a.vars[136], 0);
  EXPECT_EQ(a.vars[144], EngineModel::kAmbientC * EngineModel::kHostUnitsPerC);
  const auto settled = a.vars;
  a.run(1);
  EXPECT_EQ(a.vars, settled);
}

TEST(EngineModel, HostileVariablesKeepItsOutputsFinite) {
  Aircraft a;
  for (std::uint32_t token : {128u, 130u, 136u, 144u, 303u, 304u, 305u}) a.vars[token] = std::nan("");
  a.starter();
  a.vars[132] = 1e300;
  a.run(2);
  // What it writes: the engine speed and the exhaust temperature.
  EXPECT_TRUE(std::isfinite(a.vars[136]) && a.vars[136] <= EngineModel::kCrankRpm) << a.vars[136];
  EXPECT_TRUE(std::isfinite(a.vars[144])) << a.vars[144];
  EXPECT_FALSE(a.engine.running());
}

}  // namespace
