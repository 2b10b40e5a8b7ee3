// The server's parts, one translation unit each: the acceptor, the engine's frame and the pace of
// updates (server.cpp), the HTTP connection (http_session.cpp), the routes of the API
// (routes.cpp) and the push channel (push_channel.cpp). Everything here runs on the server's one
// thread; the modules run on their gauges' lanes (gauge_lanes.h).
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "connection_limits.h"
#include "gauge_lanes.h"
#include "host_check.h"
#include "http_answers.h"
#include "live_panel.h"
#include "server_options.h"

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
inline constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
inline constexpr const char* kPushPath = "/api/live";

// A push client: the page (or a script) on the WebSocket. Messages to it wait in a bounded queue.
struct PushClient {
  PushClient(tcp::socket socket, std::string id)
      : ws(beast::tcp_stream(std::move(socket))), wake(ws.get_executor()), id(std::move(id)) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer wake;
  std::deque<std::shared_ptr<const std::string>> queue;
  std::string id;
  bool closing = false;
  void close() {
    closing = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    wake.cancel();
  }
};

// Cancels a socket's operations when it expires, and leaves the socket open, so that an answer
// (the 408) can still be written. One at a time per socket; disarmed when destroyed.
class Deadline {
 public:
  Deadline(const asio::any_io_executor& executor, tcp::socket& socket);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  void arm(std::chrono::steady_clock::duration after);
  void disarm();
  bool expired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Server {
 public:
  Server(asio::io_context& io, LivePanel& panel, const ServerOptions& options, std::ostream& err);
  const std::string& url() const { return url_; }
  void start();
  void stop();

 private:
  // server.cpp
  awaitable<void> accept(tcp::acceptor& acceptor);
  awaitable<void> refuse(tcp::socket socket);
  // Binds the server's address, and for loopback the other loopback address at the same port.
  void listen(const asio::ip::address& address, std::uint16_t port);
  awaitable<void> steps();
  // Something changed that the pages are to be told: at once, unless an update already went out
  // in this frame; then with the next frame's, so that each frame carries one update at most.
  void changed();
  void flush();

  // http_session.cpp
  awaitable<void> session(tcp::socket socket);
  // A place for a new connection: at once, or once it has sent its first bytes within the fresh
  // grace. Empty when it was refused (answered 503) or closed.
  awaitable<std::optional<ConnectionLimits::Id>> admit(beast::tcp_stream& stream);

  // routes.cpp
  awaitable<Response> handle(const Request& request);
  // A pointer action from `client`, its module called on its gauge's lane.
  awaitable<nlohmann::json> pointer(const std::string& client, const nlohmann::json& request);
  // Why a request for the push channel is refused, if it is.
  std::optional<Refusal> refuse_page(const Request& request) const;

  // push_channel.cpp
  awaitable<void> push_session(tcp::socket socket, Request request, ConnectionLimits::Id page);
  awaitable<void> writer(std::shared_ptr<PushClient> client);
  awaitable<void> on_message(PushClient& client, const std::string& text);
  void broadcast(const nlohmann::json& update);
  void send(PushClient& client, std::shared_ptr<const std::string> message);

  asio::io_context& io_;
  LivePanel& panel_;
  ServerLimits bounds_;
  std::list<tcp::acceptor> acceptors_;  // the bound address first
  asio::steady_timer step_timer_;
  std::string url_;
  std::optional<HostCheck> host_check_;
  ConnectionLimits limits_;
  std::size_t refusing_ = 0;    // connections over the bound answered 503
  std::size_t newcomers_ = 0;   // connections over the bound waiting for their first bytes
  bool stopping_ = false;
  bool frame_used_ = false;  // an update went out in this frame
  std::size_t next_client_ = 0;
  std::list<std::shared_ptr<PushClient>> clients_;
  GaugeLanes lanes_;  // last: its threads are joined before the rest goes
};

}  // namespace serve
