// The server's bounds and times, on a server in this process with short times: the 408 written
// before the connection closes, the idle keep-alive close, the ping and close of a page that answers
// nothing, the drop of a page too far behind, the 413s and the message limit, paths that name
// nothing, Host and Origin for the addresses held, quiet pages and fresh connections giving way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "live_panel.h"
#include "module_files.h"
#include "panel_file.h"
#include "serve_support.h"
#include "server.h"

namespace serve {
namespace GAUGE_UNITY_ID {

using nlohmann::json;
using namespace std::chrono_literals;
using testing_support::PushRefused;
using testing_support::PushSocket;
using testing_support::raw_answer;
using testing_support::request;
namespace http = testing_support::http;
namespace websocket = testing_support::websocket;
namespace beast = testing_support::beast;
using tcp = testing_support::tcp;

// Our panel, started once for the suite in this process with the engine model off; each test runs a
// server of its own on it, with the limits it names.
class ServeLimits : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Panel panel = read_panel_file(testing_support::panel_file());
    panel.engine = false;
    panel_ = new LivePanel(std::move(panel));
  }
  static void TearDownTestSuite() {
    delete panel_;
    panel_ = nullptr;
  }
  BackgroundServer& serve(const ServerLimits& limits) {
    ServerOptions options;
    options.port = 0;
    options.limits = limits;
    server_ = std::make_unique<BackgroundServer>(*panel_, options);
    return *server_;
  }
  static LivePanel& panel() { return *panel_; }
  std::string get(const std::string& target, const std::string& host) const {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  }

 private:
  static inline LivePanel* panel_ = nullptr;
  std::unique_ptr<BackgroundServer> server_;
};

// The times below are checked from below only (the server waited its time); that it used the
// short times named, not its defaults (5 s and more), shows in the clients' 3 s deadlines.
std::chrono::milliseconds ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

// A request cut off in its headers or its body is answered 408 when its time is up, then closed.
TEST_F(ServeLimits, ARequestNotWholeInTimeIsAnswered408) {
  const BackgroundServer& server = serve({.request_timeout = 200ms});
  const std::string host = "Host: " + server.host_header() + "\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"headers cut off", "GET /api/panel HTTP/1.1\r\n" + host},
      {"body cut off", "POST /api/variables HTTP/1.1\r\n" + host + "Content-Length: 40\r\n\r\n{\"token\": 304"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const testing_support::RawAnswer answer = raw_answer(server, bytes, 3s);
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 408 ", 0), 0u) << answer.bytes;
    EXPECT_NE(answer.bytes.find("{\"error\":\"the request did not arrive whole within 200 ms\"}"), std::string::npos)
        << answer.bytes;
    EXPECT_TRUE(answer.closed);
    EXPECT_GE(ms(answer.took).count(), 200);
  }
  // A connection that never begins a request is closed without an answer.
  const testing_support::RawAnswer silent = raw_answer(server, "", 3s);
  EXPECT_EQ(silent.bytes, "");
  EXPECT_TRUE(silent.closed);
}

TEST_F(ServeLimits, AKeptAliveConnectionIsClosedWhenIdleTooLong) {
  const BackgroundServer& server = serve({.idle_timeout = 150ms});
  const testing_support::RawAnswer answer = raw_answer(server, get("/api/panel", server.host_header()), 3s);
  EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 200 ", 0), 0u) << answer.bytes.substr(0, 200);
  EXPECT_TRUE(answer.closed);
  EXPECT_GE(ms(answer.took).count(), 150);
}

// A page that answers no ping is pinged, then closed when the page idle time has passed.
TEST_F(ServeLimits, APageThatAnswersNoPingIsClosed) {
  const BackgroundServer& server = serve({.page_idle_timeout = 300ms});
  PushSocket page(server);
  ASSERT_EQ(page.read().at("t"), "hello");
  // Read below the WebSocket, so that no ping is answered.
  auto& socket = beast::get_lowest_layer(page.ws());
  std::string frames;
  const auto started = std::chrono::steady_clock::now();
  char chunk[512];
  try {
    for (;;) {
      const std::size_t n = testing_support::finish(
          page.io(), socket, [&](auto done) { socket.async_read_some(boost::asio::buffer(chunk), done); }, 3s);
      frames.append(chunk, n);
    }
  } catch (const boost::system::system_error& e) {
    EXPECT_NE(e.code(), beast::error::timeout) << "the page was not closed";
  }
  const auto took = ms(std::chrono::steady_clock::now() - started).count();
  EXPECT_NE(frames.find('\x89'), std::string::npos) << "no ping frame came";
  EXPECT_GE(took, 250);
}

