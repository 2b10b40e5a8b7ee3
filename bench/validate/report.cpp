// A validation report's text and JSON forms; and the catalogue as
// `validate --list-checks` prints it.
#include "validate/report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "finding_format.h"
#include "text_escape.h"

namespace bench {

// An unusable report prints one line with its error and nothing else. A usable one prints its
// findings, a line for any that were left out, and a summary with the counts for each severity.
void print_validation(std::ostream& out, const std::vector<ValidationReport>& reports) {
  for (const ValidationReport& report : reports) {
    // The escaped name is used for the lines printed here, while `finding_line` is given the raw
    // name.
    const std::string file = escape_text(report.file);
    if (!report.usable) {
      out << file << ": unusable: " << escape_text(report.error) << '\n';
      continue;
    }
    for (const Finding& f : report.findings) {
      out << finding_line(report.file, f);
      // Findings merged from several places show their count.
      if (f.count > 1) out << " (found " << f.count << " times)";
      out << '\n';
    }
    if (report.left_out != 0) {
      out << file << ": ... and " << report.left_out << " more findings at further places of the ids above\n";
    }
    out << file << ": " << (report.clean() ? "clean" : "NOT clean") << " (" << report.count(Severity::kFail)
        << " fail, " << report.count(Severity::kWarn) << " warn, " << report.count(Severity::kNote) << " note)\n";
  }
}

nlohmann::json validation_json(const std::vector<ValidationReport>& reports) {
  nlohmann::json modules = nlohmann::json::array();
  for (const ValidationReport& report : reports) {
    // Each module carries its own exit code, and the document carries the combined one at its top.
    nlohmann::json module{{"file", report.file}, {"usable", report.usable}, {"exit_code", report.exit_code()}};
    if (!report.usable) module["error"] = report.error;
    module["clean"] = report.clean();
    module["counts"] = {{"fail", report.count(Severity::kFail)},
                        {"warn", report.count(Severity::kWarn)},
                        {"note", report.count(Severity::kNote)}};
    nlohmann::json findings = nlohmann::json::array();
    for (const Finding& f : report.findings) {
      nlohmann::json finding = finding_json<nlohmann::json>(f);
      finding["count"] = f.count;
      findings.push_back(std::move(finding));
    }
    module["findings"] = std::move(findings);
    // `truncated` appears only when findings were left out, and holds their number.
    if (report.left_out != 0) module["truncated"] = report.left_out;
    modules.push_back(std::move(module));
  }
  nlohmann::json doc{{"exit_code", combined_exit_code(reports)}, {"modules", std::move(modules)}};
  // Strings are escaped once, over the whole finished document.
  escape_strings(doc);
  return doc;
}

// One line per check, in catalogue order: id, severity, phase, then the reason.
void print_catalogue(std::ostream& out) {
  for (const CheckInfo& check : catalogue()) {
    out << check.id << ' ' << severity_name(check.severity) << ' ' << phase_name(check.phase) << ": " << check.reason
        << '\n';
  }
}

// The same fields as the text listing, as an array under "checks".
nlohmann::json catalogue_json() {
  nlohmann::json checks = nlohmann::json::array();
  for (const CheckInfo& check : catalogue()) {
    checks.push_back({{"id", check.id},
                      {"severity", severity_name(check.severity)},
                      {"phase", phase_name(check.phase)},
                      {"reason", check.reason}});
  }
  return {{"checks", std::move(checks)}};
}

}  // namespace bench
