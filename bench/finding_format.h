// A finding's two forms, the same for every command that shows one (validate, panel check, inspect,
// the live panel): its text line and its JSON object, the module's bytes in them escaped the same
// way (text_escape.h). How often a report found the same finding is the report's to add to either.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "finding.h"
#include "text_escape.h"

namespace bench {

// "SEVERITY ID: WHERE: MESSAGE"
std::string finding_text(const Finding& finding);
// "FILE: SEVERITY ID: WHERE: MESSAGE", for the module or panel file `file`.
std::string finding_line(std::string_view file, const Finding& finding);

// {"id", "severity", "where", "message"}; a document that keeps the order of its keys has them in
// this order.
template <class Json = nlohmann::ordered_json>
Json finding_json(const Finding& finding) {
  Json out = Json::object();
  out["id"] = escape_text(finding.id);
  out["severity"] = severity_name(finding.severity);
  out["where"] = escape_text(finding.where);
  out["message"] = escape_text(finding.message);
  return out;
}

}  // namespace bench
