// A validation report's counts and verdict, and the finding a guest call's fault makes: its id
// chosen by kind, its words from fault_text.
#include "validation_report.h"

#include <algorithm>
#include <stdexcept>

#include "catalogue.h"
#include "fault_text.h"
#include "host.h"

namespace bench {

// Counts the findings of one severity by scanning the whole list; clean() calls it once for kFail
// and once for kWarn.
std::size_t ValidationReport::count(Severity severity) const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.severity == severity; }));
}

// An unusable file gives 2 even if findings were added to it. Otherwise any fail or warn finding
// gives 1, and notes alone leave 0.
int ValidationReport::exit_code() const {
  if (!usable) return 2;
  return clean() ? 0 : 1;
}

// Ids are compared exactly, so a finding matches only its full id and never a prefix such as
// "call.".
bool ValidationReport::has(std::string_view id) const {
  return std::any_of(findings.begin(), findings.end(), [&](const Finding& f) { return f.id == id; });
}

std::string_view fault_finding_id(FaultKind kind) {
  // A case for every kind and no default: a new kind of fault does not compile until it has an id
  // (and, in fault_text.cpp, its words).
  switch (kind) {
    case FaultKind::kOther:
      return "call.fault";
    // Both kinds map to one id, so a report counts unmapped accesses and protection faults
    // together under call.memory-fault.
    case FaultKind::kUnmappedAccess:
    case FaultKind::kProtection:
      return "call.memory-fault";
    case FaultKind::kWriteProtected:
      return "call.write-to-read-only";
    case FaultKind::kInterrupt:
      return "call.exception";
    case FaultKind::kPrivileged:
      return "call.privileged-instruction";
    case FaultKind::kBudget:
      return "call.endless";
    case FaultKind::kTooManyServiceCalls:
      return "call.too-many-service-calls";
    case FaultKind::kTooManyEvents:
      return "call.too-many-events";
    case FaultKind::kTooManyMouseLists:
      return "call.too-many-mouse-lists";
    case FaultKind::kReentered:
      return "callback.reenters-host";
    case FaultKind::kHostWriteFaults:
      return "call.variable-read-only";
    case FaultKind::kUnbalancedStack:
      return "call.stack-unbalanced";
    case FaultKind::kServiceFailed:
      return "call.service-refused";
    case FaultKind::kNoValue:
      return "callback.no-value";
    case FaultKind::kUnsupportedInstruction:
      return "call.instruction-unsupported";
    case FaultKind::kEmulatorFailed:
      return "call.emulator-failed";
    case FaultKind::kX87Exception:
      return "call.x87-exception";
    case FaultKind::kX87StackFault:
      return "call.x87-stack-fault";
    case FaultKind::kX87Unmodelled:
      return "call.x87-unmodelled";
  }
  // Reached only when kind holds a value outside the enumerators, such as one cast from an
  // integer, because every named kind returns above.
  throw std::logic_error("a fault of no known kind");
}

Finding fault_finding(const Host* host, const std::string& where, const GuestFault& fault) {
  // With no host, as in a fault while loading, fault_message gets no way to describe addresses.
  if (host == nullptr) return make_finding(fault_finding_id(fault.kind()), where, fault_message(fault, nullptr));
  // place is a local whose address is passed, so fault_message can use it only during this call.
  const PlaceAddress place = [host](std::uint32_t address) { return host->describe_address(address); };
  return make_finding(fault_finding_id(fault.kind()), where, fault_message(fault, &place));
}

// An empty list gives 0. Reports coded 0, 1 and 2 give 2, since a larger code is the worse
// outcome.
int combined_exit_code(const std::vector<ValidationReport>& reports) {
  int code = 0;
  for (const ValidationReport& report : reports) code = std::max(code, report.exit_code());
  return code;
}

}  // namespace bench
