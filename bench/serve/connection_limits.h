// The bounds on clients, which no local client can fill for good: at most kMaxConnections at once
// (HTTP and pages together) and kMaxPushClients pages. A connection is `waiting` while it has not
// sent a whole request (fresh, or idle between keep-alive requests); when a new connection finds the
// bound reached, the one that has waited longest is closed to make room, so that idle sockets cannot
// shut others out; a newcomer that sends its request at once is served even while hundreds of idle
// sockets are reopened as fast as they are closed. Only when none is waiting is the newcomer
// refused, with a 503 that says why.
// Pages are counted from before their handshake, so that concurrent upgrades cannot pass the bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace serve {

class ConnectionLimits {
 public:
  using Id = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  ConnectionLimits(std::size_t max_connections, std::size_t max_pages)
      : max_connections_(max_connections), max_pages_(max_pages) {}

  // A new connection, waiting; `close` closes its socket. Empty when it is over the bound.
  std::optional<Id> admit(std::function<void()> close);
  // The connection waits for (or reads) a request, or is busy with one.
  void waiting(Id id, bool waiting);
  void leave(Id id);

  // A page's place, taken before its handshake; false when every place is taken.
  bool take_page();
  void leave_page();

  std::size_t connections() const { return connections_.size(); }
  std::size_t pages() const { return pages_; }
  std::size_t max_connections() const { return max_connections_; }
  std::size_t max_pages() const { return max_pages_; }

 private:
  struct Connection {
    std::function<void()> close;
    bool waiting = true;
    Clock::time_point since;
  };

  std::size_t max_connections_;
  std::size_t max_pages_;
  std::map<Id, Connection> connections_;
  Id next_ = 1;
  std::size_t pages_ = 0;
};

}  // namespace serve
