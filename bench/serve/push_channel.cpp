// The push channel: a page's WebSocket, its bounded queue of messages and its inputs.
#include "server_core.h"

namespace serve {

using nlohmann::json;

awaitable<void> Server::push_session(tcp::socket socket, Request request, ConnectionLimits::Id page) {
  auto client = std::make_shared<PushClient>(std::move(socket), "page " + std::to_string(++next_client_));
  // A page that answers no ping within the page idle timeout is closed: a lost socket cannot keep
  // its place. One that answers pings but sends nothing gives way to a newcomer (ConnectionLimits).
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = bounds_.request_timeout;
  timeout.idle_timeout = bounds_.page_idle_timeout;
  timeout.keep_alive_pings = true;
  client->ws.set_option(timeout);
  client->ws.read_message_max(bounds_.message_bytes);
  client->ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "gaugebench"); }));
  auto [ec] = co_await client->ws.async_accept(request, kTuple);
  if (ec) co_return;
  limits_.page_closer(page, [weak = std::weak_ptr<PushClient>(client)] {
    if (const std::shared_ptr<PushClient> evicted = weak.lock()) evicted->close();
  });
  clients_.push_back(client);
  send(*client, std::make_shared<const std::string>(dump(panel_.hello())));
  asio::co_spawn(io_, writer(client), asio::detached);
  beast::flat_buffer buffer;
  while (!client->closing) {
    auto [read_error, bytes] = co_await client->ws.async_read(buffer, kTuple);
    if (read_error) break;
    if (!client->ws.got_text()) {
      // The channel speaks JSON text only.
      client->closing = true;
      client->wake.cancel();
      co_await client->ws.async_close(
          websocket::close_reason(websocket::close_code::unknown_data, "binary messages are refused: send JSON text"),
          kTuple);
      break;
    }
    limits_.page_heard(page);
    const std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    co_await on_message(*client, text);
  }
  client->closing = true;
  client->wake.cancel();
  clients_.remove(client);
  panel_.forget_client(client->id);
}

awaitable<void> Server::writer(std::shared_ptr<PushClient> client) {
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
  if (!client->ws.is_open()) co_return;
  client->closing = true;
  beast::error_code ignored;
  beast::get_lowest_layer(client->ws).socket().close(ignored);
}

void Server::broadcast(const json& update) {
  auto message = std::make_shared<const std::string>(dump(update));
  for (const auto& client : clients_) send(*client, message);
}

void Server::send(PushClient& client, std::shared_ptr<const std::string> message) {
  if (client.closing) return;
  if (client.queue.size() >= bounds_.queued_messages) {
    // Too far behind: dropped; the page reconnects and is told everything anew.
    client.close();
  } else {
    client.queue.push_back(std::move(message));
    client.wake.cancel();
  }
}

// The page's inputs: {"t": "pointer", "id": N, ...}, {"t": "var", "token": N, "value": X},
// {"t": "engine", "on": true}. Each is answered to its sender before the update that shows it.
awaitable<void> Server::on_message(PushClient& client, const std::string& text) {
  json message = json::parse(text, nullptr, false);
  json answer;
  const json id = message.is_object() && message.contains("id") ? message.at("id") : json(nullptr);
  std::optional<BadRequest> refused;
  try {
    if (!message.is_object() || !message.contains("t") || !message.at("t").is_string()) {
      throw BadRequest(400, "expected a JSON object with \"t\"");
    }
    const std::string type = message.at("t").get<std::string>();
    message.erase("t");
    message.erase("id");
    if (type == "pointer") {
      json result = co_await pointer(client.id, message);
      answer = {{"t", "ack"}, {"id", id}, {"answer", std::move(result)}};
    } else if (type == "var") {
      const json result = panel_.set_variable(parse_variable_request(message, panel_.panel()));
      answer = {{"t", "ack"}, {"id", id}, {"answer", result}};
      lanes_.place_all();
    } else if (type == "engine") {
      panel_.set_engine(parse_engine_request(message));
      answer = {{"t", "ack"}, {"id", id}};
    } else {
      throw BadRequest(400, "unknown message type " + dump(json(type)));
    }
  } catch (const BadRequest& bad) {
    refused = bad;
  }
  if (refused) {
    answer = {{"t", "error"}, {"id", id}, {"status", refused->status()}, {"error", refused->what()}};
    if (message.is_object() && message.contains("token")) answer["variable"] = message.at("token");
  }
  // The answer says which update shows the input's effect, if any; that update follows it.
  if (answer.at("t") == "ack") {
    const std::optional<std::uint64_t> revision = panel_.pending_revision();
    answer["changed"] = revision.has_value();
    if (revision) answer["r"] = *revision;
  }
  send(client, std::make_shared<const std::string>(dump(answer)));
  changed();
}

}  // namespace serve
