// The server's answers with their safe headers, JSON errors, and the text helpers they share.
#include "http_answers.h"

#include <cctype>

namespace serve {

namespace http = boost::beast::http;
using nlohmann::json;

// Invalid UTF-8 in a string is replaced instead of making dump throw, so an odd byte cannot abort
// an error answer.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string lower(std::string_view text) {
  std::string out(text);
  // Each char goes through unsigned char first, because tolower on a negative char value is
  // undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Response respond(const Request& request, http::status status, std::string body, std::string_view type) {
  // The response takes the request's HTTP version, and keep-alive below follows the request.
  Response response{status, request.version()};
  response.set(http::field::server, "gaugebench");
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  // Sets Content-Length from the body, after the body is in place.
  response.prepare_payload();
  return response;
}

Response json_response(const Request& request, http::status status, const json& body) {
  return respond(request, status, dump(body), "application/json");
}

Response error_response(const Request& request, int status, const std::string& message) {
  // The int status is cast directly to Beast's status enum, and the message goes out as {"error":
  // message}.
  return json_response(request, static_cast<http::status>(status), json{{"error", message}});
}

Response closing_error(int status, const std::string& message) {
  // Answers that have no request at hand use a default HTTP/1.1 request. keep_alive(false) then
  // marks the connection to close.
  Request request;
  request.version(11);
  Response response = error_response(request, status, message);
  response.keep_alive(false);
  return response;
}

}  // namespace serve
