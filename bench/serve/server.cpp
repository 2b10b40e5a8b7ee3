#include "server_core.h"

#include <chrono>

namespace serve {

namespace {
constexpr std::chrono::seconds kRefusalLinger{1};
}  // namespace

Server::Server(asio::io_context& io, LivePanel& panel, const ServerOptions& options, std::ostream& err)
    : io_(io),
      panel_(panel),
      acceptor_(io),
      step_timer_(io),
      signals_(io, SIGINT, SIGTERM),
      lanes_(io, panel, [this] { changed(); }) {
  const auto address = asio::ip::make_address(options.bind);
  const tcp::endpoint endpoint(address, options.port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  const std::uint16_t port = acceptor_.local_endpoint().port();
  const std::string shown = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  url_ = "http://" + shown + ":" + std::to_string(port) + "/";
  host_check_.emplace(shown, port, address.is_loopback(), address.is_unspecified());
  if (!address.is_loopback()) {
    err << "gaugebench: warning: serving on " << shown
        << ", not on loopback: anyone who reaches this address can drive the panel and read its state\n";
  }
}

void Server::start() {
  asio::co_spawn(io_, accept(), asio::detached);
  asio::co_spawn(io_, steps(), asio::detached);
  signals_.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) stop();
  });
}

void Server::stop() {
  stopping_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  step_timer_.cancel();
  for (const auto& client : clients_) {
    client->closing = true;
    beast::get_lowest_layer(client->ws).socket().close(ignored);
    client->wake.cancel();
  }
  io_.stop();
}

awaitable<void> Server::accept() {
  while (!stopping_) {
    auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
    if (ec) {
      if (stopping_) co_return;
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // small updates go out at once
    asio::co_spawn(io_, session(std::move(socket)), asio::detached);
  }
}

// A connection over the bound while no other may give way: told so, then closed once the client
// has finished sending (closing earlier would reset the connection and lose the answer), or after
// kRefusalLinger.
awaitable<void> Server::refuse(tcp::socket socket) {
  ++refusing_;
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(kRefusalLinger);
  Response response = closing_error(503, "too many clients: this server takes " +
                                             std::to_string(kMaxConnections) +
                                             " connections at once, and none can give way now; try again shortly");
  auto [ec, written] = co_await http::async_write(stream, response, kTuple);
  if (!ec) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    char sink[1024];
    for (;;) {
      auto [read_error, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
      if (read_error) break;
    }
  }
  --refusing_;
}

awaitable<void> Server::steps() {
  auto next = std::chrono::steady_clock::now();
  while (!stopping_) {
    next += kFrame;
    step_timer_.expires_at(next);
    auto [ec] = co_await step_timer_.async_wait(kTuple);
    if (ec || stopping_) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (now - next > 10 * kFrame) next = now;  // fell far behind: do not catch up in a burst
    const bool world_moved = panel_.take_world_moved();
    if (panel_.engine_on()) panel_.step();
    if (panel_.engine_on() || world_moved) lanes_.place_all();
    lanes_.tick();
    frame_used_ = false;
    flush();
  }
}

void Server::changed() {
  if (!frame_used_) flush();
}

void Server::flush() {
  if (std::optional<nlohmann::json> update = panel_.take_update()) {
    frame_used_ = true;
    broadcast(*update);
  }
}

bool is_loopback(const std::string& address) {
  beast::error_code ec;
  const auto parsed = asio::ip::make_address(address, ec);
  return !ec && parsed.is_loopback();
}

void serve_panel(LivePanel& panel, const ServerOptions& options, std::ostream& out, std::ostream& err) {
  asio::io_context io;
  beast::error_code ec;
  asio::ip::make_address(options.bind, ec);
  if (ec) throw std::runtime_error("--bind " + options.bind + ": not an IP address");
  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(io, panel, options, err);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot listen on " + options.bind + " port " + std::to_string(options.port) + ": " +
                             e.code().message());
  }
  server->start();
  std::shared_ptr<FlightGearLink> flightgear;
  if (options.flightgear && panel.panel().flightgear) {
    flightgear = FlightGearLink::start(io, panel, *panel.panel().flightgear, *options.flightgear);
  }
  out << "serving " << server->url() << std::endl;
  io.run();
  panel.on_event(nullptr);
}

}  // namespace serve
