#include "flightgear.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <sstream>

#include "live_panel.h"

namespace serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::experimental::as_tuple(use_awaitable);

constexpr const char* kListenerPath = "/PropertyListener";

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string hex(std::uint32_t id) {
  std::ostringstream out;
  out << "0x" << std::uppercase << std::hex << id;
  return out.str();
}

class Link final : public FlightGearLink, public std::enable_shared_from_this<Link> {
 public:
  using Stream = websocket::stream<beast::tcp_stream>;

  Link(asio::io_context& io, LivePanel& panel, const FlightGearMapping& mapping, const FlightGearAddress& address)
      : io_(io), panel_(panel), mapping_(mapping), address_(address), wake_(io), retry_(io), tick_(io) {
    for (const VariableSource& source : mapping_.variables) {
      sources_[source.token].push_back(&source);
      if (source.property) readers_[*source.property].push_back(source.token);
    }
    wake_.expires_at(Clock::time_point::max());
  }

  void begin() {
    publish();
    // Variables held to a fixed value (offset alone) take it at once.
    std::vector<std::pair<std::uint32_t, double>> values;
    for (const auto& [token, sources] : sources_) {
      bool fixed = true;
      for (const VariableSource* source : sources) fixed = fixed && !source->property;
      if (fixed) values.push_back({token, held(token)});
    }
    if (!values.empty()) panel_.set_world_variables(values);
    std::weak_ptr<Link> weak = shared_from_this();
    panel_.on_event([weak](std::uint32_t id, std::uint32_t parameter) {
      if (auto link = weak.lock()) link->event(id, parameter);
    });
    asio::co_spawn(io_, run(shared_from_this()), asio::detached);
    asio::co_spawn(io_, ticks(shared_from_this()), asio::detached);
  }

  void stop() override {
    stopped_ = true;
    retry_.cancel();
    tick_.cancel();
    wake_.cancel();
    for (auto& [property, timer] : holds_) timer->cancel();
    if (ws_) {
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().close(ignored);
    }
  }

 private:
  enum class State { kConnecting, kConnected, kReconnecting };

  // Connects, listens until the connection ends, and again after a pause that doubles each time
  // a connection fails, up to the last; a connection that was up starts the pauses afresh.
  awaitable<void> run(std::shared_ptr<Link>) {
    auto pause = std::chrono::milliseconds(kFlightGearFirstRetryMs);
    while (!stopped_) {
      const bool was_up = co_await session();
      if (stopped_) break;
      if (was_up) pause = std::chrono::milliseconds(kFlightGearFirstRetryMs);
      state_ = State::kReconnecting;
      publish();
      retry_.expires_after(pause);
      co_await retry_.async_wait(kTuple);
      pause = std::min(pause * 2, std::chrono::milliseconds(kFlightGearLastRetryMs));
    }
  }

  // One connection; whether it came up. Its end is noted in the log.
  awaitable<bool> session() {
    tcp::resolver resolver(io_);
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(address_.host, std::to_string(address_.port), kTuple);
    if (resolve_error) co_return failed("cannot resolve " + address_.host + ": " + resolve_error.message(), false);
    auto ws = std::make_shared<Stream>(io_);
    beast::get_lowest_layer(*ws).expires_after(std::chrono::seconds(kFlightGearConnectSeconds));
    auto [connect_error, endpoint] = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, kTuple);
    if (connect_error) co_return failed("cannot connect: " + connect_error.message(), false);
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
    beast::get_lowest_layer(*ws).expires_never();
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = std::chrono::seconds(kFlightGearConnectSeconds);
    // No pings: FlightGear's server may stall for many seconds under load, and a quiet connection
    // is shown with the age of its last value rather than dropped.
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws->set_option(timeout);
    ws->read_message_max(kFlightGearMessageBytes);
    auto [handshake_error] = co_await ws->async_handshake(address_.text(), kListenerPath, kTuple);
    if (handshake_error) {
      co_return failed("no property listener at " + std::string(kListenerPath) + ": " + handshake_error.message(),
                       false);
    }

    ws_ = std::move(ws);
    queue_.clear();  // what an earlier connection left unsent is owed (below)
    state_ = State::kConnected;
    publish();
    panel_.world_note("FlightGear at " + address_.text() + ": connected", false);
    // A listener pushes changes; its first value does not always come (FlightGear 2020.3 sent none
    // on a later connection), so each property is asked for once as well.
    for (const std::string& property : mapping_.properties()) {
      queue({{"command", "addListener"}, {"node", property}});
      queue({{"command", "get"}, {"node", property}});
    }
    for (const PropertyWrite& write : mapping_.on_connect) set(write.property, write_value(write, 0));
    for (auto& [property, value] : owed_) set(property, value);
    owed_.clear();
    asio::co_spawn(io_, writer(shared_from_this(), ws_), asio::detached);
    asio::co_spawn(io_, rereads(shared_from_this(), ws_), asio::detached);

