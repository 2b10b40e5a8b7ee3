// The bounds on clients, which no local client can fill for good: at most `max_connections` at
// once (HTTP and pages together) and `max_pages` pages.
//
// A connection is `waiting` while it has not sent a whole request (fresh, or idle between
// keep-alive requests). When a newcomer finds every place taken, a waiting connection gives way to
// it: the one that has waited longest, once it has waited `fresh_grace`; a newcomer that has
// already sent bytes of its request may take the place of the one waiting longest at any age. So
// idle sockets cannot shut others out, and a client that sends its request within `fresh_grace`
// of connecting is served even while hundreds of idle sockets are reopened as fast as they are
// closed. Only when none can give way is the newcomer refused, with a 503 that says why.
//
// Pages are counted from before their handshake, so that concurrent upgrades cannot pass the
// bound. When every page place is taken, the page that has sent nothing for longest gives way to a
// newcomer once it has been quiet for `page_grace`.
//
// The clock is injected, so that the rules can be checked without waiting.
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
  using Now = std::function<Clock::time_point()>;

  struct Bounds {
    std::size_t max_connections;
    std::size_t max_pages;
    Clock::duration fresh_grace;
    Clock::duration page_grace;
  };

  explicit ConnectionLimits(Bounds bounds, Now now = Clock::now) : bounds_(bounds), now_(std::move(now)) {}

  // A new connection, waiting; `close` closes its socket. Empty when it is over the bound and no
  // waiting connection may give way. `sending`: it has already sent bytes of its request.
  std::optional<Id> admit(std::function<void()> close, bool sending = false);
  // The connection waits for (or reads) a request, or is busy with one.
  void waiting(Id id, bool waiting);
  void leave(Id id);

  // A page's place, taken before its handshake; empty when every place is taken and no page has
  // been quiet long enough to give way.
  std::optional<Id> take_page();
  // Whether take_page would give a place now.
  bool page_available() const;
  // How to close the page once its channel is open; until then it does not give way.
  void page_closer(Id page, std::function<void()> close);
  // The page sent a message.
  void page_heard(Id page);
  void leave_page(Id page);

  std::size_t connections() const { return connections_.size(); }
  std::size_t pages() const { return pages_.size(); }
  std::size_t max_connections() const { return bounds_.max_connections; }
  std::size_t max_pages() const { return bounds_.max_pages; }

 private:
  struct Connection {
    std::function<void()> close;
    bool waiting = true;
    Clock::time_point since;
  };

  // The place that may give way now, if any.
  std::map<Id, Connection>::iterator yielding_connection(bool sending);
  std::map<Id, Connection>::const_iterator yielding_page() const;

  Bounds bounds_;
  Now now_;
  std::map<Id, Connection> connections_;
  std::map<Id, Connection> pages_;  // `since`: when it was last heard
  Id next_ = 1;
};

}  // namespace serve
