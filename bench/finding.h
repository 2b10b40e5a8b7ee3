// One thing found wrong, doubtful or worth knowing about a module: what `validate` reports and what
// reading the records turns up on the way.
#pragma once

#include <string>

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

struct Finding {
  std::string id;  // stable, dotted: "element.next-list-unterminated"
  Severity severity = Severity::kFail;
  std::string where;    // the record and field, or the call and its guest address
  std::string message;  // what is wrong, with the values that show it
  int count = 1;        // how often the same id was found at the same place
};

}  // namespace bench
