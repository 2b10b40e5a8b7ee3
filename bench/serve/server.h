// The live panel's web server: the page, the HTTP API and the push channel (a WebSocket), on one
// thread and one event loop (Boost.Asio and Boost.Beast), with the engine model stepping on a timer
// of the same loop. The modules run beside it, each gauge on a lane of its own (gauge_lanes.h).
//
// Safe by default: it binds to loopback unless told otherwise; a request whose Host is not the
// server's own address, or whose Origin is not the server's own page, is refused (DNS rebinding,
// other pages in the same browser); requests, bodies, messages and the number of clients are
// bounded, and no client can hold the bounds for good (connection_limits.h); nothing is read from
// the disk after start-up (the page is built into the program, and the modules were loaded when
// the panel was opened).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "flightgear.h"

#include "live_panel.h"

namespace serve {

struct ServerOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8080;                    // 0: a free port
  std::optional<FlightGearAddress> flightgear;  // flown by FlightGear there, with the panel's mapping
};

inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024;
inline constexpr std::size_t kMaxConnections = 64;  // HTTP and push clients together
inline constexpr std::size_t kMaxPushClients = 32;
inline constexpr std::size_t kMaxQueuedMessages = 256;  // a push client further behind is dropped
// A connection has this long to send a whole request, from its first byte (or from connecting).
inline constexpr std::chrono::seconds kRequestTimeout{5};
// A kept-alive connection may wait this long for its next request to begin.
inline constexpr std::chrono::seconds kIdleTimeout{15};
// A page is pinged when it has sent nothing for half this time, and closed when nothing came back.
inline constexpr std::chrono::seconds kPageIdleTimeout{30};

// Whether an address is a loopback address (127.0.0.0/8, ::1).
bool is_loopback(const std::string& address);

// Serves the panel until SIGINT or SIGTERM. Writes "serving http://ADDR:PORT/" as the first line on
// `out` once it listens, and warnings on `err`. Throws std::runtime_error when it cannot listen.
void serve_panel(LivePanel& panel, const ServerOptions& options, std::ostream& out, std::ostream& err);

}  // namespace serve
