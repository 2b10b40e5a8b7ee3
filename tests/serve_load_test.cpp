// Eight clients at once on one live panel, for a bounded time: every pointer action is carried out
// exactly once (found once in the event log by its sequence number), every client hears every
// change, and the server's memory stays within its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <map>
#include <thread>

#include "module_files.h"
#include "serve_support.h"

namespace GAUGE_UNITY_ID {

using nlohmann::json;
using testing_support::PushSocket;
using testing_support::ServerProcess;

constexpr int kClients = 8;
constexpr int kDragsEach = 25;  // a press, three moves and a release each
constexpr auto kTimeBound = std::chrono::seconds(60);
// The bound on the server's peak resident memory: an emulator a module, the page and the log (some
// 28 MiB as built; AddressSanitizer's shadow memory and quarantine take several times that).
#if GAUGE_SANITIZED
constexpr long kMemoryBoundKib = 384 * 1024;
#else
constexpr long kMemoryBoundKib = 96 * 1024;
#endif

TEST(ServeLoad, EightClientsEveryPointerActionExactlyOnceMemoryBounded) {
  ServerProcess server({testing_support::panel_file(), "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  const auto deadline = std::chrono::steady_clock::now() + kTimeBound;
  std::vector<std::vector<std::uint64_t>> seqs(kClients);
  std::vector<std::uint64_t> last_revision(kClients);
  std::vector<std::uint64_t> final_revision(kClients);
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> threads;
  std::barrier all_done(kClients);
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      bool arrived = false;
      try {
        PushSocket socket(server);
        json message = socket.read();
        if (message.at("t") != "hello") throw std::runtime_error("no hello first");
        last_revision[c] = message.at("r").get<std::uint64_t>();
        // Every update is heard: each carries the revision after the last one this client heard.
        const auto heard = [&](const json& m) {
          if (m.at("t") != "u") return;
          const auto r = m.at("r").get<std::uint64_t>();
          if (r != last_revision[c] + 1) {
            throw std::runtime_error("update " + std::to_string(r) + " came after " +
                                     std::to_string(last_revision[c]));
          }
          last_revision[c] = r;
        };
        int id = 0;
        for (int drag = 0; drag < kDragsEach && std::chrono::steady_clock::now() < deadline; ++drag) {
          const double x = 20 + 32 * (c % 3);  // the three levers
          const std::vector<std::pair<const char*, double>> actions = {
              {"down", 300}, {"move", 250}, {"move", 150}, {"move", 60 + c}, {"up", 60}};
          for (const auto& [action, y] : actions) {
            socket.write({{"t", "pointer"},
                          {"id", ++id},
                          {"gauge", "TOVEL_throttle.single_prop.gau"},
                          {"x", x},
                          {"y", y},
                          {"action", action}});
            for (;;) {
              message = socket.read();
              heard(message);
              if (message.at("t") == "error") throw std::runtime_error(message.dump());
              if (message.at("t") == "ack" && message.at("id") == id) break;
            }
            seqs[c].push_back(message.at("answer").at("seq").get<std::uint64_t>());
          }
        }
        // Once every client has acted, each hears the updates up to the state's revision.
        arrived = true;
        all_done.arrive_and_wait();
        final_revision[c] = testing_support::get_json(server, "/api/state").at("revision").get<std::uint64_t>();
        while (last_revision[c] < final_revision[c]) heard(socket.read());
      } catch (const std::exception& e) {
        failures[c] = e.what();
        if (!arrived) all_done.arrive_and_drop();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(failures[c], "") << "client " << c;
    EXPECT_GE(last_revision[c], final_revision[c]) << "client " << c;
    EXPECT_GT(final_revision[c], 0u) << "client " << c;
  }

  const json state = testing_support::get_json(server, "/api/state");
  std::map<std::uint64_t, int> pointer_entries;
  for (const json& entry : state.at("log")) {
    if (entry.at("kind") == "pointer") ++pointer_entries[entry.at("seq").get<std::uint64_t>()];
  }
  std::size_t actions = 0;
  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(seqs[c].size(), static_cast<std::size_t>(kDragsEach * 5)) << "client " << c << " ran out of time";
    for (std::uint64_t seq : seqs[c]) {
      ++actions;
      EXPECT_EQ(pointer_entries[seq], 1) << "client " << c << ", seq " << seq;
    }
  }
  EXPECT_EQ(pointer_entries.size(), actions) << "the log holds pointer actions nobody sent";
  const long peak = server.peak_kib();
  RecordProperty("server_peak_kib", std::to_string(peak));
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kMemoryBoundKib);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
