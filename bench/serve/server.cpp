// The server's acceptors (the bound address, and for loopback the other loopback address at the
// same port), the engine's frames and the pace of updates, and the server run in the background.
#include "server.h"

#include "server_core.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace serve {

namespace {
// The deadline for a refused connection, covering the answer's write and the wait for the client
// to finish together.
constexpr std::chrono::seconds kRefusalLinger{1};
// With port 0, how many free ports are tried to find one free on both loopback addresses.
constexpr int kTwinPortTries = 8;

// Each step runs only while `ec` is clear, so the first failure is left in `ec`. An IPv6 acceptor
// takes IPv6 only, which leaves the IPv4 loopback port free for a separate acceptor. reuse_address
// lets a restart bind a port whose old connections still linger.
void open_acceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, beast::error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
}

// IPv6 addresses are bracketed as they appear in URLs and Host headers, so "::1" becomes "[::1]".
std::string shown_address(const asio::ip::address& address) {
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}
}  // namespace

// The lanes report finished work through changed(), so results reach pages like any other change.
// listen() runs in the constructor body, so a failure to bind throws out of construction.
Server::Server(asio::io_context& io, LivePanel& panel, const ServerOptions& options, std::ostream& err)
    : io_(io),
      panel_(panel),
      bounds_(options.limits),
      step_timer_(io),
      limits_({.max_connections = options.limits.connections,
               .max_pages = options.limits.pages,
               .fresh_grace = options.limits.fresh_grace,
               .page_grace = options.limits.page_quiet_grace}),
      lanes_(io, panel, [this] { changed(); }) {
  const auto address = asio::ip::make_address(options.bind);
  listen(address, options.port);
  if (!address.is_loopback()) {
    err << "gaugebench: warning: serving on " << shown_address(address)
        << ", not on loopback: anyone who reaches this address can drive the panel and read its state\n";
  }
}

// A page opened at `localhost` may reach either loopback address: the server holds both at its
// port, so that no other local server can answer there with a page of its own. A name is accepted
// as Host and Origin only for addresses held (`localhost` when the IPv6 one is held or the machine
// has none).
void Server::listen(const asio::ip::address& address, std::uint16_t port) {
  const asio::ip::address v4 = asio::ip::make_address("127.0.0.1");
  const asio::ip::address v6 = asio::ip::make_address("::1");
  // twin_held means the other loopback address is bound at the same port. twin_missing means that
  // address family or address does not exist on this machine, as opposed to its port being busy.
  bool twin_held = false;
  bool twin_missing = false;
  std::uint16_t bound = port;
  // With a fixed port there is one attempt. With port 0 the main acceptor takes a free port, and
  // if the twin cannot bind there for a reason other than a missing family, up to kTwinPortTries
  // fresh ports are tried. After the last try the main acceptor serves alone.
  for (int attempt = 0;; ++attempt) {
    acceptors_.clear();
    tcp::acceptor& main = acceptors_.emplace_back(io_);
    beast::error_code ec;
    open_acceptor(main, tcp::endpoint(address, port), ec);
    if (ec) throw boost::system::system_error(ec);
    bound = main.local_endpoint().port();
    if (!address.is_loopback()) break;
    tcp::acceptor& twin = acceptors_.emplace_back(io_);
    open_acceptor(twin, tcp::endpoint(address.is_v4() ? v6 : v4, bound), ec);
    if (!ec) {
      twin_held = true;
      break;
    }
    acceptors_.pop_back();
    twin_missing = ec == asio::error::address_family_not_supported ||
                   ec == boost::system::errc::address_not_available || ec == asio::error::no_protocol_option;
    if (twin_missing || port != 0 || attempt + 1 == kTwinPortTries) break;
  }
  const std::string p = ":" + std::to_string(bound);
  url_ = "http://" + shown_address(address) + p + "/";
  // The set of Host values that are accepted: the bound address always, plus the loopback names
  // when the server listens on every address.
  std::set<std::string> hosts = {lower(shown_address(address) + p)};
  if (address.is_unspecified()) {
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) hosts.insert(name + p);
  } else if (address.is_loopback()) {
    const bool holds_v4 = address == v4 || (twin_held && address.is_v6());
    const bool holds_v6 = address == v6 || (twin_held && address.is_v4());
    if (holds_v4) hosts.insert("127.0.0.1" + p);
    if (holds_v6) hosts.insert("[::1]" + p);
    if ((holds_v4 || address.is_v4()) && (holds_v6 || twin_missing)) hosts.insert("localhost" + p);
  }
  host_check_.emplace(std::move(hosts), bound, address.is_unspecified());
}

// One accept loop per acceptor, plus the frame loop; all of them run on the same io_context.
void Server::start() {
  for (tcp::acceptor& acceptor : acceptors_) asio::co_spawn(io_, accept(acceptor), asio::detached);
  asio::co_spawn(io_, steps(), asio::detached);
}

