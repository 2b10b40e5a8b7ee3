// A finding's text line: see finding_format.h.
#include "finding_format.h"

namespace bench {

// The severity comes from severity_name's fixed words and is not escaped; id, where and message
// pass through escape_text as in finding_json.
std::string finding_text(const Finding& finding) {
  return std::string(severity_name(finding.severity)) + ' ' + escape_text(finding.id) + ": " +
         escape_text(finding.where) + ": " + escape_text(finding.message);
}

// Adds only the escaped file name before finding_text, so both lines agree after the prefix.
std::string finding_line(std::string_view file, const Finding& finding) {
  return escape_text(file) + ": " + finding_text(finding);
}

}  // namespace bench
