// One HTTP connection: its place among the bounded connections, its requests one after the other
// with their time limits (the 408 written before the connection closes), and its upgrade to a page.
#include "server_core.h"

namespace serve {

namespace {

// Whether a read failed on the client's bytes (answered 400) rather than on the connection.
bool malformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

struct Deadline::State {
  explicit State(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  tcp::socket* socket = nullptr;
  std::uint64_t generation = 0;
  bool expired = false;
};

Deadline::Deadline(const asio::any_io_executor& executor, tcp::socket& socket)
    : state_(std::make_shared<State>(executor)) {
  state_->socket = &socket;
}

Deadline::~Deadline() {
  state_->socket = nullptr;
  disarm();
}

void Deadline::arm(std::chrono::steady_clock::duration after) {
  const std::uint64_t generation = ++state_->generation;
  state_->expired = false;
  state_->timer.expires_after(after);
  state_->timer.async_wait([state = state_, generation](const beast::error_code& ec) {
    if (ec || generation != state->generation || state->socket == nullptr) return;
    state->expired = true;
    beast::error_code ignored;
    state->socket->cancel(ignored);
  });
}

void Deadline::disarm() {
  ++state_->generation;
  state_->timer.cancel();
}

bool Deadline::expired() const { return state_->expired; }

awaitable<std::optional<ConnectionLimits::Id>> Server::admit(beast::tcp_stream& stream) {
  const std::function<void()> close = [&stream] {
    beast::error_code ignored;
    stream.socket().close(ignored);
  };
  if (std::optional<ConnectionLimits::Id> id = limits_.admit(close)) co_return id;
  if (newcomers_ >= bounds_.waiting_newcomers) co_return std::nullopt;  // a storm beyond even that: closed
  // Every place is held by a connection too fresh to give way to one that sends nothing: a newcomer
  // that sends its first bytes within the grace takes the place of the one waiting longest. It
  // holds no place meanwhile, and no buffer: only its socket.
  ++newcomers_;
  Deadline deadline(stream.get_executor(), stream.socket());
  deadline.arm(bounds_.fresh_grace);
  auto [ec] = co_await stream.socket().async_wait(tcp::socket::wait_read, kTuple);
  deadline.disarm();
  --newcomers_;
  if (ec && !deadline.expired()) co_return std::nullopt;
  // Readable with nothing to read: it closed, and its session will see that.
  beast::error_code unknown;
  const bool sending = !ec && stream.socket().available(unknown) > 0;
  if (std::optional<ConnectionLimits::Id> id = limits_.admit(close, sending)) co_return id;
  if (refusing_ < bounds_.connections) co_await refuse(stream.release_socket());
  co_return std::nullopt;
}

// Its requests one after the other, until it closes, idles too long, sends a request the server
// refuses to read on, or becomes a page.
awaitable<void> Server::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  const std::optional<ConnectionLimits::Id> id = co_await admit(stream);
  if (!id) co_return;
  beast::flat_buffer buffer;
  // The reads are timed by `deadline`, which leaves the socket open for the 408; the writes by the
  // stream's own expiry.
  Deadline deadline(stream.get_executor(), stream.socket());
  bool first = true;
  for (;;) {
    limits_.waiting(*id, true);
    // A fresh connection has the request timeout for its whole request; a kept-alive one may idle
    // for the idle timeout before the next request begins, then has the request timeout for the rest.
    if (buffer.size() == 0) {
      deadline.arm(first ? bounds_.request_timeout : bounds_.idle_timeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(bounds_.header_bytes), kTuple);
      deadline.disarm();
      if (ec) break;
      buffer.commit(n);
    }
    first = false;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(bounds_.header_bytes));
    parser.body_limit(bounds_.body_bytes);
    deadline.arm(bounds_.request_timeout);
    auto [ec, bytes] = co_await http::async_read(stream, buffer, parser, kTuple);
    deadline.disarm();
    if (ec) {
      std::optional<Response> answer;
      if (ec == http::error::body_limit) {
        answer = closing_error(413, "the request body is larger than " + std::to_string(bounds_.body_bytes) + " bytes");
      } else if (ec == http::error::header_limit) {
        answer = closing_error(413, "the request headers are larger than " + std::to_string(bounds_.header_bytes) +
                                        " bytes");
      } else if (deadline.expired()) {
        answer = closing_error(408, "the request did not arrive whole within " +
                                        duration_text(bounds_.request_timeout));
      } else if (malformed(ec)) {
        answer = closing_error(400, "malformed request: " + ec.message());
      }
      if (answer) {
        limits_.waiting(*id, false);
        stream.expires_after(bounds_.request_timeout);
        co_await http::async_write(stream, *answer, kTuple);
      }
      break;
    }
    limits_.waiting(*id, false);
    Request request = parser.release();
    if (websocket::is_upgrade(request)) {
      // Checked and taken with no wait between: concurrent upgrades cannot pass the bound.
      std::optional<Refusal> refusal = refuse_page(request);
      std::optional<ConnectionLimits::Id> page;
      if (!refusal) page = limits_.take_page();
      if (!page) {
        Response response = error_response(request, refusal ? refusal->status : 503,
                                           refusal ? refusal->message : "too many clients");
        response.keep_alive(false);
        stream.expires_after(bounds_.request_timeout);
        co_await http::async_write(stream, response, kTuple);
        break;
      }
      stream.expires_never();
      co_await push_session(stream.release_socket(), std::move(request), *page);
      limits_.leave_page(*page);
      limits_.leave(*id);
      co_return;
    }
    Response response = co_await handle(request);
    response.keep_alive(response.keep_alive() && request.keep_alive());
    stream.expires_after(bounds_.request_timeout);
    auto [write_error, written] = co_await http::async_write(stream, response, kTuple);
    if (write_error || !response.keep_alive()) break;
  }
  limits_.leave(*id);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace serve
