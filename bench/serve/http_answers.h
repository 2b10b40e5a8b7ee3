// The server's answers: every one carries the same safe headers; errors are JSON {"error": "..."}.
#pragma once

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace serve {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Text for JSON and logs: invalid UTF-8 replaced rather than refused.
std::string dump(const nlohmann::json& value);

// ASCII lower case, for header values compared without case.
std::string lower(std::string_view text);

Response respond(const Request& request, boost::beast::http::status status, std::string body,
                 std::string_view type);
Response json_response(const Request& request, boost::beast::http::status status, const nlohmann::json& body);
Response error_response(const Request& request, int status, const std::string& message);
// An error that ends the connection: answered when no whole request was read (its version then 1.1).
Response closing_error(int status, const std::string& message);

}  // namespace serve
