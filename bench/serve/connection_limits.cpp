#include "connection_limits.h"

namespace serve {

std::optional<ConnectionLimits::Id> ConnectionLimits::admit(std::function<void()> close) {
  if (connections_.size() >= max_connections_) {
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->second.waiting && (oldest == connections_.end() || it->second.since < oldest->second.since)) {
        oldest = it;
      }
    }
    if (oldest == connections_.end()) return std::nullopt;
    // Its session ends on the closed socket and leaves then; it no longer counts from now.
    std::function<void()> evict = std::move(oldest->second.close);
    connections_.erase(oldest);
    evict();
  }
  const Id id = next_++;
  connections_[id] = {std::move(close), true, Clock::now()};
  return id;
}

void ConnectionLimits::waiting(Id id, bool waiting) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  found->second.waiting = waiting;
  found->second.since = Clock::now();
}

void ConnectionLimits::leave(Id id) { connections_.erase(id); }

bool ConnectionLimits::take_page() {
  if (pages_ >= max_pages_) return false;
  ++pages_;
  return true;
}

void ConnectionLimits::leave_page() {
  if (pages_ > 0) --pages_;
}

}  // namespace serve