// stopping_ is set before the acceptors close, so an accept loop woken with an error returns
// instead of accepting again. io_.stop() then makes run() return in serve_panel or the background
// thread.
void Server::stop() {
  stopping_ = true;
  beast::error_code ignored;
  for (tcp::acceptor& acceptor : acceptors_) acceptor.close(ignored);
  step_timer_.cancel();
  for (const auto& client : clients_) client->close();
  io_.stop();
}

// Accept errors while running are skipped, and the loop waits for the next connection.
awaitable<void> Server::accept(tcp::acceptor& acceptor) {
  while (!stopping_) {
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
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
  // refusing_ counts refusals in progress, from here until the socket is dropped at the end.
  ++refusing_;
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(kRefusalLinger);
  Response response = closing_error(503, "too many clients: this server takes " +
                                             std::to_string(bounds_.connections) +
                                             " connections at once, and none can give way now; try again shortly");
  auto [ec, written] = co_await http::async_write(stream, response, kTuple);
  if (!ec) {
    beast::error_code ignored;
    // The send side is shut down after the answer, and reads continue until the client closes, an
    // error occurs or the deadline passes, so the answer is not lost to a reset.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    char sink[1024];
    for (;;) {
      auto [read_error, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
      if (read_error) break;
    }
  }
  --refusing_;
}

// Deadlines are absolute (next += kFrame), so the waits do not drift. The world flag is taken
// every frame, so it is cleared even when the engine is off. frame_used_ is cleared before this
// frame's flush, so an input between frames is sent at once only if the frame itself had nothing
// to send.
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

// Text that does not parse as an address counts as not loopback.
bool is_loopback(const std::string& address) {
  beast::error_code ec;
  const auto parsed = asio::ip::make_address(address, ec);
  return !ec && parsed.is_loopback();
}

namespace {
// The bind text is checked as an address first, so a bad --bind gets its own message. Errors from
// binding are turned into std::runtime_error, naming the address and port.
std::unique_ptr<Server> listening(asio::io_context& io, LivePanel& panel, const ServerOptions& options,
                                  std::ostream& err) {
  beast::error_code ec;
  asio::ip::make_address(options.bind, ec);
  if (ec) throw std::runtime_error("--bind " + options.bind + ": not an IP address");
  try {
    return std::make_unique<Server>(io, panel, options, err);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot listen on " + options.bind + " port " + std::to_string(options.port) + ": " +
                             e.code().message());
  }
}
}  // namespace

// Returns only after io.run() ends, which happens once a signal has called stop().
void serve_panel(LivePanel& panel, const ServerOptions& options, std::ostream& out, std::ostream& err) {
  asio::io_context io;
  std::unique_ptr<Server> server = listening(io, panel, options, err);
  server->start();
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&server](const boost::system::error_code& ec, int) {
    if (!ec) server->stop();
  });
  std::shared_ptr<FlightGearLink> flightgear;
  // The FlightGear link starts only when both the options and the panel configure it.
  if (options.flightgear && panel.panel().flightgear) {
    flightgear = FlightGearLink::start(io, panel, *panel.panel().flightgear, *options.flightgear);
  }
  out << "serving " << server->url() << std::endl;
  io.run();
  panel.on_event(nullptr);
}

// Kept on the heap so its address stays fixed for the thread's lambda while BackgroundServer
// itself is moved into place.
struct BackgroundServer::Running {
  asio::io_context io;
  std::ostringstream err;
  std::unique_ptr<Server> server;
  std::thread thread;
};

BackgroundServer::BackgroundServer(LivePanel& panel, const ServerOptions& options)
    : running_(std::make_unique<Running>()) {
  running_->server = listening(running_->io, panel, options, running_->err);
  running_->server->start();
  url_ = running_->server->url();
  const std::string rest = url_.substr(std::string("http://").size(), url_.size() - 8);
  const auto colon = rest.rfind(':');
  host_ = rest.substr(0, colon);
  port_ = static_cast<std::uint16_t>(std::stoi(rest.substr(colon + 1)));
  if (host_.size() > 2 && host_.front() == '[') host_ = host_.substr(1, host_.size() - 2);
  // The loop starts on its thread only after the server has been started and the URL read.
  running_->thread = std::thread([running = running_.get()] { running->io.run(); });
}

BackgroundServer::~BackgroundServer() {
  // stop() is posted so that it runs on the loop's own thread. The join waits for run() to return
  // before the server is destroyed.
  asio::post(running_->io, [running = running_.get()] { running->server->stop(); });
  running_->thread.join();
  running_->server.reset();
}

// Returns everything written to the error stream so far, such as the warning about serving off
// loopback.
std::string BackgroundServer::warnings() const { return running_->err.str(); }

}  // namespace serve
