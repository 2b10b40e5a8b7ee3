// The driver of validate: runs the check units phase by phase over one context. The checks live in
// validate/*_checks.cpp, the catalogue of what they report in catalogue.cpp, the report's text and
// JSON forms in validate/report.cpp.
#include "validate.h"

#include <algorithm>
#include <map>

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

Finding fault_finding(const Host* host, const std::string& where, const GuestFault& fault) {
  static const std::map<FaultKind, std::pair<const char*, const char*>> kIds{
      {FaultKind::kOther, {"call.fault", "the call failed"}},
      {FaultKind::kUnmappedAccess, {"call.memory-fault", "the call touched memory outside every mapping"}},
      {FaultKind::kWriteProtected, {"call.write-to-read-only", "the call wrote into code or read-only data"}},
      {FaultKind::kProtection, {"call.memory-fault", "the call read unreadable or ran non-executable memory"}},
      {FaultKind::kInterrupt, {"call.exception", "the call raised a processor exception"}},
      {FaultKind::kPrivileged,
       {"call.privileged-instruction", "the call ran an instruction that faults in a user-mode process"}},
      {FaultKind::kBudget, {"call.endless", "the call did not return"}},
      {FaultKind::kTooManyServiceCalls, {"call.too-many-service-calls", "the call went over its budget"}},
      {FaultKind::kTooManyEvents, {"call.too-many-events", "the call went over its budget"}},
      {FaultKind::kTooManyMouseLists, {"call.too-many-mouse-lists", "the call went over its budget"}},
      {FaultKind::kReentered, {"callback.reenters-host", "the value callback re-entered the host"}},
      {FaultKind::kHostWriteFaults,
       {"call.variable-read-only", "the host's write on the module's behalf would fault"}},
      {FaultKind::kUnbalancedStack, {"call.stack-unbalanced", "the call did not pop exactly its arguments"}},
      {FaultKind::kServiceFailed, {"call.service-refused", "a host service refused the call's request"}},
      {FaultKind::kNoValue, {"callback.no-value", "the value callback returned no value on the x87 stack"}},
      {FaultKind::kUnsupportedInstruction,
       {"call.instruction-unsupported", "the call stopped"}},
      {FaultKind::kEmulatorFailed, {"call.emulator-failed", "the emulator failed"}},
      {FaultKind::kX87Exception, {"call.x87-exception", "the call raised an unmasked x87 exception"}},
      {FaultKind::kX87StackFault, {"call.x87-stack-fault", "the call overflowed or underflowed the x87 stack"}},
      {FaultKind::kX87Unmodelled, {"call.x87-unmodelled", "the bench cannot run the call's x87 code as a processor would"}},
  };
  const auto& [id, summary] = kIds.at(fault.kind());
  if (host == nullptr) {
    // The fault came while the module was being loaded (its entry hook): no addresses to place.
    return make_finding(
        id, where, std::string(summary) + ": " + (fault.explanation().empty() ? fault.detail() : fault.explanation()));
  }
  std::string message = summary;
  switch (fault.kind()) {
    case FaultKind::kUnmappedAccess:
    case FaultKind::kWriteProtected:
    case FaultKind::kProtection:
      message += ": address " + describe_address(*host, fault.address()) + ", touched by the code block at " +
                 describe_address(*host, fault.stopped_at());
      break;
    case FaultKind::kInterrupt:
    case FaultKind::kPrivileged:
      message += ": the module " + fault.plain() + " at " + describe_address(*host, fault.stopped_at());
      break;
    case FaultKind::kUnbalancedStack:
      message += fault.address() != 0
                     ? ": the module moved the stack pointer outside the stack, to " +
                           describe_address(*host, fault.address())
                     : ": " + fault.detail();
      break;
    case FaultKind::kUnsupportedInstruction:
    case FaultKind::kX87Exception:
    case FaultKind::kX87StackFault:
    case FaultKind::kX87Unmodelled:
      message += ": the module " + fault.plain() + " at " + describe_address(*host, fault.address());
      break;
    case FaultKind::kEmulatorFailed:
      message += ": the module " + fault.plain() +
                 (fault.address() != 0 ? " on the code at " + describe_address(*host, fault.address())
                                       : std::string()) +
                 "; the bench ran the call in a process of its own and stopped it there";
      break;
    case FaultKind::kBudget:
      message += " within " + std::to_string(budget::kInstructions) + " instructions; it was running at " +
                 describe_address(*host, fault.stopped_at());
      break;
    case FaultKind::kOther:
      message += ": the module " + (fault.plain().empty() ? fault.detail() : fault.plain()) +
                 " in the code that starts at " + describe_address(*host, fault.stopped_at());
      break;
    default:
      message += ": " + fault.detail();
  }
  return make_finding(id, where, message);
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
