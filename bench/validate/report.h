// Validation reports for people and programs: one line a finding and a summary a module, or one
// JSON document; and the catalogue of every check, which `gaugebench validate --list-checks`
// prints. Bytes from a module are escaped in both forms (text_escape.h).
#pragma once

#include <ostream>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "validate.h"

namespace bench {

// One line a finding, "FILE: SEVERITY ID: WHERE: MESSAGE", then a summary line a module.
void print_validation(std::ostream& out, const std::vector<ValidationReport>& reports);
nlohmann::json validation_json(const std::vector<ValidationReport>& reports);

// One line a check, "ID SEVERITY PHASE: REASON", in phase order.
void print_catalogue(std::ostream& out);
// {"checks": [{"id", "severity", "phase", "reason"}, ...]}
nlohmann::json catalogue_json();

}  // namespace bench
