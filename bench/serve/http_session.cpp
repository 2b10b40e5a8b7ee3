#include "server_core.h"

namespace serve {

namespace {

// Whether a read failed on the client's bytes (answered 400) rather than on the connection.
bool malformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

// One HTTP connection: its requests one after the other, until it closes, idles too long, sends
// a request the server refuses to read on, or becomes a page.
awaitable<void> Server::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  const std::optional<ConnectionLimits::Id> id = limits_.admit([&stream] {
    beast::error_code ignored;
    stream.socket().close(ignored);
  });
  if (!id) {
    if (refusing_ < kMaxConnections) co_await refuse(stream.release_socket());
    co_return;  // a storm beyond even that is closed at once
  }
  beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    limits_.waiting(*id, true);
    // A fresh connection has kRequestTimeout for its whole request; a kept-alive one may idle
    // kIdleTimeout before the next request begins, then has kRequestTimeout for the rest.
    if (buffer.size() == 0) {
      stream.expires_after(first ? kRequestTimeout : kIdleTimeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kMaxHeaderBytes), kTuple);
      if (ec) break;
      buffer.commit(n);
    }
    first = false;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    stream.expires_after(kRequestTimeout);
    auto [ec, bytes] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (ec) {
      std::optional<Response> answer;
      if (ec == http::error::body_limit) {
        answer = closing_error(413, "the request body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
      } else if (ec == http::error::header_limit) {
        answer = closing_error(413, "the request headers are larger than " + std::to_string(kMaxHeaderBytes) +
                                        " bytes");
      } else if (ec == beast::error::timeout) {
        answer = closing_error(408, "the request did not arrive whole within " +
                                        std::to_string(kRequestTimeout.count()) + " s");
      } else if (malformed(ec)) {
        answer = closing_error(400, "malformed request: " + ec.message());
      }
      if (answer) {
        limits_.waiting(*id, false);
        stream.expires_after(kRequestTimeout);
        co_await http::async_write(stream, *answer, kTuple);
      }
      break;
    }
    limits_.waiting(*id, false);
    Request request = parser.release();
    if (websocket::is_upgrade(request)) {
      // Checked and taken with no wait between: concurrent upgrades cannot pass the bound.
      if (std::optional<Refusal> refusal = refuse_page(request); refusal || !limits_.take_page()) {
        Response response = error_response(request, refusal ? refusal->status : 503,
                                           refusal ? refusal->message : "too many clients");
        response.keep_alive(false);
        stream.expires_after(kRequestTimeout);
        co_await http::async_write(stream, response, kTuple);
        break;
      }
      stream.expires_never();
      co_await push_session(stream.release_socket(), std::move(request));
      limits_.leave_page();
      limits_.leave(*id);
      co_return;
    }
    Response response = co_await handle(request);
    response.keep_alive(response.keep_alive() && request.keep_alive());
    stream.expires_after(kRequestTimeout);
    auto [write_error, written] = co_await http::async_write(stream, response, kTuple);
    if (write_error || !response.keep_alive()) break;
  }
  limits_.leave(*id);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace serve