// A page whose messages pile up past the queue's bound is dropped, not followed for ever.
TEST_F(ServeLimits, APageTooFarBehindIsDropped) {
  const BackgroundServer& server = serve({.queued_messages = 8});
  PushSocket page(server, "", 4096);
  ASSERT_EQ(page.read().at("t"), "hello");
  // Each message is answered with its id: 640 answers of 15 KiB each, more than the kernel's
  // buffers on both sides hold, none read.
  constexpr int kMessages = 640;
  const std::string id(15 * 1024, 'x');
  bool dropped = false;
  try {
    for (int i = 0; i < kMessages; ++i) {
      page.write({{"t", "var"}, {"id", id}, {"token", testing_support::kUnknownToken}, {"value", 1}});
    }
    for (int i = 0; i < kMessages + 1; ++i) page.read();
  } catch (const boost::system::system_error& e) {
    dropped = e.code() != beast::error::timeout;
  }
  EXPECT_TRUE(dropped);
}

TEST_F(ServeLimits, HeadersAndBodiesOverTheirBoundAreAnswered413) {
  const BackgroundServer& server = serve({.body_bytes = 1024, .header_bytes = 1024});
  const auto big_body = request(server, http::verb::post, "/api/variables", std::string(1025, ' '));
  EXPECT_EQ(big_body.status, 413);
  EXPECT_NE(big_body.body.find("larger than 1024 bytes"), std::string::npos) << big_body.body;
  const auto big_header = request(server, http::verb::get, "/api/panel", "", {{"X-Padding", std::string(1100, 'p')}});
  EXPECT_EQ(big_header.status, 413);
  EXPECT_NE(big_header.body.find("headers are larger than 1024 bytes"), std::string::npos) << big_header.body;
  const auto within = request(server, http::verb::get, "/api/panel", "", {{"X-Padding", std::string(100, 'p')}});
  EXPECT_EQ(within.status, 200);
}

// A message up to the bound is taken; one over it closes the channel with "too big".
TEST_F(ServeLimits, PageMessagesAreBoundedTo16KiB) {
  const BackgroundServer& server = serve({});
  PushSocket page(server);
  ASSERT_EQ(page.read().at("t"), "hello");
  const auto message = [](std::size_t bytes) {
    json m = {{"t", "var"}, {"id", ""}, {"token", testing_support::kUnknownToken}, {"value", 1}};
    m["id"] = std::string(bytes - m.dump().size(), 'x');
    return m.dump();
  };
  page.write_text(message(kMaxMessageBytes));
  json answer = page.read();
  while (answer.at("t") == "u") answer = page.read();
  EXPECT_EQ(answer.at("t"), "error");
  EXPECT_EQ(answer.at("status"), 404);
  page.write_text(message(kMaxMessageBytes + 1));
  try {
    for (;;) page.read();
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), websocket::error::closed) << e.what();
  }
  EXPECT_EQ(page.ws().reason().code, websocket::close_code::too_big);
}

