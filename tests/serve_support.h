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
  int stop() {
    if (pid_ <= 0) return exit_code_;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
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

struct Reply {
  int status = 0;
  std::string body;
  std::string content_type;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// One request on a fresh connection. `headers` replace the defaults (Host is the server's own); a
// name written "+Name" adds one more header of that name instead.
inline Reply request(const ServerProcess& server, http::verb method, const std::string& target,
                     const std::string& body = "",
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(boost::asio::ip::make_address(server.host()), server.port()));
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
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  http::read(stream, buffer, parser);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  Reply reply;
  reply.status = parser.get().result_int();
  reply.body = parser.get().body();
  reply.content_type = std::string(parser.get()[http::field::content_type]);
  return reply;
}

// Bytes as they are, on a fresh connection; what came back until the server closed it (or 10 s).
inline std::string raw_exchange(const ServerProcess& server, const std::string& bytes) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(boost::asio::ip::make_address(server.host()), server.port()));
  boost::asio::write(stream, boost::asio::buffer(bytes));
  std::string out;
  char chunk[4096];
  stream.expires_after(std::chrono::seconds(10));
  for (;;) {
    beast::error_code ec;
    const std::size_t n = stream.read_some(boost::asio::buffer(chunk), ec);
    out.append(chunk, n);
    if (ec) break;
  }
  return out;
}

inline nlohmann::json get_json(const ServerProcess& server, const std::string& target) {
  return request(server, http::verb::get, target).json();
}

inline Reply post(const ServerProcess& server, const std::string& target, const nlohmann::json& body) {
  return request(server, http::verb::post, target, body.dump());
}

// Polls /api/state until `done` holds for it, for at most `within`; the last state read.
template <typename Done>
nlohmann::json state_when(const ServerProcess& server, std::chrono::seconds within, Done done) {
  const auto end = std::chrono::steady_clock::now() + within;
  nlohmann::json state = get_json(server, "/api/state");
  while (!done(state) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = get_json(server, "/api/state");
  }
  return state;
}

// A push client on the server's WebSocket.
class PushSocket {
 public:
  explicit PushSocket(const ServerProcess& server, const std::string& origin = "") : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(boost::asio::ip::make_address(server.host()), server.port()));
    const std::string o = origin.empty() ? server.origin() : origin;
    ws_.set_option(
        websocket::stream_base::decorator([o](websocket::request_type& req) { req.set(http::field::origin, o); }));
    ws_.handshake(server.host_header(), "/api/live");
  }
  nlohmann::json read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    last_bytes_ = buffer.size();
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
  }
  void write(const nlohmann::json& message) { ws_.write(boost::asio::buffer(message.dump())); }
  std::size_t last_bytes() const { return last_bytes_; }
  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

 private:
  boost::asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  std::size_t last_bytes_ = 0;
};

}  // namespace testing_support
