// A stand-in for FlightGear's property listener (/PropertyListener, WebSocket, JSON text frames) on
// a free loopback port, run on a thread of its own: it answers "get" and "addListener" with the
// property's value, pushes a listened property each time the test changes it, and keeps the "set"
// commands it receives (and applies them). It can also misbehave: close every connection right
// after the handshake, or answer only with junk.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A fake FlightGear whose coroutines all run on the one io_context thread. accept() spawns a
// session per connection. Each session spawns a writer and a pusher, and all three hold the same
// Peer through a shared_ptr, so the Peer outlives whichever of them returns last. mutex_ guards
// the properties, the writes, the connection times and the request count, which the test thread
// reads. A Peer's out queue is only touched from the io thread, so it needs no lock.
class FakeFlightGear {
 public:
  // kListener answers requests normally. kCloseAtOnce closes the socket right after the WebSocket
  // handshake. kJunk answers every request with the same three unusable frames, whatever the
  // request was.
  enum class Mode { kListener, kCloseAtOnce, kJunk };
  using Clock = std::chrono::steady_clock;

  // Port 0 lets the system choose a free port, which address() reports. Each initial property
  // starts at version 1, above the 0 that addListener records, so a listener gets its first value
  // at the next push.
  explicit FakeFlightGear(std::map<std::string, nlohmann::json> properties, Mode mode = Mode::kListener)
      : mode_(mode), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    for (auto& [path, value] : properties) properties_[path] = {std::move(value), 1};
    boost::asio::co_spawn(io_, accept(), boost::asio::detached);
    // The thread starts last, after the acceptor is bound and the accept loop is queued, so run()
    // has work and does not return at once.
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() abandons the suspended coroutines wherever they wait. join() then waits until the
  // thread leaves run().
  ~FakeFlightGear() {
    io_.stop();
    thread_.join();
  }
  FakeFlightGear(const FakeFlightGear&) = delete;
  FakeFlightGear& operator=(const FakeFlightGear&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  // Changes a property as FlightGear would; listeners get it within one push (some 10 ms).
  void set(const std::string& path, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    // An unknown path is created at version 0, so this first set makes it version 1. That differs
    // from the version 0 a fresh listener recorded, so the pusher sends it.
    auto& p = properties_[path];
    p.value = std::move(value);
    ++p.version;
  }
  // Returns a null json for a path that was never set.
  nlohmann::json get(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = properties_.find(path);
    return found == properties_.end() ? nlohmann::json() : found->second.value;
  }
  // The "set" commands received, oldest first, as {"node", "value"}.
  std::vector<nlohmann::json> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Muted, it reads and answers nothing, as FlightGear stalled.
  void mute(bool muted) { muted_ = muted; }
  // A time is recorded after each successful handshake, also in kCloseAtOnce mode, before the
  // socket closes.
  std::vector<Clock::time_point> connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  // Counts frames read while not muted, including ones that do not parse as JSON or name no node.
  std::size_t requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  struct Property {
    nlohmann::json value;
    // Bumped on every set. A listener compares it with the version it last pushed to decide what
    // is due.
    std::uint64_t version = 0;
  };
  struct Peer {
    // The wake timer lives on the stream's executor. send() cancels it to rouse a writer waiting
    // for output.
    explicit Peer(boost::asio::ip::tcp::socket socket) : ws(std::move(socket)), wake(ws.get_executor()) {}
    Stream ws;
    boost::asio::steady_timer wake;
    std::deque<std::string> out;
    // Version 0 means nothing pushed yet. Every property version is at least 1, so a newly
    // listened path is sent at the next push.
    std::map<std::string, std::uint64_t> listened;  // path -> version pushed
    // Set by the session when reading fails. The writer and the pusher stop looping when they see
    // it.
    bool done = false;
  };
  // Makes each awaited operation return its error code in a tuple instead of throwing.
  static constexpr auto kTuple = boost::asio::experimental::as_tuple(boost::asio::use_awaitable);

  boost::asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      // Ends the accept loop on any error, such as the acceptor closing when io_ stops.
      if (ec) co_return;
      boost::asio::co_spawn(io_, session(std::make_shared<Peer>(std::move(socket))), boost::asio::detached);
    }
  }

  std::string answer(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto found = properties_.find(path);
    // An unknown path yields empty text, which send() drops, so a "get" for it gets no reply at
    // all.
    if (found == properties_.end()) return {};
    return nlohmann::json{{"path", path}, {"value", found->second.value}, {"ts", 1.0}}.dump();
  }

  void send(Peer& peer, std::string text) {
    if (text.empty()) return;
    peer.out.push_back(std::move(text));
    // Cancelling the far-future wait ends the writer's async_wait, so it loops back and finds the
    // queued text.
    peer.wake.cancel();
  }

  boost::asio::awaitable<void> session(std::shared_ptr<Peer> peer) {
    auto [ec] = co_await peer->ws.async_accept(kTuple);
    if (ec) co_return;
    {
      std::lock_guard lock(mutex_);
      connections_.push_back(Clock::now());
    }
    // The Peer is dropped without any reply; the client sees its connection closed right after the
    // handshake.
    if (mode_ == Mode::kCloseAtOnce) {
      boost::beast::error_code ignored;
      peer->ws.next_layer().socket().close(ignored);
      co_return;
    }
    // The writer and pusher exist only for a session whose handshake succeeded and which is not
    // closed at once.
    boost::asio::co_spawn(io_, writer(peer), boost::asio::detached);
    boost::asio::co_spawn(io_, pusher(peer), boost::asio::detached);
    boost::beast::flat_buffer buffer;
    for (;;) {
      auto [read_error, bytes] = co_await peer->ws.async_read(buffer, kTuple);
      if (read_error) break;
      // With exceptions off, unparseable text becomes a discarded value. The is_object check below
      // then skips it.
      const auto m = nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
      buffer.consume(buffer.size());
      // While muted, frames are still read, so the client's sends do not block, but they are
      // dropped uncounted.
      if (muted_) continue;
      {
        std::lock_guard lock(mutex_);
        ++requests_;
      }
      // Junk mode ignores the request's content: one frame that is not JSON, one for a path nobody
      // listens to, and one with a non-numeric value.
      if (mode_ == Mode::kJunk) {
        send(*peer, "{not json");
        send(*peer, R"({"path": "/nobody/listens/here", "value": 1})");
        send(*peer, R"({"path": "/engines/engine/rpm", "value": "fast"})");
        continue;
      }
      if (!m.is_object() || !m.contains("node")) continue;
      const std::string node = m.value("node", "");
      const std::string command = m.value("command", "");
      // The write is recorded first and then applied through set(). set() bumps the version, so
      // every connection listening to that node, this one included, gets the new value pushed.
      if (command == "set") {
        {
          std::lock_guard lock(mutex_);
          writes_.push_back({{"node", node}, {"value", m.at("value")}});
        }
        set(node, m.at("value"));
      } else if (command == "addListener") {
        std::lock_guard lock(mutex_);
        // Taken under mutex_ because the pusher reads listened under the same lock. Listening
        // again resets the path to 0, so its value is sent once more.
        peer->listened[node] = 0;
      } else if (command == "get") {
        send(*peer, answer(node));
      }
    }
    // Wakes the writer so it sees done and returns. The pusher notices at its next 10 ms tick.
    peer->done = true;
    peer->wake.cancel();
  }

  boost::asio::awaitable<void> writer(std::shared_ptr<Peer> peer) {
    // Writes one frame at a time, awaiting each, so two writes on the stream never overlap.
    while (!peer->done) {
      if (peer->out.empty()) {
        // With an empty queue the writer parks on a timer that never expires on its own. Only
        // send() or the session's end wakes it.
        peer->wake.expires_at(Clock::time_point::max());
        co_await peer->wake.async_wait(kTuple);
        continue;
      }
      const std::string text = std::move(peer->out.front());
      peer->out.pop_front();
      auto [ec, bytes] = co_await peer->ws.async_write(boost::asio::buffer(text), kTuple);
      // A failed write ends the writer. Text still queued is never sent.
      if (ec) co_return;
    }
  }

  // Every 10 ms, each listened property that changed since it was last pushed.
  boost::asio::awaitable<void> pusher(std::shared_ptr<Peer> peer) {
    boost::asio::steady_timer timer(io_);
    while (!peer->done) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(kTuple);
      // Skipping while muted leaves the recorded versions unchanged, so changes made meanwhile are
      // pushed once unmuted.
      if (muted_) continue;
      std::vector<std::string> due;
      {
        std::lock_guard lock(mutex_);
        for (auto& [path, pushed] : peer->listened) {
          const auto found = properties_.find(path);
          if (found == properties_.end() || found->second.version == pushed) continue;
          pushed = found->second.version;
          due.push_back(path);
        }
      }
      // Sent after the lock is released, because answer() takes mutex_ itself and std::mutex
      // cannot be locked twice by one thread.
      for (const std::string& path : due) send(*peer, answer(path));
    }
  }

  Mode mode_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Property> properties_;
  std::vector<nlohmann::json> writes_;
  std::vector<Clock::time_point> connections_;
  std::size_t requests_ = 0;
  std::atomic<bool> muted_ = false;
};

}  // namespace testing_support
