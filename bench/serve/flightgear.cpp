// The FlightGear client: the property listener's connection, its subscriptions and re-reads, the
// values turned into variables and the events into writes, and reconnecting with backoff.
#include "flightgear.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <sstream>

#include "flightgear_status.h"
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
// FlightGear says it is ready (its scenery loaded, the flight model running) here; an aircraft sets
// its own start values as it turns true, so values before it are not taken and writes wait for it.
constexpr const char* kReadyProperty = "/sim/sceneryloaded";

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
    for (const auto& [token, sources] : sources_) owns_.push_back(token);
    listened_ = mapping_.properties();
    const auto listen = [&](const std::string& property) {
      if (std::find(listened_.begin(), listened_.end(), property) == listened_.end()) listened_.push_back(property);
    };
    listen(kReadyProperty);
    for (const PropertyWrite& write : mapping_.on_connect) listen(write.property);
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
  // Connects, listens until the connection ends, and again after a pause that doubles each time,
  // up to the last; only a connection that delivered values starts the pauses afresh (one that
  // FlightGear closes at once, or that brings nothing usable, is a failure like any other).
  awaitable<void> run(std::shared_ptr<Link>) {
    auto pause = std::chrono::milliseconds(kFlightGearFirstRetryMs);
    while (!stopped_) {
      const bool delivered = co_await session();
      if (stopped_) break;
      if (delivered) pause = std::chrono::milliseconds(kFlightGearFirstRetryMs);
      tried_ = true;
      publish();
      retry_.expires_after(pause);
      co_await retry_.async_wait(kTuple);
      pause = std::min(pause * 2, std::chrono::milliseconds(kFlightGearLastRetryMs));
    }
  }

  // One connection; whether it delivered values. Its end is noted in the log.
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
    ready_ = false;
    values_ = false;
    rewritten_.clear();
    bounds_.forget();
    publish();
    // A listener pushes changes; its first value does not always come (FlightGear 2020.3 sent none
    // on a later connection), so each property is asked for once as well.
    for (const std::string& property : listened_) {
      queue({{"command", "addListener"}, {"node", property}});
      queue({{"command", "get"}, {"node", property}});
    }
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
    ready_ = false;
    co_return failed("connection lost: " + ended, std::exchange(delivered_, false));
  }

  // A connection that delivered no values is a failure like one that never came up: noted once
  // however often it repeats, until a connection delivers values again.
  bool failed(const std::string& why, bool delivered) {
    if (stopped_) return delivered;
    error_ = why;
    if (delivered || !noted_failure_) panel_.world_note("FlightGear at " + address_.text() + ": " + why, true);
    noted_failure_ = !delivered;
    return delivered;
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
      for (const std::string& property : listened_) queue({{"command", "get"}, {"node", property}});
    }
  }

  // Four times a second: the age of the last value grows on the page, and a silent FlightGear
  // turns stale.
  awaitable<void> ticks(std::shared_ptr<Link>) {
    while (!stopped_) {
      tick_.expires_after(std::chrono::milliseconds(250));
      auto [ec] = co_await tick_.async_wait(kTuple);
      if (ec || stopped_) co_return;
      publish();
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
    if (!ws_ || !ready_) {
      panel_.world_note("event " + hex(id) + " not sent: FlightGear at " + address_.text() +
                            (ws_ ? " is still loading" : " is not connected"),
                        true);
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
      if (link->ws_ && link->ready_) {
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
    const double number = property_number(m.at("value"));
    if (property == kReadyProperty) {
      const bool ready = number == 1;
      if (ready && !ready_) became_ready();
      if (!ready && ready_) {
        ready_ = false;  // FlightGear reset: its values are not taken until it is ready again
        values_ = false;
        panel_.world_note("FlightGear at " + address_.text() + ": loading again", false);
        publish();
      }
    }
    if (ready_) rewrite_if_reset(property, number);
    const auto readers = readers_.find(property);
    if (readers == readers_.end()) return;
    latest_[property] = number;
    if (!ready_ || std::isnan(number)) return;
    take(readers->second);
  }

  // FlightGear is ready: its values are taken from now on, and the writes that wait for it made.
  void became_ready() {
    ready_ = true;
    for (const PropertyWrite& write : mapping_.on_connect) {
      set(write.property, write_value(write, 0));
      written_[write.property] = Clock::now();
    }
    for (auto& [property, value] : owed_) set(property, value);
    owed_.clear();
    std::vector<std::uint32_t> tokens;
    for (const auto& [property, number] : latest_) {
      if (std::isnan(number)) continue;
      for (std::uint32_t token : readers_.at(property)) tokens.push_back(token);
    }
    if (!tokens.empty()) take(tokens);
    publish();
  }

  // An on-connect write that FlightGear undid (an aircraft sets its own values as it loads, and
  // again when it is reset) is made again. A value read within kRewritePause of the last write may
  // have been read before it: only a value that differs after that counts as undone.
  void rewrite_if_reset(const std::string& property, double number) {
    constexpr auto kRewritePause = std::chrono::milliseconds(500);
    for (const PropertyWrite& write : mapping_.on_connect) {
      if (write.property != property) continue;
      const double wanted = property_number(write_value(write, 0));
      if (std::isnan(number) || number == wanted) continue;
      const auto now = Clock::now();
      auto& last = written_[property];
      if (now - last < kRewritePause) continue;
      if (rewritten_.insert(property).second) {
        panel_.world_note(
            "FlightGear at " + address_.text() + ": " + property + " was reset to " + shown(number) + "; written again",
            false);
      }
      last = now;
      set(write.property, write_value(write, 0));
    }
  }

  // FlightGear's usable values of these variables, taken.
  void take(const std::vector<std::uint32_t>& tokens) {
    const bool was_live = values_;
    const bool was_quiet = quiet();
    last_value_ = Clock::now();
    values_ = true;
    delivered_ = true;
    noted_failure_ = false;
    std::vector<std::pair<std::uint32_t, double>> values;
    for (std::uint32_t token : tokens) values.push_back({token, held(token)});
    panel_.set_world_variables(values);
    if (!was_live) panel_.world_note("FlightGear at " + address_.text() + ": live", false);
    if (!was_live || was_quiet) publish();
  }

  // The variable's value from the latest values; its leaving and its return to its bounds are noted
  // once each.
  double held(std::uint32_t token) {
    const PanelVariable* variable = panel_.panel().variable(token);
    const HeldValue h = variable_value(*variable, sources_.at(token), latest_);
    if (const auto note = bounds_.observe(*variable, h)) panel_.world_note(*note, true);
    return h.value;
  }

  // Live, but no value for a while.
  bool quiet() const {
    return last_value_ && Clock::now() - *last_value_ >= std::chrono::seconds(kFlightGearQuietSeconds);
  }

  void publish() {
    std::optional<long long> age;  // whole seconds
    if (last_value_) age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *last_value_).count();
    const json status = bridge_status({
        .address = address_.text(),
        .connected = ws_ != nullptr,
        .tried = tried_,
        .ready = ready_,
        .values = values_,
        .age = age,
        .error = error_,
        .owns = owns_,
    });
    if (status != published_) panel_.attach_world(published_ = status);
  }

  asio::io_context& io_;
  LivePanel& panel_;
  FlightGearMapping mapping_;
  FlightGearAddress address_;
  std::map<std::uint32_t, std::vector<const VariableSource*>> sources_;  // into mapping_
  std::map<std::string, std::vector<std::uint32_t>> readers_;            // property -> the variables it drives
  std::map<std::string, double> latest_;
  std::vector<std::uint32_t> owns_;    // every variable the mapping drives
  std::vector<std::string> listened_;  // the mapping's properties, the ready flag, the on-connect writes
  BoundsNotes bounds_;
  std::map<std::string, Clock::time_point> written_;  // on-connect writes: when last made
  std::set<std::string> rewritten_;                   // on-connect writes made again (noted), this connection
  std::shared_ptr<Stream> ws_;                        // while connected
  std::deque<json> queue_;
  asio::steady_timer wake_;
  asio::steady_timer retry_;
  asio::steady_timer tick_;
  std::map<std::string, std::unique_ptr<asio::steady_timer>> holds_;
  std::map<std::string, json> owed_;  // writes due while the connection was down
  bool tried_ = false;                // a connection failed or ended
  bool ready_ = false;                // FlightGear said it is ready, on this connection
  bool values_ = false;               // a usable value came since it was ready, on this connection
  bool delivered_ = false;            // a usable value came on this connection
  std::optional<Clock::time_point> last_value_;
  std::string error_;
  json published_;
  bool noted_failure_ = false;
  bool stopped_ = false;
};

}  // namespace

std::string FlightGearAddress::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

FlightGearAddress parse_flightgear_address(const std::string& text) {
  if (text.empty())
    throw std::invalid_argument("empty; expected HOST:PORT of FlightGear's --httpd, e.g. 127.0.0.1:5400");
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
