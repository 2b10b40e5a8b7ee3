// How a fault is told to people with the module's own addresses: the host's explanation, and the
// summary and message of the finding that validate and the live panel report. Each switch has a case
// for every kind of fault and no default.
#include "fault_text.h"

#include <string>

#include "budget.h"

namespace bench {

// Chooses the wording by kind; the text follows the call's name, so each branch starts with what
// the module or the host did. Every guest address goes through `place`, which the caller supplies
// to show it as the module's file places it, with its section.
std::string explain_fault(const GuestFault& fault, const PlaceAddress& place) {
  // Kept in a lambda so only the kinds that mention the running block ask `place` for it; for a
  // memory fault stopped_at is the start of the basic block that holds the faulting instruction,
  // not the instruction itself.
  const auto code = [&] { return "in the code that starts at " + place(fault.stopped_at()); };
  switch (fault.kind()) {
    // Memory faults name two places, the address touched and the block that touched it, as in "the
    // module wrote ... at 0x10003000 (.rdata), in the code that starts at 0x10001190 (.text)".
    case FaultKind::kUnmappedAccess:
    case FaultKind::kWriteProtected:
    case FaultKind::kProtection:
      return "the module " + fault.plain() + " at " + place(fault.address()) + ", " + code();
    // Processor exceptions and privileged instructions are placed at stopped_at alone, with no
    // separate data address.
    case FaultKind::kInterrupt:
    case FaultKind::kPrivileged:
      return "the module " + fault.plain() + " at " + place(fault.stopped_at());
    case FaultKind::kOther:
      // With no plain words the sentence reads "the module failed in the code that starts at ...".
      return "the module " + (fault.plain().empty() ? "failed" : fault.plain()) + " " + code();
    case FaultKind::kUnsupportedInstruction:
    case FaultKind::kX87Exception:
    case FaultKind::kX87StackFault:
    case FaultKind::kX87Unmodelled:
      return "the module " + fault.plain() + " at " + place(fault.address());
    case FaultKind::kEmulatorFailed:
      // Address 0 means no code place is known, so the "on the code at" clause is dropped; the
      // closing clause is the same either way.
      return "the module " + fault.plain() +
             (fault.address() != 0 ? " on the code at " + place(fault.address()) : std::string()) +
             "; the bench ran the call in a process of its own and stopped it there";
    case FaultKind::kBudget:
      // The count shown is budget::kInstructions, and the place is the block that was running when
      // the budget ran out.
      return "the module did not return within " + std::to_string(budget::kInstructions) +
             " instructions; it was running " + code();
    case FaultKind::kServiceFailed:
      return "the host refused " + fault.detail();
    case FaultKind::kUnbalancedStack:
      // A nonzero address is where the stack pointer was moved to; with 0 the sentence falls back
      // to detail().
      return fault.address() != 0
                 ? "the module moved the stack pointer outside the stack, to " + place(fault.address())
                 : "the module " + fault.detail();
    // These kinds carry no guest place; detail() completes the sentence after "the module".
    case FaultKind::kTooManyServiceCalls:
    case FaultKind::kTooManyEvents:
    case FaultKind::kTooManyMouseLists:
    case FaultKind::kReentered:
    case FaultKind::kHostWriteFaults:
    case FaultKind::kNoValue:
      return "the module " + fault.detail();
  }
  // Reached only when kind() holds a value that names no enumerator; it also keeps the function
  // from ending without a return.
  return "the module " + fault.detail();
}

// One fixed phrase per kind, viewed from a string literal, so the view stays valid for the
// program's life; the three over-budget kinds share one phrase.
std::string_view fault_summary(FaultKind kind) {
  switch (kind) {
    case FaultKind::kOther:
      return "the call failed";
    case FaultKind::kUnmappedAccess:
      return "the call touched memory outside every mapping";
    case FaultKind::kWriteProtected:
      return "the call wrote into code or read-only data";
    case FaultKind::kProtection:
      return "the call read unreadable or ran non-executable memory";
    case FaultKind::kInterrupt:
      return "the call raised a processor exception";
    case FaultKind::kPrivileged:
      return "the call ran an instruction that faults in a user-mode process";
    case FaultKind::kBudget:
      return "the call did not return";
    case FaultKind::kTooManyServiceCalls:
    case FaultKind::kTooManyEvents:
    case FaultKind::kTooManyMouseLists:
      return "the call went over its budget";
    case FaultKind::kReentered:
      return "the value callback re-entered the host";
    case FaultKind::kHostWriteFaults:
      return "the host's write on the module's behalf would fault";
    case FaultKind::kUnbalancedStack:
      return "the call did not pop exactly its arguments";
    case FaultKind::kServiceFailed:
      return "a host service refused the call's request";
    case FaultKind::kNoValue:
      return "the value callback returned no value on the x87 stack";
    case FaultKind::kUnsupportedInstruction:
      return "the call stopped";
    case FaultKind::kEmulatorFailed:
      return "the emulator failed";
    case FaultKind::kX87Exception:
      return "the call raised an unmasked x87 exception";
    case FaultKind::kX87StackFault:
      return "the call overflowed or underflowed the x87 stack";
    case FaultKind::kX87Unmodelled:
      return "the bench cannot run the call's x87 code as a processor would";
  }
  // The same guard as in explain_fault, for values outside the enumerators.
  return "the call failed";
}

// Starts from the summary and adds the specifics after it. Unlike explain_fault, it names the
// touched address and the code block as separate items, and for kOther without plain words it
// falls back to detail() rather than "failed".
std::string fault_message(const GuestFault& fault, const PlaceAddress* place) {
  // Every branch appends to this summary, e.g. "the call did not return".
  std::string message(fault_summary(fault.kind()));
  if (place == nullptr) {
    // No host placed the module's addresses: the host's own words, if it told the fault.
    return message + ": " + (fault.explanation().empty() ? fault.detail() : fault.explanation());
  }
  // Bound once so each branch calls the placer as at(...).
  const PlaceAddress& at = *place;
  switch (fault.kind()) {
    case FaultKind::kUnmappedAccess:
    case FaultKind::kWriteProtected:
    case FaultKind::kProtection:
      // Reads as "the call touched memory outside every mapping: address A, touched by the code
      // block at B", with A and B placed.
      return message + ": address " + at(fault.address()) + ", touched by the code block at " +
             at(fault.stopped_at());
    case FaultKind::kInterrupt:
    case FaultKind::kPrivileged:
      return message + ": the module " + fault.plain() + " at " + at(fault.stopped_at());
    case FaultKind::kUnbalancedStack:
      return message + (fault.address() != 0
                            ? ": the module moved the stack pointer outside the stack, to " + at(fault.address())
                            : ": " + fault.detail());
    case FaultKind::kUnsupportedInstruction:
    case FaultKind::kX87Exception:
    case FaultKind::kX87StackFault:
    case FaultKind::kX87Unmodelled:
      return message + ": the module " + fault.plain() + " at " + at(fault.address());
    case FaultKind::kEmulatorFailed:
      return message + ": the module " + fault.plain() +
             (fault.address() != 0 ? " on the code at " + at(fault.address()) : std::string()) +
             "; the bench ran the call in a process of its own and stopped it there";
    case FaultKind::kBudget:
      // No colon here: "the call did not return" continues as "... within N instructions; it was
      // running at B".
      return message + " within " + std::to_string(budget::kInstructions) + " instructions; it was running at " +
             at(fault.stopped_at());
    case FaultKind::kOther:
      return message + ": the module " + (fault.plain().empty() ? fault.detail() : fault.plain()) +
             " in the code that starts at " + at(fault.stopped_at());
    case FaultKind::kTooManyServiceCalls:
    case FaultKind::kTooManyEvents:
    case FaultKind::kTooManyMouseLists:
    case FaultKind::kReentered:
    case FaultKind::kHostWriteFaults:
    case FaultKind::kServiceFailed:
    case FaultKind::kNoValue:
      // Kinds with no guest place add detail() as it is; kServiceFailed also lands here, while
      // explain_fault words it as "the host refused".
      return message + ": " + fault.detail();
  }
  return message + ": " + fault.detail();
}

}  // namespace bench