// A path that is not text or names nothing is a 404, and no failure inside is shown.
TEST_F(ServeLimits, PathsThatNameNothingAre404) {
  const BackgroundServer& server = serve({});
  // A bitmap the gauge has, its id pushed past 32 bits: not read as the id it wraps to.
  const std::uint64_t bitmap =
      testing_support::get_json(server, "/api/panel").at("gauges").at(0).at("bitmaps").at(0).at("id").get<std::uint64_t>();
  const std::string bitmaps = "/api/gauges/tovel_orvik_fuel.dll/bitmaps/";
  ASSERT_EQ(request(server, http::verb::get, bitmaps + std::to_string(bitmap) + ".png").status, 200);
  for (const std::string& target : {std::string("/api/gauges/\xff.png"), std::string("/api/gauges/\xc3\x28.png"),
                                   bitmaps + std::to_string(bitmap + (std::uint64_t{1} << 32)) + ".png",
                                   std::string("/api/gauges/\xed\xa0\x80/bitmaps/1.png"), std::string("/\xf5")}) {
    SCOPED_TRACE(json(target).dump(-1, ' ', true, json::error_handler_t::replace));
    const auto reply = request(server, http::verb::get, target);
    EXPECT_EQ(reply.status, 404) << reply.body;
    const json error = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(error.is_object() && error.contains("error")) << reply.body;
    EXPECT_EQ(reply.body.find("json"), std::string::npos) << reply.body;
  }
  EXPECT_EQ(request(server, http::verb::get, "/api/gauges/tovel_orvik_fuel.dll.png").status, 200);
}

// Host and Origin name the server only at addresses it holds: the other loopback address at its
// port, which it holds too when the machine has one, and `localhost` then.
TEST_F(ServeLimits, HostAndOriginAreAcceptedForTheAddressesHeld) {
  const BackgroundServer& server = serve({});
  const std::string port = std::to_string(server.port());
  boost::asio::io_context io;
  tcp::socket probe(io);
  beast::error_code v6_error;
  probe.open(tcp::v6(), v6_error);
  const bool machine_has_v6 = !v6_error && (probe.bind(tcp::endpoint(boost::asio::ip::make_address("::1"), 0), v6_error), !v6_error);
  probe.close();
  if (machine_has_v6) {
    // Held: served there, and no other server can take it.
    tcp::acceptor other(io);
    beast::error_code taken;
    other.open(tcp::v6(), taken);
    other.set_option(boost::asio::ip::v6_only(true), taken);
    other.bind(tcp::endpoint(boost::asio::ip::make_address("::1"), server.port()), taken);
    EXPECT_TRUE(taken) << "another server could listen on [::1]:" << port;
    struct V6 {
      std::string host() const { return "::1"; }
      unsigned short port() const { return p; }
      std::string host_header() const { return "[::1]:" + std::to_string(p); }
      unsigned short p;
    };
    EXPECT_EQ(request(V6{server.port()}, http::verb::get, "/api/panel").status, 200);
  }
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"[::1]:" + port, machine_has_v6 ? 200 : 403},
      {"[::2]:" + port, 403},
      {"127.0.0.2:" + port, 403},
      {"localhost:1", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(request(server, http::verb::get, "/api/panel", "", {{"Host", c.host}}).status, c.status);
    EXPECT_EQ(request(server, http::verb::get, "/api/panel", "", {{"Origin", "http://" + c.host}}).status, c.status);
  }
}

// When another server holds the other loopback address at the port asked for, neither it nor
// `localhost` names this server.
TEST_F(ServeLimits, AnAddressHeldByAnotherServerIsRefused) {
  boost::asio::io_context io;
  tcp::acceptor other(io);
  beast::error_code ec;
  other.open(tcp::v6(), ec);
  if (!ec) other.set_option(boost::asio::ip::v6_only(true), ec);
  if (!ec) other.bind(tcp::endpoint(boost::asio::ip::make_address("::1"), 0), ec);
  if (!ec) other.listen(16, ec);
  if (ec) GTEST_SKIP() << "this machine has no IPv6 loopback: " << ec.message();
  ServerOptions options;
  options.port = other.local_endpoint().port();
  std::unique_ptr<BackgroundServer> server;
  try {
    server = std::make_unique<BackgroundServer>(panel(), options);
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "127.0.0.1 at that port is taken too: " << e.what();
  }
  const std::string port = std::to_string(server->port());
  EXPECT_EQ(request(*server, http::verb::get, "/api/panel").status, 200);
  for (const std::string& host : {"[::1]:" + port, "localhost:" + port}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(request(*server, http::verb::get, "/api/panel", "", {{"Host", host}}).status, 403);
    EXPECT_EQ(request(*server, http::verb::get, "/api/panel", "", {{"Origin", "http://" + host}}).status, 403);
  }
}

