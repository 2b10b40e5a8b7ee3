// Which requests may act on this server (host_check.h).
#include "host_check.h"

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

namespace serve {

namespace http = boost::beast::http;

HostCheck::HostCheck(std::set<std::string> hosts, std::uint16_t port, bool wildcard)
    : hosts_(std::move(hosts)), port_(port), wildcard_(wildcard) {}

std::optional<Refusal> HostCheck::refuse(const Request& request) const {
  // Two Host or two Origin headers get 400 before anything else is judged.
  for (const http::field field : {http::field::host, http::field::origin}) {
    if (request.count(field) > 1) {
      return Refusal{400, "refused: the request carries more than one " + std::string(http::to_string(field)) +
                              " header"};
    }
  }
  // Compared in lower case, matching the lower-case entries in `hosts`.
  if (!known_host(lower(request[http::field::host]))) {
    return Refusal{403, "refused: the Host header does not name this server"};
  }
  const auto origin = request.find(http::field::origin);
  if (origin != request.end()) {
    const std::string value = lower(origin->value());
    if (value.rfind("http://", 0) != 0 || !known_host(value.substr(7))) {
      // The Origin is echoed as a JSON string, so its quotes and control characters are escaped.
      return Refusal{403, "refused: the request comes from another site's page (Origin " +
                              dump(nlohmann::json(std::string(origin->value()))) + ")"};
    }
  }
  return std::nullopt;
}

bool HostCheck::known_host(const std::string& host) const {
  if (hosts_.count(host) != 0) return true;
  if (!wildcard_) return false;
  // Bound to every address: any IP literal with our port is ours; a DNS name is not.
  const std::string suffix = ":" + std::to_string(port_);
  // The port must be present and must match. A host with no port, or a different port, is refused
  // even when it is an IP literal.
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string name = host.substr(0, host.size() - suffix.size());
  // Brackets are stripped from an IPv6 literal, so "[::1]:8080" is checked as "::1".
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  boost::system::error_code ec;
  boost::asio::ip::make_address(name, ec);
  // Only a string that parses as an IP address passes. "example.com:8080" fails the parse and is
  // refused.
  return !ec;
}

}  // namespace serve
