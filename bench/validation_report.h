// What validate reports of a module: its findings and verdict, and the finding a guest call's fault
// makes. Below the checks and their driver, which both fill it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "finding.h"
#include "guest_fault.h"
#include "listing.h"

namespace bench {

class Host;

struct ValidationReport {
  std::string file;    // the file's name
  bool usable = true;  // false: not a module file at all (not PE32, unreadable)
  std::string error;   // why it is not usable
  std::vector<Finding> findings;  // at most kListedEntries places of one id
  std::size_t left_out = 0;       // findings at further places, not listed

  std::size_t count(Severity severity) const;
  bool clean() const { return usable && count(Severity::kFail) == 0 && count(Severity::kWarn) == 0; }
  // 0 clean (notes allowed), 1 findings that fail or warn, 2 not usable.
  int exit_code() const;
  bool has(std::string_view id) const;
};

// The finding id of a kind of guest fault: call.endless, call.memory-fault, ...
std::string_view fault_finding_id(FaultKind kind);
// A guest call's fault as validate reports it: its id, and addresses as the module's file places
// them. `host` may be null (a fault while loading).
Finding fault_finding(const Host* host, const std::string& where, const GuestFault& fault);

// The worst exit code of several reports.
int combined_exit_code(const std::vector<ValidationReport>& reports);

}  // namespace bench
