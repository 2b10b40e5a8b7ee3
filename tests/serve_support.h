// A `gaugebench serve` process on a free loopback port, and a real HTTP and WebSocket client for it
// (Boost.Beast), for the live panel's tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace testing_support {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& arguments) {
    err_path_ = scratch_folder() / "stderr";
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      close(out[0]);
      std::vector<std::string> words = {GAUGEBENCH, "serve"};
      words.insert(words.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(GAUGEBENCH, argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    first_line_ = read_line(std::chrono::seconds(20));
    const std::string prefix = "serving http://";
    if (first_line_.rfind(prefix, 0) == 0) {
      const std::string rest = first_line_.substr(prefix.size());
      const auto colon = rest.rfind(':');
      host_ = rest.substr(0, colon);
      port_ = static_cast<unsigned short>(std::stoi(rest.substr(colon + 1)));
    }
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // SIGTERM, then the exit code (or -1 for a signal).
  // A server that has not ended 20 s after SIGTERM is killed (and the code is then -1).
  int stop() {
    if (pid_ <= 0) return exit_code_;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    close(out_);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

  pid_t pid() const { return pid_; }
  const std::string& first_line() const { return first_line_; }
  const std::string& host() const { return host_; }
  unsigned short port() const { return port_; }
  std::string host_header() const { return host_ + ":" + std::to_string(port_); }
  std::string origin() const { return "http://" + host_header(); }
  std::string err() const { return read_text(err_path_); }

  // The process's peak resident memory, in KiB.
  long peak_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  std::string read_line(std::chrono::milliseconds within) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + within;
    char c = 0;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    return line;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int exit_code_ = -1;
  std::filesystem::path err_path_;
  std::string first_line_;
  std::string host_;
  unsigned short port_ = 0;
};

// A variable token that no panel of these tests offers and no gauge reads: a request naming it
// must be refused as unknown.
inline constexpr std::uint32_t kUnknownToken = 0xFFFFFFFF;

// How long a test client waits for any one step (connecting, writing, reading) before it gives up
// with beast::error::timeout: a hung server fails the test instead of stalling it.
inline constexpr std::chrono::seconds kClientDeadline{20};

// Runs one asynchronous operation of a stream on `io` to its end, within `deadline`; throws
// boost::system::system_error when it fails. Returns the bytes it moved, if it moves any.
template <typename Stream, typename Start>
std::size_t finish(boost::asio::io_context& io, Stream& stream, Start start,
                   std::chrono::steady_clock::duration deadline = kClientDeadline) {
  beast::get_lowest_layer(stream).expires_after(deadline);
  beast::error_code result;
  std::size_t moved = 0;
  start([&](beast::error_code ec, auto... bytes) {
    result = ec;
    ((moved = bytes), ...);
  });
  io.restart();
  io.run();
  if (result) throw boost::system::system_error(result);
  return moved;
}

template <typename Server>
tcp::endpoint endpoint_of(const Server& server) {
  return tcp::endpoint(boost::asio::ip::make_address(server.host()), server.port());
}

struct Reply {
  int status = 0;
  std::string body;
  std::string content_type;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// One request on a fresh connection. `headers` replace the defaults (Host is the server's own); a
// name written "+Name" adds one more header of that name instead.
template <typename Server>
Reply request(const Server& server, http::verb method, const std::string& target,
                     const std::string& body = "",
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  finish(io, stream, [&](auto done) { stream.async_connect(endpoint_of(server), done); });
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, server.host_header());
  req.set(http::field::content_type, "application/json");
  for (const auto& [name, value] : headers) {
    if (name.starts_with("+")) {
      req.insert(name.substr(1), value);
    } else {
      req.set(name, value);
    }
  }
  req.body() = body;
  req.prepare_payload();
  finish(io, stream, [&](auto done) { http::async_write(stream, req, done); });
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  finish(io, stream, [&](auto done) { http::async_read(stream, buffer, parser, done); });
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  Reply reply;
  reply.status = parser.get().result_int();
  reply.body = parser.get().body();
  reply.content_type = std::string(parser.get()[http::field::content_type]);
  return reply;
}

// What a raw exchange brought back, and how long the server took to close the connection.
struct RawAnswer {
  std::string bytes;
  bool closed = false;  // by the server, within the wait
  std::chrono::steady_clock::duration took{};
};

// Bytes as they are, on a fresh connection; what came back until the server closed it or `wait`
// passed.
template <typename Server>
RawAnswer raw_answer(const Server& server, const std::string& bytes,
                            std::chrono::steady_clock::duration wait = std::chrono::seconds(10)) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  finish(io, stream, [&](auto done) { stream.async_connect(endpoint_of(server), done); });
  const auto started = std::chrono::steady_clock::now();
  if (!bytes.empty()) {
    finish(io, stream, [&](auto done) { boost::asio::async_write(stream, boost::asio::buffer(bytes), done); });
  }
  RawAnswer answer;
  char chunk[4096];
  const auto until = started + wait;
  for (;;) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    try {
      const std::size_t n =
          finish(io, stream, [&](auto done) { stream.async_read_some(boost::asio::buffer(chunk), done); }, left);
      answer.bytes.append(chunk, n);
    } catch (const boost::system::system_error& e) {
      answer.closed = e.code() != beast::error::timeout;
      break;
    }
  }
  answer.took = std::chrono::steady_clock::now() - started;
  return answer;
}

