#include "server.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <list>
#include <set>

#include "web_assets.h"

namespace serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using nlohmann::json;
constexpr auto kTuple = asio::experimental::as_tuple(use_awaitable);

constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kStep = std::chrono::microseconds(16667);  // EngineModel::kStepSeconds
constexpr const char* kPushPath = "/api/live";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Text for JSON and logs: invalid UTF-8 replaced rather than refused.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Response respond(const Request& request, http::status status, std::string body, std::string_view type) {
  Response response{status, request.version()};
  response.set(http::field::server, "gaugebench");
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response json_response(const Request& request, http::status status, const json& body) {
  return respond(request, status, dump(body), "application/json");
}

Response error_response(const Request& request, int status, const std::string& message) {
  return json_response(request, static_cast<http::status>(status), json{{"error", message}});
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Server;

// A push client: the page (or a script) on the WebSocket. Messages to it wait in a bounded queue.
struct PushClient {
  explicit PushClient(tcp::socket socket, std::string id)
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
  Server(asio::io_context& io, LivePanel& panel, const ServerOptions& options, std::ostream& err)
      : io_(io), panel_(panel), acceptor_(io), step_timer_(io), signals_(io, SIGINT, SIGTERM) {
    const auto address = asio::ip::make_address(options.bind);
    const tcp::endpoint endpoint(address, options.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    const std::uint16_t port = acceptor_.local_endpoint().port();
    const std::string shown = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    url_ = "http://" + shown + ":" + std::to_string(port) + "/";
    const std::string p = ":" + std::to_string(port);
    hosts_.insert(lower(shown + p));
    wildcard_ = address.is_unspecified();
    if (address.is_loopback() || wildcard_) {
      for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) hosts_.insert(std::string(name) + p);
    }
    port_ = port;
    if (!address.is_loopback()) {
      err << "gaugebench: warning: serving on " << shown
          << ", not on loopback: anyone who reaches this address can drive the panel and read its state\n";
    }
  }

  const std::string& url() const { return url_; }

  void start() {
    asio::co_spawn(io_, accept(), asio::detached);
    asio::co_spawn(io_, steps(), asio::detached);
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (!ec) stop();
    });
  }

 private:
  void stop() {
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    step_timer_.cancel();
    for (const auto& client : clients_) {
      client->closing = true;
      beast::get_lowest_layer(client->ws).socket().close(ignored);
      client->wake.cancel();
    }
    for (tcp::socket* socket : http_sockets_) socket->close(ignored);
    io_.stop();
  }

  // Whether the Host header names this server, and the Origin, when given, is this server's page.
  std::optional<std::string> refuse_origin(const Request& request) const {
    const std::string host = lower(request[http::field::host]);
    if (!known_host(host)) return "refused: the Host header does not name this server";
    const auto origin = request.find(http::field::origin);
    if (origin != request.end()) {
      const std::string value = lower(origin->value());
      if (value.rfind("http://", 0) != 0 || !known_host(value.substr(7))) {
        return "refused: the request comes from another site's page (Origin " +
               dump(json(std::string(origin->value()))) + ")";
      }
    }
    return std::nullopt;
  }

  bool known_host(const std::string& host) const {
    if (hosts_.count(host) != 0) return true;
    if (!wildcard_) return false;
    // Bound to every address: any IP literal with our port is ours; a DNS name is not.
    const std::string suffix = ":" + std::to_string(port_);
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return false;
    }
    std::string name = host.substr(0, host.size() - suffix.size());
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    beast::error_code ec;
    asio::ip::make_address(name, ec);
    return !ec;
  }

  awaitable<void> accept() {
    while (!stopping_) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) {
        if (stopping_) co_return;
        continue;
      }
      if (connections_ >= 2 * kMaxConnections) continue;  // closed at once: far too many
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // small updates go out at once
      asio::co_spawn(io_, session(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> steps() {
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
      next += kStep;
      step_timer_.expires_at(next);
      auto [ec] = co_await step_timer_.async_wait(kTuple);
      if (ec || stopping_) co_return;
      const auto now = std::chrono::steady_clock::now();
      if (now - next > 10 * kStep) next = now;  // fell far behind: do not catch up in a burst
      panel_.step();
      broadcast();
    }
  }

  void broadcast() {
    if (std::optional<json> update = panel_.take_update()) broadcast(std::move(*update));
  }

  void broadcast(json update) {
    auto message = std::make_shared<const std::string>(dump(update));
    for (const auto& client : clients_) send(*client, message);
  }

  void send(PushClient& client, std::shared_ptr<const std::string> message) {
    if (client.closing) return;
    if (client.queue.size() >= kMaxQueuedMessages) {
      // Too far behind: dropped; the page reconnects and is told everything anew.
      client.closing = true;
      beast::error_code ignored;
      beast::get_lowest_layer(client.ws).socket().close(ignored);
    } else {
      client.queue.push_back(std::move(message));
    }
    client.wake.cancel();
  }

  awaitable<void> session(tcp::socket socket) {
    ++connections_;
    const bool over = connections_ > kMaxConnections;
    beast::tcp_stream stream(std::move(socket));
    http_sockets_.insert(&stream.socket());
    beast::flat_buffer buffer;
    bool upgraded = false;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kMaxHeaderBytes);
      parser.body_limit(kMaxBodyBytes);
      stream.expires_after(kReadTimeout);
      auto [ec, bytes] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (ec == http::error::body_limit || ec == http::error::header_limit) {
        Request request;
        request.version(11);
        Response response =
            error_response(request, 413,
                           ec == http::error::body_limit
                               ? "the request body is larger than " + std::to_string(kMaxBodyBytes) + " bytes"
                               : "the request headers are larger than " + std::to_string(kMaxHeaderBytes) + " bytes");
        response.keep_alive(false);
        co_await http::async_write(stream, response, kTuple);
        break;
      }
      if (ec) break;
      Request request = parser.release();
      if (over) {
        Response response = error_response(
            request, 503,
            "too many clients: this server takes " + std::to_string(kMaxConnections) + " connections at once");
        response.keep_alive(false);
        co_await http::async_write(stream, response, kTuple);
        break;
      }
      if (websocket::is_upgrade(request)) {
        std::optional<std::string> refusal = refuse_origin(request);
        int status = 403;
        if (!refusal && request.target() != kPushPath) {
          refusal = "the push channel is at " + std::string(kPushPath);
          status = 404;
        }
        if (!refusal && clients_.size() >= kMaxPushClients) {
          refusal = "too many clients: this server takes " + std::to_string(kMaxPushClients) + " pages at once";
          status = 503;
        }
        if (refusal) {
          Response response = error_response(request, status, *refusal);
          response.keep_alive(false);
          co_await http::async_write(stream, response, kTuple);
          break;
        }
        stream.expires_never();
        http_sockets_.erase(&stream.socket());
        upgraded = true;
        co_await push_session(stream.release_socket(), std::move(request));
        break;
      }
      Response response = handle(request);
      response.keep_alive(response.keep_alive() && request.keep_alive());
      auto [write_error, written] = co_await http::async_write(stream, response, kTuple);
      if (write_error || !response.keep_alive()) break;
    }
    if (!upgraded) {
      http_sockets_.erase(&stream.socket());
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
    --connections_;
  }

  Response handle(const Request& request) {
    if (auto refusal = refuse_origin(request)) return error_response(request, 403, *refusal);
    const std::string target(request.target());
    const std::string path = target.substr(0, target.find('?'));
    const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    const bool post = request.method() == http::verb::post;
    try {
      if (const WebAsset* asset = find_web_asset(path)) {
        if (!get) return error_response(request, 405, "use GET for " + path);
        Response response = respond(request, http::status::ok, std::string(asset->body), asset->content_type);
        response.set("Content-Security-Policy",
                     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
                     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        return response;
      }
      if (path == "/api/panel" || path == "/api/state") {
        if (!get) return error_response(request, 405, "use GET for " + path);
        return json_response(request, http::status::ok,
                             path == "/api/panel" ? panel_.panel_json() : panel_.state_json());
      }
      if (path == "/api/variables" || path == "/api/pointer") {
        if (!post) return error_response(request, 405, "use POST for " + path);
        const json body = json::parse(request.body(), nullptr, false);
        if (body.is_discarded()) return error_response(request, 400, "the body is not JSON");
        json answer = path == "/api/variables" ? panel_.set_variable(body) : panel_.pointer("http", body);
        broadcast();
        return json_response(request, http::status::ok, answer);
      }
      const std::string gauges = "/api/gauges/";
      if (path.rfind(gauges, 0) == 0) {
        if (!get) return error_response(request, 405, "use GET for " + path);
        const std::string rest = path.substr(gauges.size());
        const std::string bitmaps = "/bitmaps/";
        const auto slash = rest.find(bitmaps);
        if (slash != std::string::npos && rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".png") == 0) {
          const std::string file = rest.substr(0, slash);
          const std::string id = rest.substr(slash + bitmaps.size(), rest.size() - 4 - slash - bitmaps.size());
          if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos) {
            return error_response(request, 404, "no such bitmap: " + id);
          }
          Response response =
              respond(request, http::status::ok, panel_.bitmap_png(file, static_cast<std::uint32_t>(std::stoull(id))),
                      "image/png");
          response.set(http::field::cache_control, "max-age=3600");
          return response;
        }
        if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".png") == 0) {
          return respond(request, http::status::ok, panel_.gauge_png(rest.substr(0, rest.size() - 4)), "image/png");
        }
      }
      return error_response(request, 404, "nothing is served at " + dump(json(path)));
    } catch (const BadRequest& bad) {
      return error_response(request, bad.status(), bad.what());
    } catch (const std::exception& error) {
      return error_response(request, 500, error.what());
    }
  }

  awaitable<void> push_session(tcp::socket socket, Request request) {
    auto client = std::make_shared<PushClient>(std::move(socket), "page " + std::to_string(++next_client_));
    client->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    client->ws.read_message_max(kMaxMessageBytes);
    client->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "gaugebench"); }));
    auto [ec] = co_await client->ws.async_accept(request, kTuple);
    if (ec) co_return;
    clients_.push_back(client);
    send(*client, std::make_shared<const std::string>(dump(panel_.hello())));
    asio::co_spawn(io_, writer(client), asio::detached);
    beast::flat_buffer buffer;
    while (!client->closing) {
      auto [read_error, bytes] = co_await client->ws.async_read(buffer, kTuple);
      if (read_error) break;
      const std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      on_message(*client, text);
    }
    client->closing = true;
    client->wake.cancel();
    clients_.remove(client);
    panel_.forget_client(client->id);
  }

  awaitable<void> writer(std::shared_ptr<PushClient> client) {
    while (!client->closing) {
      if (client->queue.empty()) {
        client->wake.expires_at(asio::steady_timer::time_point::max());
        co_await client->wake.async_wait(kTuple);
        continue;
      }
      const std::shared_ptr<const std::string> message = client->queue.front();
      client->ws.text(true);
      auto [ec, bytes] = co_await client->ws.async_write(asio::buffer(*message), kTuple);
      if (ec) break;
      client->queue.pop_front();
    }
    client->closing = true;
    beast::error_code ignored;
    beast::get_lowest_layer(client->ws).socket().close(ignored);
  }

  // The page's inputs: {"t": "pointer", "id": N, ...}, {"t": "var", "token": N, "value": X},
  // {"t": "engine", "on": true}. A pointer is answered to its sender before the update that shows it.
  void on_message(PushClient& client, const std::string& text) {
    json message = json::parse(text, nullptr, false);
    json answer;
    const json id = message.is_object() && message.contains("id") ? message.at("id") : json(nullptr);
    try {
      if (!message.is_object() || !message.contains("t") || !message.at("t").is_string()) {
        throw BadRequest(400, "expected a JSON object with \"t\"");
      }
      const std::string type = message.at("t").get<std::string>();
      message.erase("t");
      message.erase("id");
      if (type == "pointer") {
        answer = {{"t", "ack"}, {"id", id}, {"answer", panel_.pointer(client.id, message)}};
      } else if (type == "var") {
        answer = {{"t", "ack"}, {"id", id}, {"answer", panel_.set_variable(message)}};
      } else if (type == "engine") {
        if (!message.contains("on") || !message.at("on").is_boolean()) {
          throw BadRequest(400, "\"on\" must be true or false");
        }
        panel_.set_engine(message.at("on").get<bool>());
        answer = {{"t", "ack"}, {"id", id}};
      } else {
        throw BadRequest(400, "unknown message type " + dump(json(type)));
      }
    } catch (const BadRequest& bad) {
      answer = {{"t", "error"}, {"id", id}, {"status", bad.status()}, {"error", bad.what()}};
      if (message.is_object() && message.contains("token")) answer["variable"] = message.at("token");
    }
    // The answer says which update shows the input's effect, if any; that update follows it.
    std::optional<json> update = panel_.take_update();
    if (answer.at("t") == "ack") {
      answer["changed"] = update.has_value();
      if (update) answer["r"] = update->at("r");
    }
    send(client, std::make_shared<const std::string>(dump(answer)));
    if (update) broadcast(std::move(*update));
  }

  asio::io_context& io_;
  LivePanel& panel_;
  tcp::acceptor acceptor_;
  asio::steady_timer step_timer_;
  asio::signal_set signals_;
  std::string url_;
  std::set<std::string> hosts_;
  bool wildcard_ = false;
  std::uint16_t port_ = 0;
  bool stopping_ = false;
  std::size_t connections_ = 0;
  std::size_t next_client_ = 0;
  std::list<std::shared_ptr<PushClient>> clients_;
  std::set<tcp::socket*> http_sockets_;
};

}  // namespace

bool is_loopback(const std::string& address) {
  beast::error_code ec;
  const auto parsed = asio::ip::make_address(address, ec);
  return !ec && parsed.is_loopback();
}

void serve_panel(LivePanel& panel, const ServerOptions& options, std::ostream& out, std::ostream& err) {
  asio::io_context io(1);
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
