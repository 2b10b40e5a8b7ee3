// One thing found wrong, doubtful or worth knowing about a module: what `validate` and `panel check`
// report, what reading the records turns up on the way, and what the live panel marks a running
// gauge with.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace bench {

enum class Severity {
  kFail,  // the host would crash, hang or misdraw: the module must not ship like this
  kWarn,  // outside the format's rules or the panel's sense, though a host may cope
  kNote,  // worth knowing; nothing wrong
};

inline const char* severity_name(Severity severity) {
  switch (severity) {
    case Severity::kFail:
      return "fail";
    case Severity::kWarn:
      return "warn";
    case Severity::kNote:
      return "note";
  }
  return "?";
}

// Made only by the catalogue (`make_finding`, catalogue.h), which gives the id its severity: a
// finding cannot name an id the catalogue does not declare, nor carry a severity of its own. Its
// text line and JSON object come from finding_format.h.
struct Finding {
  std::string id;  // stable, dotted: "element.next-list-unterminated"
  Severity severity = Severity::kFail;
  std::string where;    // the record and field, or the call and its guest address
  std::string message;  // what is wrong, with the values that show it
  int count = 1;        // how often the same id was found at the same place

 private:
  Finding(std::string id, Severity severity, std::string where, std::string message)
      : id(std::move(id)), severity(severity), where(std::move(where)), message(std::move(message)) {}
  friend Finding make_finding(std::string_view id, std::string where, std::string message);
};

}  // namespace bench
