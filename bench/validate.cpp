// The driver of validate: runs the check units phase by phase over one context. The checks live in
// validate/*_checks.cpp, the catalogue of what they report in catalogue.cpp, the report's text and
// JSON forms in validate/report.cpp.
#include "validate.h"

#include <algorithm>
#include <stdexcept>

#include "fault_text.h"
#include "validate/checks.h"

namespace bench {

ValidationReport validate_image(PeImage image, const Machine& machine) {
  validation::Context ctx(std::make_shared<const PeImage>(std::move(image)), machine);
  // The checks read the module only through the records layer and the host's bounds-checked reads,
  // and run it only through guarded calls: none throws on any module. One that did would be a bug of
  // the bench, which the fuzz target is there to find, not a finding about the module.
  validation::check_loader(ctx);
  validation::check_instruction_sets(ctx);
  if (validation::check_file(ctx) && validation::load(ctx)) {
    ctx.records = read_gauge_records(*ctx.host, ctx.host->linkage());
    for (const Finding& problem : ctx.records.problems) ctx.add(problem);
    if (validation::check_linkage(ctx) && ctx.records.header) {
      validation::check_header(ctx);
      validation::check_elements(ctx);
      validation::live(ctx);
    }
    validation::check_relocations(ctx);
  }
  std::stable_sort(ctx.result.findings.begin(), ctx.result.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
  return std::move(ctx.result);
}

std::string_view fault_finding_id(FaultKind kind) {
  // A case for every kind and no default: a new kind of fault does not compile until it has an id
  // (and, in fault_text.cpp, its words).
  switch (kind) {
    case FaultKind::kOther:
      return "call.fault";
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
  throw std::logic_error("a fault of no known kind");
}

Finding fault_finding(const Host* host, const std::string& where, const GuestFault& fault) {
  if (host == nullptr) return make_finding(fault_finding_id(fault.kind()), where, fault_message(fault, nullptr));
  const PlaceAddress place = [host](std::uint32_t address) { return host->describe_address(address); };
  return make_finding(fault_finding_id(fault.kind()), where, fault_message(fault, &place));
}

ValidationReport validate_module(const std::filesystem::path& path, const Machine& machine) {
  try {
    return validate_image(PeImage::load(path), machine);
  } catch (const LoadError& error) {
    ValidationReport report;
    report.file = path.filename().string();
    report.usable = false;
    report.error = error.what();
    return report;
  }
}

int combined_exit_code(const std::vector<ValidationReport>& reports) {
  int code = 0;
  for (const ValidationReport& report : reports) code = std::max(code, report.exit_code());
  return code;
}

}  // namespace bench