// With every page place taken, the page quiet longest gives way to a newcomer after the grace; a
// page that sends keeps its place.
TEST_F(ServeLimits, TheQuietestPageGivesWayToANewcomer) {
  const BackgroundServer& server = serve({.pages = 2, .page_quiet_grace = 200ms});
  // The page that talks came first: by age alone it would give way.
  PushSocket talking(server);
  ASSERT_EQ(talking.read().at("t"), "hello");
  PushSocket quiet(server);
  ASSERT_EQ(quiet.read().at("t"), "hello");
  try {
    PushSocket early(server);
    FAIL() << "a third page was taken at once";
  } catch (const PushRefused& refused) {
    EXPECT_EQ(refused.status, 503);
  }
  std::unique_ptr<PushSocket> newcomer;
  int sent = 0;
  const bool taken = testing_support::eventually(
      [&] {
        talking.write({{"t", "engine"}, {"id", ++sent}, {"on", false}});
        for (json m = talking.read(); m.at("t") != "ack"; m = talking.read()) {
        }
        try {
          newcomer = std::make_unique<PushSocket>(server);
          return true;
        } catch (const PushRefused&) {
          return false;
        }
      },
      3s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(newcomer->read().at("t"), "hello");
  bool quiet_closed = false;
  try {
    for (;;) quiet.read();
  } catch (const boost::system::system_error& e) {
    quiet_closed = e.code() != beast::error::timeout;
  }
  EXPECT_TRUE(quiet_closed);
  talking.write({{"t", "engine"}, {"id", "last"}, {"on", false}});
  json m = talking.read();
  while (m.at("t") != "ack") m = talking.read();
  EXPECT_EQ(m.at("id"), "last");
}

// Idle sockets reopened as fast as they are closed cannot shut out a client that sends its request
// shortly after connecting.
TEST_F(ServeLimits, AClientThatSendsSoonIsServedWhileSocketsChurn) {
  const BackgroundServer& server = serve({.connections = 8, .fresh_grace = 300ms});
  const tcp::endpoint endpoint(boost::asio::ip::make_address(server.host()), server.port());
  // The churn: 40 idle sockets, each reopened as soon as the server closes it.
  boost::asio::io_context churn_io;
  std::deque<tcp::socket> churn;
  std::atomic<bool> stopping = false;
  std::atomic<int> reopened = 0;
  std::function<void(tcp::socket&)> hold = [&](tcp::socket& socket) {
    socket.async_connect(endpoint, [&](const beast::error_code& ec) {
      if (ec || stopping) return;
      static char sink[64];
      socket.async_read_some(boost::asio::buffer(sink), [&](const beast::error_code&, std::size_t) {
        if (stopping) return;
        beast::error_code ignored;
        socket.close(ignored);
        ++reopened;
        hold(socket);
      });
    });
  };
  for (int i = 0; i < 40; ++i) hold(churn.emplace_back(churn_io));
  std::thread churning([&] { churn_io.run(); });
  ASSERT_TRUE(testing_support::eventually([&] { return reopened > 40; }, 5s)) << "no churn";
  int answered = 0;
  constexpr int kClients = 10;
  for (int i = 0; i < kClients; ++i) {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    try {
      testing_support::finish(io, stream, [&](auto done) { stream.async_connect(endpoint, done); });
      boost::asio::steady_timer pause(io, 50ms);
      testing_support::finish(io, stream, [&](auto done) { pause.async_wait([done](beast::error_code ec) { done(ec); }); });
      const std::string bytes = get("/api/panel", server.host_header());
      testing_support::finish(
          io, stream, [&](auto done) { boost::asio::async_write(stream, boost::asio::buffer(bytes), done); });
      beast::flat_buffer buffer;
      http::response<http::string_body> response;
      testing_support::finish(io, stream, [&](auto done) { http::async_read(stream, buffer, response, done); }, 3s);
      answered += response.result_int() == 200;
    } catch (const boost::system::system_error& e) {
      ADD_FAILURE() << "client " << i << ": " << e.what();
    }
  }
  stopping = true;
  churn_io.stop();
  churning.join();
  EXPECT_EQ(answered, kClients);
}

}  // namespace GAUGE_UNITY_ID
}  // namespace serve
