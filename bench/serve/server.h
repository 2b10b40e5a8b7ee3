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
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "flightgear.h"

#include "live_panel.h"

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

// Whether an address is a loopback address (127.0.0.0/8, ::1).
bool is_loopback(const std::string& address);

// The server on a thread of its own, serving `panel` until destroyed: for a program that embeds it
// (the tests). Throws std::runtime_error when it cannot listen. The panel must outlive it.
class BackgroundServer {
 public:
  BackgroundServer(LivePanel& panel, const ServerOptions& options);
  ~BackgroundServer();
  BackgroundServer(const BackgroundServer&) = delete;
  BackgroundServer& operator=(const BackgroundServer&) = delete;

  const std::string& url() const { return url_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  std::string host_header() const { return host_ + ":" + std::to_string(port_); }
  std::string origin() const { return "http://" + host_header(); }
  // What the server warned about on its error stream.
  std::string warnings() const;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
  std::string url_;
  std::string host_;
  std::uint16_t port_ = 0;
};

// Serves the panel until SIGINT or SIGTERM. Writes "serving http://ADDR:PORT/" as the first line on
// `out` once it listens, and warnings on `err`. Throws std::runtime_error when it cannot listen.
void serve_panel(LivePanel& panel, const ServerOptions& options, std::ostream& out, std::ostream& err);

}  // namespace serve