template <typename Server>
std::string raw_exchange(const Server& server, const std::string& bytes) {
  return raw_answer(server, bytes).bytes;
}

template <typename Server>
nlohmann::json get_json(const Server& server, const std::string& target) {
  return request(server, http::verb::get, target).json();
}

template <typename Server>
Reply post(const Server& server, const std::string& target, const nlohmann::json& body) {
  return request(server, http::verb::post, target, body.dump());
}

// Polls /api/state until `done` holds for it, for at most `within`; the last state read.
template <typename Server, typename Done>
nlohmann::json state_when(const Server& server, std::chrono::seconds within, Done done) {
  const auto end = std::chrono::steady_clock::now() + within;
  nlohmann::json state = get_json(server, "/api/state");
  while (!done(state) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = get_json(server, "/api/state");
  }
  return state;
}

// An upgrade the server refused: the error upgrade_declined, with the server's answer.
struct PushRefused : boost::system::system_error {
  PushRefused(int status, std::string body)
      : boost::system::system_error(websocket::error::upgrade_declined,
                                    "refused with " + std::to_string(status) + ": " + body),
        status(status),
        body(std::move(body)) {}
  int status;
  std::string body;
};

// A push client on the server's WebSocket.
class PushSocket {
 public:
  // Throws PushRefused when the server refuses the upgrade, boost::system::system_error when the
  // connection fails. `receive_buffer`: the socket's receive buffer in bytes, when it is to be small.
  template <typename Server>
  explicit PushSocket(const Server& server, const std::string& origin = "", int receive_buffer = 0) : ws_(io_) {
    if (receive_buffer > 0) {
      tcp::socket& socket = beast::get_lowest_layer(ws_).socket();
      socket.open(endpoint_of(server).protocol());
      socket.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
    }
    finish(io_, ws_, [&](auto done) { beast::get_lowest_layer(ws_).async_connect(endpoint_of(server), done); });
    const std::string o = origin.empty() ? server.origin() : origin;
    ws_.set_option(
        websocket::stream_base::decorator([o](websocket::request_type& req) { req.set(http::field::origin, o); }));
    websocket::response_type response;
    try {
      finish(io_, ws_, [&](auto done) { ws_.async_handshake(response, server.host_header(), "/api/live", done); });
    } catch (const boost::system::system_error& e) {
      if (e.code() == websocket::error::upgrade_declined) throw PushRefused(response.result_int(), response.body());
      throw;
    }
  }
  nlohmann::json read() {
    beast::flat_buffer buffer;
    finish(io_, ws_, [&](auto done) { ws_.async_read(buffer, done); });
    last_bytes_ = buffer.size();
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
  }
  void write(const nlohmann::json& message) { write_text(message.dump()); }
  void write_text(const std::string& text) {
    ws_.text(true);
    finish(io_, ws_, [&](auto done) { ws_.async_write(boost::asio::buffer(text), done); });
  }
  void write_binary(const std::string& bytes) {
    ws_.binary(true);
    finish(io_, ws_, [&](auto done) { ws_.async_write(boost::asio::buffer(bytes), done); });
  }
  std::size_t last_bytes() const { return last_bytes_; }
  websocket::stream<beast::tcp_stream>& ws() { return ws_; }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  std::size_t last_bytes_ = 0;
};

// Polls `done` every few milliseconds until it holds or `within` passed; whether it held.
template <typename Done>
bool eventually(Done done, std::chrono::steady_clock::duration within = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testing_support