    beast::flat_buffer buffer;
    std::string ended;
    while (!stopped_) {
      auto [read_error, bytes] = co_await ws_->async_read(buffer, kTuple);
      if (read_error) {
        ended = read_error.message();
        break;
      }
      message(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
    wake_.cancel();
    ws_.reset();
    // Writes that did not go out are made on the next connection (the latest for each property):
    // a starter let go while the connection failed is let go all the same.
    for (const json& unsent : queue_) {
      if (unsent.at("command") == "set") owed_[unsent.at("node").get<std::string>()] = unsent.at("value");
    }
    queue_.clear();
    co_return failed("connection lost: " + ended, true);
  }

  bool failed(const std::string& why, bool was_up) {
    if (stopped_) return was_up;
    error_ = why;
    if (was_up || !noted_failure_) panel_.world_note("FlightGear at " + address_.text() + ": " + why, true);
    noted_failure_ = !was_up;  // the same failure again and again is noted once
    return was_up;
  }

  // Writes the queue on one connection; the stream stays alive until its last write is done.
  awaitable<void> writer(std::shared_ptr<Link>, std::shared_ptr<Stream> ws) {
    while (!stopped_ && ws_ == ws) {
      if (queue_.empty()) {
        wake_.expires_at(Clock::time_point::max());
        co_await wake_.async_wait(kTuple);
        continue;
      }
      const std::string text = dump(queue_.front());
      queue_.pop_front();
      ws->text(true);
      auto [ec, bytes] = co_await ws->async_write(asio::buffer(text), kTuple);
      if (ec) break;
    }
  }

  // Every property asked for again while the connection lasts; a round is skipped while the last
  // (or anything else) still waits to be sent, so a slow FlightGear is never asked faster than it
  // reads.
  awaitable<void> rereads(std::shared_ptr<Link>, std::shared_ptr<Stream> ws) {
    asio::steady_timer timer(io_);
    while (!stopped_ && ws_ == ws) {
      timer.expires_after(std::chrono::milliseconds(kFlightGearRereadMs));
      co_await timer.async_wait(kTuple);
      if (stopped_ || ws_ != ws || !queue_.empty()) continue;
      for (const std::string& property : mapping_.properties()) queue({{"command", "get"}, {"node", property}});
    }
  }

  // Once a second while not connected: the age of the last value grows on the page.
  awaitable<void> ticks(std::shared_ptr<Link>) {
    while (!stopped_) {
      tick_.expires_after(std::chrono::seconds(1));
      auto [ec] = co_await tick_.async_wait(kTuple);
      if (ec || stopped_) co_return;
      if (state_ != State::kConnected || quiet()) publish();
    }
  }

  void queue(const json& message) {
    if (!ws_) return;
    if (queue_.size() >= kFlightGearQueuedWrites) {
      // FlightGear takes nothing: start afresh rather than pile up.
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().close(ignored);
      return;
    }
    queue_.push_back(message);
    wake_.cancel();
  }

  void set(const std::string& property, const json& value) {
    queue({{"command", "set"}, {"node", property}, {"value", value}});
  }

  void event(std::uint32_t id, std::uint32_t parameter) {
    const EventWrites* writes = mapping_.event(id);
    if (writes == nullptr || writes->writes.empty()) return;
    if (!ws_) {
      panel_.world_note("event " + hex(id) + " not sent: FlightGear at " + address_.text() + " is not connected", true);
      return;
    }
    for (const PropertyWrite& write : writes->writes) {
      set(write.property, write_value(write, parameter));
      if (write.hold_seconds) hold(write);
    }
  }

  // The write's `then` follows after its hold; a later write of the same property holds anew. If
  // the connection is down by then, it is written on the next connection.
  void hold(const PropertyWrite& write) {
    auto& timer = holds_[write.property];
    if (!timer) timer = std::make_unique<asio::steady_timer>(io_);
    timer->expires_after(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*write.hold_seconds)));
    std::weak_ptr<Link> weak = shared_from_this();
    timer->async_wait([weak, property = write.property, then = write.then](const beast::error_code& ec) {
      auto link = weak.lock();
      if (ec || !link || link->stopped_) return;
      if (link->ws_) {
        link->set(property, then);
      } else {
        link->owed_[property] = then;
      }
    });
  }

  void message(const std::string& text) {
    const json m = json::parse(text, nullptr, false);
    if (!m.is_object() || !m.contains("path") || !m.at("path").is_string() || !m.contains("value")) return;
    const std::string property = normal_property(m.at("path").get<std::string>());
    const auto readers = readers_.find(property);
    if (readers == readers_.end()) return;
    latest_[property] = property_number(m.at("value"));
    const bool was_quiet = state_ == State::kConnected && quiet();
    last_value_ = Clock::now();
    if (was_quiet) publish();
    std::vector<std::pair<std::uint32_t, double>> values;
    for (std::uint32_t token : readers->second) values.push_back({token, held(token)});
    panel_.set_world_variables(values);
  }

  // The variable's value from the latest values; a value that had to be held is noted once, until
  // the variable's values are sound again.
  double held(std::uint32_t token) {
    const PanelVariable* variable = panel_.panel().variable(token);
    const HeldValue h = variable_value(*variable, sources_.at(token), latest_);
    std::string& problem = problems_[token];
    if (!h.problem.empty() && h.problem != problem) panel_.world_note(h.problem, true);
    problem = h.problem;
    return h.value;
  }

  // Connected, but no value for a while.
  bool quiet() const {
    return last_value_ && Clock::now() - *last_value_ >= std::chrono::seconds(kFlightGearQuietSeconds);
  }

  void publish() {
    const std::string where = "FlightGear at " + address_.text() + ": ";
    json status = {{"address", address_.text()}, {"age", nullptr}, {"error", nullptr}};
    std::optional<long long> age;  // whole seconds
    if (last_value_) age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *last_value_).count();
    if (state_ == State::kConnected) {
      status["state"] = "connected";
      status["text"] = where + "connected";
      if (quiet()) {
        status["age"] = *age;
        status["text"] = where + "connected, the last value is " + std::to_string(*age) + " s old";
      }
    } else {
      status["error"] = error_.empty() ? json(nullptr) : json(error_);
      if (age) {
        status["state"] = "stale";
        status["age"] = *age;
        status["text"] = where + "stale, the last value is " + std::to_string(*age) + " s old; reconnecting";
      } else {
        status["state"] = state_ == State::kConnecting ? "connecting" : "reconnecting";
        status["text"] = where + (state_ == State::kConnecting ? "connecting" : "reconnecting");
      }
    }
    panel_.attach_world(status);
  }

  asio::io_context& io_;
  LivePanel& panel_;
  FlightGearMapping mapping_;
  FlightGearAddress address_;
  std::map<std::uint32_t, std::vector<const VariableSource*>> sources_;  // into mapping_
  std::map<std::string, std::vector<std::uint32_t>> readers_;            // property -> the variables it drives
  std::map<std::string, double> latest_;
  std::map<std::uint32_t, std::string> problems_;
  std::shared_ptr<Stream> ws_;  // while connected
  std::deque<json> queue_;
  asio::steady_timer wake_;
  asio::steady_timer retry_;
  asio::steady_timer tick_;
  std::map<std::string, std::unique_ptr<asio::steady_timer>> holds_;
  std::map<std::string, json> owed_;  // writes due while the connection was down
  State state_ = State::kConnecting;
  std::optional<Clock::time_point> last_value_;
  std::string error_;
  bool noted_failure_ = false;
  bool stopped_ = false;
};

}  // namespace

std::string FlightGearAddress::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

FlightGearAddress parse_flightgear_address(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw std::invalid_argument("expected HOST:PORT, e.g. 127.0.0.1:5400");
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.size() > 253) throw std::invalid_argument("the host name is longer than 253 bytes");
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '_') {
      throw std::invalid_argument("the host is not a host name or an IP address");
    }
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) == 0 || std::stoul(port) > 65535) {
    throw std::invalid_argument("the port must be a number from 1 to 65535 (FlightGear's --httpd port)");
  }
  return {host, static_cast<std::uint16_t>(std::stoul(port))};
}

std::shared_ptr<FlightGearLink> FlightGearLink::start(asio::io_context& io, LivePanel& panel,
                                                      const FlightGearMapping& mapping,
                                                      const FlightGearAddress& address) {
  auto link = std::make_shared<Link>(io, panel, mapping, address);
  link->begin();
  return link;
}

}  // namespace serve
