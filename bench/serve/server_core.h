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
#include "server.h"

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
};

class Server {
 public:
  Server(asio::io_context& io, LivePanel& panel, const ServerOptions& options, std::ostream& err);
  const std::string& url() const { return url_; }
  void start();

 private:
  // server.cpp
  void stop();
  awaitable<void> accept();
  awaitable<void> refuse(tcp::socket socket);
  awaitable<void> steps();
  // Something changed that the pages are to be told: at once, unless an update already went out
  // in this frame; then with the next frame's, so that each frame carries one update at most.
  void changed();
  void flush();

  // http_session.cpp
  awaitable<void> session(tcp::socket socket);

  // routes.cpp
  awaitable<Response> handle(const Request& request);
  // A pointer action from `client`, its module called on its gauge's lane.
  awaitable<nlohmann::json> pointer(const std::string& client, const nlohmann::json& request);
  // Why a request for the push channel is refused, if it is.
  std::optional<Refusal> refuse_page(const Request& request) const;

  // push_channel.cpp
  awaitable<void> push_session(tcp::socket socket, Request request);
  awaitable<void> writer(std::shared_ptr<PushClient> client);
  awaitable<void> on_message(PushClient& client, const std::string& text);
  void broadcast(const nlohmann::json& update);
  void send(PushClient& client, std::shared_ptr<const std::string> message);

  asio::io_context& io_;
  LivePanel& panel_;
  tcp::acceptor acceptor_;
  asio::steady_timer step_timer_;
  asio::signal_set signals_;
  std::string url_;
  std::optional<HostCheck> host_check_;
  ConnectionLimits limits_{kMaxConnections, kMaxPushClients};
  std::size_t refusing_ = 0;  // connections over the bound being answered 503
  bool stopping_ = false;
  bool frame_used_ = false;  // an update went out in this frame
  std::size_t next_client_ = 0;
  std::list<std::shared_ptr<PushClient>> clients_;
  GaugeLanes lanes_;  // last: its threads are joined before the rest goes
};

}  // namespace serve
