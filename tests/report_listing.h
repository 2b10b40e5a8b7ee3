// A validation report as a failing test prints it: one line a finding, "SEVERITY ID: WHERE:
// MESSAGE", after the reason an unusable module could not be checked.
#pragma once

#include <string>

#include "validate.h"

namespace testing_support {

inline std::string listing(const bench::ValidationReport& report) {
  std::string text = report.usable ? "" : "unusable: " + report.error + "\n";
  for (const bench::Finding& f : report.findings) {
    text += std::string(bench::severity_name(f.severity)) + " " + f.id + ": " + f.where + ": " + f.message + "\n";
  }
  return text.empty() ? "(no findings)" : text;
}

}  // namespace testing_support
