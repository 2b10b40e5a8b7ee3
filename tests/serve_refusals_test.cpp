// What the live panel's server refuses, and how: requests it cannot take answered with their status
// and a JSON error and changing nothing, what cannot be read as HTTP, and the push channel's binary
// messages and other sites' pages.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "serve_api_fixture.h"

namespace GAUGE_UNITY_ID {

using nlohmann::json;
using testing_support::get_json;
using testing_support::PushSocket;
using testing_support::request;
using testing_support::ServeApi;
namespace http = testing_support::http;

// One refused request: a name for the trace, the method, target, body and extra headers to send,
// and the status expected. The cases that send a header twice give the second one's name a leading
// +.
struct BadCase {
  const char* name;
  http::verb method;
  std::string target;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
};

// An empty subclass, so these tests run on ServeApi's server under a name of their own.
class ServeApiBadInput : public ServeApi {};

TEST_F(ServeApiBadInput, IsRefusedWithAJsonErrorAndChangesNothing) {
  // 200 KiB of spaces inside the number, so the body is far over the bound that the 413 case
  // expects.
  const std::string huge(200 * 1024, ' ');
  // 400 is for unreadable or invalid input, 404 for names that match nothing, 403 for a Host or
  // Origin that does not name this server, 405 for a method the path does not take, and 413 for an
  // oversized body.
  const std::vector<BadCase> cases = {
      {"malformed JSON", http::verb::post, "/api/variables", "{\"token\": 304, \"value\": ", {}, 400},
      {"not an object", http::verb::post, "/api/variables", "[304, 20]", {}, 400},
      {"huge body", http::verb::post, "/api/variables", "{\"token\": 304, \"value\": 1" + huge + "}", {}, 413},
      {"unknown variable",
       http::verb::post,
       "/api/variables",
       json{{"token", testing_support::kUnknownToken}, {"value", 1}}.dump(),
       {},
       404},
      {"value as a string NaN", http::verb::post, "/api/variables", R"({"token": 304, "value": "NaN"})", {}, 400},
      {"value infinite", http::verb::post, "/api/variables", R"({"token": 304, "value": 1e999})", {}, 400},
      {"value out of range", http::verb::post, "/api/variables", R"({"token": 304, "value": 31})", {}, 400},
      {"i32 value not whole", http::verb::post, "/api/variables", R"({"token": 132, "value": 2.5})", {}, 400},
      {"unknown field", http::verb::post, "/api/variables", R"({"token": 304, "value": 1, "x": 1})", {}, 400},
      {"unknown gauge",
       http::verb::post,
       "/api/pointer",
       R"({"gauge": "nope.dll", "x": 1, "y": 1, "action": "down"})",
       {},
       404},
      {"point far outside",
       http::verb::post,
       "/api/pointer",
       R"({"gauge": "TOVEL_throttle.single_prop.gau", "x": 20, "y": -1e12, "action": "down"})",
       {},
       400},
      {"point infinite",
       http::verb::post,
       "/api/pointer",
       R"({"gauge": "TOVEL_throttle.single_prop.gau", "x": 20, "y": -1e400, "action": "down"})",
       {},
       400},
      {"unknown action",
       http::verb::post,
       "/api/pointer",
       R"({"gauge": "TOVEL_throttle.single_prop.gau", "x": 20, "y": 250, "action": "click"})",
       {},
       400},
      {"wrong Origin",
       http::verb::post,
       "/api/variables",
       R"({"token": 304, "value": 2})",
       {{"Origin", "http://example.com"}},
       403},
      {"Origin on another port",
       http::verb::post,
       "/api/variables",
       R"({"token": 304, "value": 2})",
       {{"Origin", "http://127.0.0.1:1"}},
       403},
      {"two Origin headers, ours first",
       http::verb::post,
       "/api/variables",
       R"({"token": 304, "value": 2})",
       {{"Origin", server().origin()}, {"+Origin", "http://example.com"}},
       400},
      {"two Host headers, ours first",
       http::verb::post,
       "/api/variables",
       R"({"token": 304, "value": 2})",
       {{"+Host", "attacker.example:8080"}},
       400},
      {"wrong Host (DNS rebinding)",
       http::verb::post,
       "/api/variables",
       R"({"token": 304, "value": 2})",
       {{"Host", "attacker.example:8080"}},
       403},
      {"unknown gauge picture", http::verb::get, "/api/gauges/nope.dll.png", "", {}, 404},
      {"a file beside the panel", http::verb::get, "/api/gauges/panel.json.png", "", {}, 404},
      {"path into the disk", http::verb::get, "/../../etc/passwd", "", {}, 404},
      {"unknown bitmap", http::verb::get, "/api/gauges/tovel_orvik_fuel.dll/bitmaps/7.png", "", {}, 404},
      {"wrong method", http::verb::get, "/api/variables", "", {}, 405},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is read before and after each request. Equal variables and an equal log show that
    // the refusal acted on nothing.
    const json before = get_json(server(), "/api/state");
    const auto reply = request(server(), c.method, c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Every refusal, whatever its status, must be JSON with a string error field.
    EXPECT_EQ(reply.content_type, "application/json");
    // Parsing with exceptions off yields a discarded value on bad input, so the assertion below
    // reports the body instead of throwing.
    const json error = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(error.is_object() && error.contains("error") && error.at("error").is_string()) << reply.body;
    const json after = get_json(server(), "/api/state");
    EXPECT_EQ(before.at("variables"), after.at("variables"));
    EXPECT_EQ(before.at("log"), after.at("log"));
  }
}

// What cannot be read as HTTP is answered 400 with a JSON error, never a silent close.
TEST_F(ServeApi, MalformedRequestsAreAnswered400InJson) {
  // The Host line is built once and follows the request line in each case. The "not HTTP" case
  // sends none.
  const std::string host = "Host: " + server().host_header() + "\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not HTTP", "GARBAGE\r\n\r\n"},
      {"bad version", "GET / HTTP/9\r\n" + host + "\r\n"},
      {"control byte in the target", "GET /\x01 HTTP/1.1\r\n" + host + "\r\n"},
      {"length not a number", "POST /api/variables HTTP/1.1\r\n" + host + "Content-Length: ten\r\n\r\n"},
      {"header without a colon", "GET / HTTP/1.1\r\n" + host + "Broken header\r\n\r\n"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // The bytes are sent as they stand, so the broken request lines reach the server unchanged.
    const std::string answer = testing_support::raw_exchange(server(), bytes);
    // rfind at position 0 checks that the answer starts with the 400 status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos) << answer;
    EXPECT_NE(answer.find("{\"error\":\"malformed request"), std::string::npos) << answer;
  }
}

// The channel speaks JSON text: a binary message closes it with "unsupported data" and acts on nothing.
TEST_F(ServeApi, PushChannelRefusesBinaryMessages) {
  // The message below would set variable 304 to 3 if it were taken. The variables read here must
  // be unchanged afterwards.
  const json before = get_json(server(), "/api/state").at("variables");
  PushSocket socket(server());
  ASSERT_EQ(socket.read().at("t"), "hello");
  socket.write_binary(json{{"t", "var"}, {"id", 1}, {"token", 304}, {"value", 3}}.dump());
  // The loop only ends by an exception. Reading on until the server closes shows that no answer
  // came to the binary frame.
  try {
    for (;;) socket.read();
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), testing_support::websocket::error::closed) << e.what();
  }
  EXPECT_EQ(socket.ws().reason().code, testing_support::websocket::close_code::unknown_data);
  EXPECT_EQ(get_json(server(), "/api/state").at("variables"), before);
}

// The handshake carries another site's Origin and must be refused with 403 before any channel
// opens. PushRefused carries the status and body of that refusal.
TEST_F(ServeApi, PushChannelRefusesAnotherSitesPage) {
  try {
    PushSocket page(server(), "http://example.com");
    FAIL() << "another site's page was taken";
  } catch (const testing_support::PushRefused& refused) {
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_NE(refused.body.find("another site"), std::string::npos) << refused.body;
  }
}

}  // namespace
