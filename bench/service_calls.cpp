// Names of the host's services, from the one table of records.h, and what a log of calls tells.
#include "service_calls.h"

namespace bench {

const char* service_name(std::uint32_t position) {
  const gauge::Service* service = gauge::find_service(position);
  return service != nullptr ? service->name : "";
}

std::string service_label(std::uint32_t position) {
  const std::string name = service_name(position);
  return "service " + std::to_string(position) + (name.empty() ? "" : " (" + name + ")");
}

std::vector<std::uint32_t> prepared_variables(const std::vector<ServiceCall>& calls) {
  std::vector<std::uint32_t> out;
  for (const ServiceCall& call : calls) {
    if (call.position == gauge::kServicePrepareVariable) out.push_back(call.arguments.at(0));
  }
  return out;
}

}  // namespace bench
