// The live panel server's bounds and times, and what it is told to serve: stated here, below both
// the server's parts (server_core.h) and the server as a program runs it (server.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "flightgear.h"

namespace serve {

inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024;
inline constexpr std::size_t kMaxConnections = 64;  // HTTP and push clients together
inline constexpr std::size_t kMaxPushClients = 32;
inline constexpr std::size_t kMaxQueuedMessages = 256;  // a push client further behind is dropped
// New connections over the bound that wait (for the fresh grace, holding no place) for their first
// bytes; beyond that a newcomer is closed at once.
inline constexpr std::size_t kMaxWaitingNewcomers = 512;
// A connection has this long to send a whole request, from its first byte (or from connecting).
inline constexpr std::chrono::seconds kRequestTimeout{5};
// A kept-alive connection may wait this long for its next request to begin.
inline constexpr std::chrono::seconds kIdleTimeout{15};
// A page is pinged when it has sent nothing for half this time, and closed when nothing came back.
inline constexpr std::chrono::seconds kPageIdleTimeout{30};
// A fresh connection keeps its place this long while it sends nothing, unless a newcomer that
// sends its request needs the place; after that the connection waiting longest gives way to any.
inline constexpr std::chrono::seconds kFreshGrace{1};
// When every page place is taken, the page that has sent nothing for longest gives way to a
// newcomer once it has been quiet this long (answering pings is not being heard).
inline constexpr std::chrono::seconds kPageQuietGrace{5};

// The server's bounds and times. The defaults are the ones above; a program that embeds the server
// (the tests) may shorten them.
struct ServerLimits {
  std::size_t body_bytes = kMaxBodyBytes;
  std::size_t header_bytes = kMaxHeaderBytes;
  std::size_t message_bytes = kMaxMessageBytes;
  std::size_t connections = kMaxConnections;
  std::size_t pages = kMaxPushClients;
  std::size_t queued_messages = kMaxQueuedMessages;
  std::size_t waiting_newcomers = kMaxWaitingNewcomers;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::chrono::milliseconds page_idle_timeout = kPageIdleTimeout;
  std::chrono::milliseconds fresh_grace = kFreshGrace;
  std::chrono::milliseconds page_quiet_grace = kPageQuietGrace;
};

struct ServerOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8080;                    // 0: a free port
  std::optional<FlightGearAddress> flightgear;  // flown by FlightGear there, with the panel's mapping
  ServerLimits limits;
};

}  // namespace serve
