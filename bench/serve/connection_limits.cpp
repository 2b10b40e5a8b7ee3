// The bounds on clients and which place gives way to a newcomer (connection_limits.h).
#include "connection_limits.h"

#include <utility>

namespace serve {

// Keeps two maps, connections and pages, that share one id counter. Each entry holds its close
// callback, its waiting flag and a `since` time read from the injected clock. admit and take_page
// free a place when the bound is reached by evicting the entry that has been waiting or quiet the
// longest. waiting() and page_heard() restart that entry's clock.
std::map<ConnectionLimits::Id, ConnectionLimits::Connection>::iterator ConnectionLimits::yielding_connection(
    bool sending) {
  const Clock::time_point now = now_();
  auto oldest = connections_.end();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->second.waiting && (oldest == connections_.end() || it->second.since < oldest->second.since)) {
      oldest = it;
    }
  }
  // Example: with fresh_grace at 5 s and the oldest waiter at 3 s, a newcomer that has sent
  // nothing is refused, while one that has sent bytes still takes the place.
  if (oldest != connections_.end() && !sending && now - oldest->second.since < bounds_.fresh_grace) {
    return connections_.end();
  }
  return oldest;
}

std::optional<ConnectionLimits::Id> ConnectionLimits::admit(std::function<void()> close, bool sending) {
  if (connections_.size() >= bounds_.max_connections) {
    const auto yielding = yielding_connection(sending);
    if (yielding == connections_.end()) return std::nullopt;
    // Its session ends on the closed socket and leaves then; it no longer counts from now.
    std::function<void()> evict = std::move(yielding->second.close);
    connections_.erase(yielding);
    evict();
  }
  const Id id = next_++;
  connections_[id] = {std::move(close), true, now_()};
  return id;
}

void ConnectionLimits::waiting(Id id, bool waiting) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  found->second.waiting = waiting;
  found->second.since = now_();
}

void ConnectionLimits::leave(Id id) { connections_.erase(id); }

std::map<ConnectionLimits::Id, ConnectionLimits::Connection>::const_iterator ConnectionLimits::yielding_page() const {
  const Clock::time_point now = now_();
  auto quietest = pages_.end();
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    // A page still without a closer, one before page_closer, never gives way.
    if (it->second.close && (quietest == pages_.end() || it->second.since < quietest->second.since)) quietest = it;
  }
  // A page heard within page_grace is kept, and so is every page after it, because it is the
  // quietest of them.
  if (quietest != pages_.end() && now - quietest->second.since < bounds_.page_grace) return pages_.end();
  return quietest;
}

bool ConnectionLimits::page_available() const {
  return pages_.size() < bounds_.max_pages || yielding_page() != pages_.end();
}

std::optional<ConnectionLimits::Id> ConnectionLimits::take_page() {
  if (pages_.size() >= bounds_.max_pages) {
    const auto yielding = yielding_page();
    if (yielding == pages_.end()) return std::nullopt;
    std::function<void()> evict = yielding->second.close;
    pages_.erase(yielding);
    evict();
  }
  const Id id = next_++;
  pages_[id] = {nullptr, true, now_()};
  return id;
}

void ConnectionLimits::page_closer(Id page, std::function<void()> close) {
  const auto found = pages_.find(page);
  if (found != pages_.end()) found->second.close = std::move(close);
}

void ConnectionLimits::page_heard(Id page) {
  const auto found = pages_.find(page);
  if (found != pages_.end()) found->second.since = now_();
}

void ConnectionLimits::leave_page(Id page) { pages_.erase(page); }

}  // namespace serve
