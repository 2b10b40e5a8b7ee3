// The host's services as the bench reports them: a call to one as the host logs it, and what the
// bench reads off a log. The services themselves (positions, names, arguments, whether they change
// the element tree) are listed once, in records.h; everything here reads that list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

namespace bench {

struct ServiceCall {
  std::uint32_t position;
  std::vector<std::uint32_t> arguments;  // as many as the service takes
  bool operator==(const ServiceCall&) const = default;
};

// "install element tree", "prepare_variable", ...; "" for a position the host does not offer.
const char* service_name(std::uint32_t position);
// "service 40 (read_variable)": a service position as messages name it.
std::string service_label(std::uint32_t position);

// The variable records the calls hand to prepare_variable, in call order: the records a set-up
// prepares.
std::vector<std::uint32_t> prepared_variables(const std::vector<ServiceCall>& calls);

}  // namespace bench
