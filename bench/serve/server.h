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

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "live_panel.h"
#include "server_options.h"

namespace serve {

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
