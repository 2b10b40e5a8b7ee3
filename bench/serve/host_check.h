// Which requests may act on this server: their Host header names it (for loopback also the other
// loopback address and `localhost` when the server holds them; for a wildcard bind any IP literal,
// never a DNS name), which
// stops DNS rebinding, and their Origin, when given, is this server's own page, which stops other
// pages in the same browser. A request with two Host or two Origin headers is refused outright:
// which one counts would be a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "http_answers.h"

namespace serve {

struct Refusal {
  int status;
  std::string message;
};

class HostCheck {
 public:
  // `hosts`: the Host values that name this server ("127.0.0.1:8080", lower case); `wildcard`: it
  // is bound to every address of the machine, and any IP literal with its port names it.
  HostCheck(std::set<std::string> hosts, std::uint16_t port, bool wildcard);

  std::optional<Refusal> refuse(const Request& request) const;

 private:
  bool known_host(const std::string& host) const;

  std::set<std::string> hosts_;
  std::uint16_t port_;
  bool wildcard_;
};

}  // namespace serve
