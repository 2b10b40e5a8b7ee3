// The live panel's event log and slow marks, without a server: each source of the log keeps its
// own share, so a flood from one never pushes another's entries out; a gauge is marked slow for a
// cost that stays over its budget, never for a few costly placements on a busy machine.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "event_log.h"
#include "module_files.h"
#include "serve_support.h"
#include "slow_mark.h"

namespace GAUGE_UNITY_ID {

using nlohmann::json;
using serve::EventLog;
using serve::SlowMark;

std::size_t count_kind(const json& entries, const std::string& kind) {
  std::size_t n = 0;
  for (const json& e : entries) n += e.at("kind") == kind ? 1 : 0;
  return n;
}

TEST(EventLog, AFloodOfOneSourceKeepsTheOthersEntries) {
  EventLog log;
  const std::uint64_t event = log.add({{"kind", "event"}, {"id", 0x1011C}}, 1.0);
  const std::uint64_t finding = log.add({{"kind", "finding"}, {"id", "call.fault"}}, 1.5);
  // Five minutes of FlightGear notes at 13 a second, and more pointer actions than the pointer's share.
  for (int i = 0; i < 5 * 60 * 13; ++i) log.add({{"kind", "flightgear"}, {"message", std::to_string(i)}}, 2.0);
  for (std::size_t i = 0; i < EventLog::share("pointer") + 10; ++i) log.add({{"kind", "pointer"}}, 3.0);

  const json all = log.all();
  EXPECT_EQ(count_kind(all, "event"), 1u);
  EXPECT_EQ(count_kind(all, "finding"), 1u);
  EXPECT_EQ(count_kind(all, "flightgear"), EventLog::share("flightgear"));
  EXPECT_EQ(count_kind(all, "pointer"), EventLog::share("pointer"));
  EXPECT_EQ(all.at(0).at("seq"), event);
  EXPECT_EQ(all.at(1).at("seq"), finding);
  // The newest of the flood are the ones kept, oldest first, in sequence.
  EXPECT_EQ(all.at(2).at("message"), std::to_string(5 * 60 * 13 - EventLog::share("flightgear")));
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].at("seq"), all[i].at("seq"));
}

TEST(EventLog, NewestAndAfterGiveTheTailInOrder) {
  EventLog log;
  for (int i = 0; i < 10; ++i) log.add({{"kind", i % 2 ? "event" : "pointer"}, {"n", i}}, i * 0.5);
  EXPECT_EQ(log.last_seq(), 10u);
  const json tail = log.newest(3);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail.at(0).at("n"), 7);
  EXPECT_EQ(tail.at(2).at("time"), 4.5);
  const json after = log.after(8);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at(0).at("seq"), 9u);
  EXPECT_TRUE(log.after(10).empty());
  EXPECT_EQ(log.newest(100).size(), 10u);
}

struct SlowCase {
  const char* name;
  std::vector<double> costs_ms;  // one placement's processor time each
  bool marked;                   // after the last
};

TEST(SlowMark, OnlyASustainedCostMarksAGauge) {
  constexpr auto budget = std::chrono::microseconds(4000);
  const SlowCase cases[] = {
      // A healthy gauge on a machine kept busy: 0.02 to 0.24 ms, with some placements at 4 to 8 ms.
      {"healthy, busy machine", {0.02, 4.1, 0.05, 8.1, 0.24, 0.03, 6.0, 0.1, 5.2, 0.02, 0.04, 7.9, 0.2}, false},
      {"healthy, four costly in a row", {0.1, 0.1, 0.1, 0.1, 0.1, 8, 8, 8, 8, 0.1, 0.1}, false},
      {"a gauge over its budget throughout", {6, 7, 6.5, 9, 6, 7}, true},
      {"one placement far over the budget", {13}, true},
      {"one placement at twice the budget", {0.1, 8.1}, false},
      {"slow, then quick again", {6, 7, 6.5, 9, 6, 0.1, 0.1, 0.2, 0.1, 0.1, 0.3, 0.1, 0.1}, false},
      {"slow, then just under the budget", {6, 7, 6.5, 9, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3}, true},
  };
  for (const SlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    SlowMark mark;
    for (double ms : c.costs_ms) {
      mark.observe(std::chrono::duration_cast<SlowMark::Cost>(std::chrono::duration<double, std::milli>(ms)), budget);
    }
    EXPECT_EQ(mark.marked(), c.marked) << "median " << std::chrono::duration<double, std::milli>(mark.median()).count()
                                       << " ms";
  }
}

// The panel's own gauges, placed some hundreds of times while every core is kept busy (two spinning
// threads a core): none is marked slow.
TEST(SlowMark, HealthyGaugesAreNotMarkedOnABusyMachine) {
  testing_support::ServerProcess server(
      {testing_support::panel_file(), "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  std::atomic<bool> busy = true;
  std::vector<std::thread> spinners;
  for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
    spinners.emplace_back([&busy] {
      // At the lowest priority: the machine is kept busy, and tests running beside this one still
      // get their share.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
      volatile double x = 1;
      while (busy.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
    });
  }
  // Every gauge placed anew each time: the throttle, the mixture, the fuel, the rpm and the EGT move.
  for (int i = 0; i < 300; ++i) {
    for (const std::uint32_t token : {128u, 130u, 136u, 144u, 303u}) {
      testing_support::post(server, "/api/variables", {{"token", token}, {"value", (i * 37 + token) % 1000}});
    }
  }
  busy = false;
  for (std::thread& t : spinners) t.join();
  const json state = testing_support::get_json(server, "/api/state");
  for (const json& gauge : state.at("gauges")) {
    EXPECT_TRUE(gauge.at("slow").is_null()) << gauge.at("file") << ": " << gauge.at("slow");
  }
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace GAUGE_UNITY_ID
