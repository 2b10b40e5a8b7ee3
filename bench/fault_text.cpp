// The words of each stop reason, and the fault it makes: the naming tables of memory accesses and of
// processor and x87 exceptions, and the message and plain words of every reason. How a fault is
// explained and reported is in fault_text_report.cpp.
#include "fault_text.h"

#include <iterator>

#include "budget.h"
#include "bytes.h"
#include "records.h"

namespace bench {
namespace {

// Visits a variant with one overload per alternative: an alternative without one does not compile.
template <class... Ways>
struct Overloaded : Ways... {
  using Ways::operator()...;
};
// Lets `Overloaded{...}` take its base types from the lambdas it is given.
template <class... Ways>
Overloaded(Ways...) -> Overloaded<Ways...>;

// Groups Unicorn's refusals into fault kinds: all three unmapped accesses share one kind, a
// protected write has its own, and protected reads and fetches share another. The return after the
// switch covers a value outside the enumerators.
FaultKind access_kind(stop::Access access) {
  switch (access) {
    case stop::Access::kReadUnmapped:
    case stop::Access::kWriteUnmapped:
    case stop::Access::kFetchUnmapped:
      return FaultKind::kUnmappedAccess;
    case stop::Access::kWriteProtected:
      return FaultKind::kWriteProtected;
    case stop::Access::kReadProtected:
    case stop::Access::kFetchProtected:
      return FaultKind::kProtection;
    case stop::Access::kUnknown:
      return FaultKind::kOther;
  }
  return FaultKind::kOther;
}

// Technical names, used in a fault's detail.
const char* access_name(stop::Access access) {
  switch (access) {
    case stop::Access::kReadUnmapped:
      return "read of unmapped memory";
    case stop::Access::kWriteUnmapped:
      return "write to unmapped memory";
    case stop::Access::kFetchUnmapped:
      return "jump to unmapped memory";
    case stop::Access::kWriteProtected:
      return "write to read-only memory";
    case stop::Access::kReadProtected:
      return "read of unreadable memory";
    case stop::Access::kFetchProtected:
      return "execution of non-executable memory";
    case stop::Access::kUnknown:
      return "invalid memory access";
  }
  return "invalid memory access";
}

// What the guest did, in plain words, for a memory access the emulator refused.
const char* plain_access(stop::Access access) {
  // The sentence part of `plain`, to which words() appends the access size.
  switch (access) {
    case stop::Access::kReadUnmapped:
      return "read memory that nothing is mapped at";
    case stop::Access::kWriteUnmapped:
      return "wrote to memory that nothing is mapped at";
    case stop::Access::kFetchUnmapped:
      return "jumped to memory that nothing is mapped at";
    case stop::Access::kWriteProtected:
      return "wrote into read-only memory (code, read-only data or the headers)";
    case stop::Access::kReadProtected:
      return "read memory that is not readable";
    case stop::Access::kFetchProtected:
      return "jumped into memory that is not executable";
    case stop::Access::kUnknown:
      return "accessed memory it may not";
  }
  return "accessed memory it may not";
}

// The processor exceptions by number; the numbers without a name are software interrupts only.
const char* exception_name(std::uint32_t number) {
  // Indexed by vector number 0 to 19; 15 is reserved and left null.
  static const char* const kNames[] = {"divide error",
                                       "debug exception",
                                       "non-maskable interrupt",
                                       "breakpoint",
                                       "overflow",
                                       "bound-range exceeded",
                                       "invalid opcode",
                                       "device not available",
                                       "double fault",
                                       "coprocessor segment overrun",
                                       "invalid TSS",
                                       "segment not present",
                                       "stack-segment fault",
                                       "general-protection fault",
                                       "page fault",
                                       nullptr,
                                       "x87 floating-point error",
                                       "alignment check",
                                       "machine check",
                                       "SIMD floating-point exception"};
  // Numbers past the table, such as 33 from `int 0x21`, and 15, give null, which words() shows as
  // a software interrupt.
  return number < std::size(kNames) && kNames[number] != nullptr ? kNames[number] : nullptr;
}

// The x87 exceptions by their bit in the status and control words.
constexpr const char* kX87ExceptionNames[6] = {"invalid operation", "denormal operand", "zero divide",
                                               "overflow",          "underflow",        "precision"};

// Bit i names kX87ExceptionNames[i], joined with commas. For example, flags 0x05 give "invalid
// operation, zero divide".
std::string x87_exception_names(std::uint16_t flags) {
  std::string out;
  for (int i = 0; i < 6; ++i) {
    if (flags & (1u << i)) out += (out.empty() ? "" : ", ") + std::string(kX87ExceptionNames[i]);
  }
  return out;
}

// Appended to both wordings of an x87 stack fault.
constexpr const char* kX87StackConsequence =
    "a Pentium sets the invalid-operation and stack-fault flags there and goes on with the indefinite NaN, or "
    "raises exception 16 when invalid operation is unmasked; the emulator would go on with a stale value";
// Appended to both wordings of an unmasked x87 exception.
constexpr const char* kX87ExceptionConsequence =
    "a Pentium signals it as processor exception 16 (x87 floating-point error) at the next x87 instruction, "
    "which ends the simulator";

// What the emulator failing is called, and where, as the process that ran the call found it.
std::string emulator_failed(const stop::EmulatorFailed& failed) {
  // An address of 0 means the failure had no guest address, so the "on the guest code at" part is
  // left out.
  const std::string where = failed.at != 0 ? " on the guest code at " + hex(failed.at) : "";
  return "the emulator itself failed (" + failed.cause + ")" + where +
         ", in a process of the bench's own; the call was stopped there";
}

// A fault as its parts, before it is made.
struct Words {
  // The kind the fault is reported under.
  FaultKind kind;
  // The address the fault concerns, or 0 where there is none.
  std::uint32_t address;
  // Where the call stopped: the block start for faults found inside a block, the instruction
  // itself where it was recorded.
  std::uint32_t stopped_at;
  // The technical message, mostly beginning "guest fault: ".
  std::string detail;
  // The plain-language phrase; it is left empty by the reasons that do not set it, which include
  // every `told` reason.
  std::string plain = {};
};

// The words of each stop reason, with `eip` where the emulator stopped.
Words words(const StopReason& reason, std::uint32_t eip) {
  // A fault inside a basic block, which the emulator reports at the block's start.
  const std::string in_block =
      " in the basic block starting at " + hex(eip) + " (the faulting instruction lies within that block)";
  // Prefix of the details of faults in guest code; the stack, budget and service reasons below do
  // not use it.
  const std::string guest = "guest fault: ";
  // A reason told by its detail alone, where the emulator stopped.
  const auto told = [eip](FaultKind kind, std::string detail) {
    return Words{
        .kind = kind,
        .address = 0,
        .stopped_at = eip,
        .detail = std::move(detail),
    };
  };
  // Overloaded makes a stop reason without a case here fail to compile, so adding a reason to
  // StopReason requires adding its words.
  return std::visit(
      Overloaded{
          [&](const stop::Memory& m) {
            const FaultKind kind = access_kind(m.access);
            // An access of unknown kind is reported without an address; every other access keeps
            // the refused address.
            return Words{.kind = kind,
                         .address = kind != FaultKind::kOther ? m.address : 0,
                         .stopped_at = eip,
                         .detail = guest + access_name(m.access) + " (" + std::to_string(m.size) + " bytes at " +
                                   hex(m.address) + ")" + in_block,
                         .plain = std::string(plain_access(m.access)) + ": " + std::to_string(m.size) + " bytes"};
          },
          [&](const stop::BetweenTraps& b) {
            // A landing inside the trap page but off a service start, as found by on_trap's offset
            // check.
            return Words{.kind = FaultKind::kProtection,
                         .address = b.address,
                         .stopped_at = eip,
                         .detail = guest + "jump into the host's trap page at " + hex(b.address) +
                                   ", not to one of its services" + in_block,
                         .plain = "jumped into the host's services page, between its services,"};
          },
          [&](const stop::Exception& e) {
            // A null name means a software interrupt, not a processor exception.
            const char* name = exception_name(e.number);
            const std::string what = name != nullptr
                                         ? "processor exception " + std::to_string(e.number) + " (" + name + ")"
                                         : "software interrupt " + std::to_string(e.number);
            Words out{
                .kind = FaultKind::kInterrupt,
                .address = 0,
                .stopped_at = e.at,
                .detail = guest,
            };
            // A trap stops after its instruction, so on_interrupt decodes none and the detail says
            // "before" the address instead of "at" it.
            if (exception_is_trap(e.number)) {
              out.detail += what + " raised by guest code before " + hex(e.at);
              out.plain = "raised " + what;
            } else {
              out.detail += what + " at " + hex(e.at) + (e.instruction ? " ('" + *e.instruction + "')" : "");
              out.plain = "raised " + what + (e.instruction ? " on '" + *e.instruction + "'" : "");
            }
            return out;
          },
          [&](const stop::InvalidBytes& b) {
            // These bytes come from on_block's gate, which found them before they ran, so the
            // address is the bytes' own and not the block start.
            return Words{.kind = FaultKind::kInterrupt,
                         .address = 0,
                         .stopped_at = b.at,
                         .detail = guest + "processor exception 6 (invalid opcode) at " + hex(b.at) + " (bytes " +
                                   b.bytes + ")",
                         .plain = "raised processor exception 6 (invalid opcode) on the bytes " + b.bytes +
                                  ", which no processor runs as an instruction,"};
          },
          [&](const stop::InvalidOpcode& i) {
            // The text is either the decoded instruction or, where nothing decodes, up to three
            // bytes in hex; it may be empty when no byte could be read.
            const std::string& text = i.instruction;
            return Words{.kind = FaultKind::kOther,
                         .address = 0,
                         .stopped_at = eip,
                         .detail = guest + "processor exception 6 (invalid opcode) at " + hex(i.at) +
                                   (text.empty() ? "" : " ('" + text + "')") + in_block,
                         .plain = "ran an invalid instruction (" + (text.empty() ? std::string() : "'" + text + "', ") +
                                  "processor exception 6: invalid opcode)"};
          },
          [&](const stop::Privileged& p) {
            // Reported at the instruction's own address, set by privileged() from EIP.
            return Words{.kind = FaultKind::kPrivileged,
                         .address = 0,
                         .stopped_at = p.at,
                         .detail = guest + "privileged instruction '" + p.instruction + "' at " + hex(p.at),
                         .plain = "ran '" + p.instruction + "', an instruction a user-mode process may not run,"};
          },
          [&](const stop::Unsupported& u) {
            // u.extension comes from the gate and is never kNone there; extension_info throws for
            // kNone.
            const ExtensionInfo& extension = extension_info(u.extension);
            const std::string what = u.mnemonic + ", " + std::string(extension.a_name) + " instruction, which " +
                                     std::string(extension.needs);
            return Words{.kind = FaultKind::kUnsupportedInstruction,
                         .address = u.at,
                         .stopped_at = eip,
                         .detail = guest + "unsupported instruction " + what + ", at " + hex(u.at) +
                                   "; the emulator runs as " + u.machine + in_block,
                         .plain = "ran " + what + " (the host runs as " + u.machine + "),"};
          },
          [&](const stop::X87StackFault& s) {
            // An overflow names no register; an underflow names the empty ST(i) it read.
            const std::string what = s.overflow ? "pushes onto a full x87 register stack (stack overflow)"
                                                : "reads ST(" + std::to_string(s.register_index) +
                                                      "), an empty x87 register (stack underflow)";
            return Words{.kind = FaultKind::kX87StackFault,
                         .address = s.at,
                         .stopped_at = eip,
                         .detail = guest + "x87 stack " + (s.overflow ? "overflow" : "underflow") + ": '" +
                                   s.instruction + "' at " + hex(s.at) + " " + what + "; " + kX87StackConsequence +
                                   in_block,
                         .plain = "ran '" + s.instruction + "', which " + what + ": " + kX87StackConsequence + ","};
          },
          [&](const stop::X87Unmodelled& u) {
            Words out{
                .kind = FaultKind::kX87Unmodelled,
                .address = u.at,
                .stopped_at = eip,
                .detail = guest,
            };
            // Two wordings: flush-to-zero loaded into MXCSR in the same block, or MXCSR's
            // flush-to-zero met in straight-line code whose SSE instructions use it.
            if (u.loaded_in_block) {
              out.detail += "'" + u.instruction + "' at " + hex(u.at) +
                            " rounds an x87 result under the flush-to-zero its block loads into MXCSR beside SSE "
                            "code that uses it: the emulator would flush the x87 result too";
              out.plain = "ran '" + u.instruction +
                          "' under the flush-to-zero it loaded into MXCSR beside SSE code, which the bench cannot "
                          "run apart (the emulator would flush the x87 result too),";
            } else {
              out.detail += "'" + u.instruction + "' at " + hex(u.at) +
                            " rounds an x87 result under MXCSR's flush-to-zero, in straight-line code whose SSE "
                            "instructions use it: the emulator would flush the x87 result too, which no processor "
                            "does";
              out.plain = "ran '" + u.instruction +
                          "', x87 arithmetic beside SSE code under MXCSR's flush-to-zero, which the bench cannot "
                          "run apart (the emulator would flush the x87 result too),";
            }
            // Appended after either wording, so both end with the block notice.
            out.detail += in_block;
            return out;
          },
          [&](const stop::X87Exception& x) {
            // x.raised holds the raised exception bits that the control word leaves unmasked,
            // named from bits 0 to 5.
            const std::string names = x87_exception_names(x.raised);
            return Words{.kind = FaultKind::kX87Exception,
                         .address = x.at,
                         .stopped_at = eip,
                         .detail = guest + "unmasked x87 exception (" + names + ") raised by '" + x.instruction +
                                   "' at " + hex(x.at) + " under control word " + hex(x.control) + ": " +
                                   kX87ExceptionConsequence + in_block,
                         .plain = "ran '" + x.instruction + "', which raises the x87 " + names +
                                  " exception that its control word " + hex(x.control) +
                                  " leaves unmasked: " + kX87ExceptionConsequence + ","};
          },
          [&](const stop::EmulatorStopped& s) {
            // A processor exception the host does not handle gets a fixed plain phrase; any other
            // stop repeats the emulator's error text.
            return Words{.kind = FaultKind::kOther,
                         .address = 0,
                         .stopped_at = eip,
                         .detail = guest + s.error + in_block,
                         .plain = s.unhandled_exception ? "raised a processor exception the host does not handle"
                                                        : "stopped the emulator (" + s.error + ")"};
          },
          [&](const stop::OutOfInstructions&) {
            // The budget figure is printed from budget::kInstructions, so the text follows the
            // limit.
            return told(FaultKind::kBudget, "did not return within " + std::to_string(budget::kInstructions) +
                                                " instructions; stopped at " + hex(eip));
          },
          [&](const stop::StackOutside& s) {
            // Stack faults are reported at the called function's address and carry no plain words.
            return Words{.kind = FaultKind::kUnbalancedStack,
                         .address = s.esp,
                         .stopped_at = s.function,
                         .detail = "moved the stack pointer outside the stack, to " + hex(s.esp)};
          },
          [&](const stop::StackUnbalanced& s) {
            // Popped and expected are byte counts of arguments. For example, a callee with 2
            // arguments that returns with a plain `ret` reports popped 0, expected 8.
            return Words{.kind = FaultKind::kUnbalancedStack,
                         .address = 0,
                         .stopped_at = s.function,
                         .detail = "unbalanced stack: the callee popped " + std::to_string(s.popped) +
                                   " bytes of arguments, expected " + std::to_string(s.expected)};
          },
          [&](const stop::EmulatorFailed& f) {
            // `earlier` marks a failure from a previous call of the same function, which is not
            // run again; the detail says so.
            return Words{.kind = FaultKind::kEmulatorFailed,
                         .address = f.at,
                         .stopped_at = f.at,
                         .detail = emulator_failed(f) +
                                   (f.earlier ? " in an earlier call of this function, which is not run again" : ""),
                         .plain = "made the emulator itself fail (" + f.cause + ")"};
          },
          [&](const stop::TooManyServiceCalls&) {
            // The same limit that on_trap's counter checks before each handler.
            return told(FaultKind::kTooManyServiceCalls, "made more than " + std::to_string(budget::kServiceCalls) +
                                                             " host-service calls in one call");
          },
          [&](const stop::TooManyEvents&) {
            // The counts name the limit and the service number, so the text follows both
            // constants.
            return told(FaultKind::kTooManyEvents,
                        "sent more than " + std::to_string(budget::kEvents) + " events (service " +
                            std::to_string(gauge::kServiceSendEvent) + ") in one call");
          },
          [&](const stop::TooManyMouseLists&) {
            return told(FaultKind::kTooManyMouseLists, "registered more than " +
                                                           std::to_string(budget::kMouseRegistrations) +
                                                           " mouse-area lists (service " + std::to_string(gauge::kServiceRegisterMouse) +
                                                           ") in one call");
          },
          [&](const stop::ReenteredSetup&) {
            // Re-entry reasons have no guest address and are told by their detail alone.
            return told(FaultKind::kReentered,
                        "called the module's own set-up (gauge routine 2), which the host does not survive from "
                        "inside a value callback");
          },
          [&](const stop::ReenteredTree& r) {
            return told(FaultKind::kReentered, "called " + r.service +
                                                   " from a value callback: the host is walking the element tree "
                                                   "and does not survive its change");
          },
          [&](const stop::HostWouldFault& h) {
            // The record address arrives already worded as a string and is quoted as it is.
            return told(FaultKind::kHostWriteFaults,
                        "handed " + h.service + " the variable record at " + h.record +
                            ", in read-only memory: the host writes the variable's value there, and its own write "
                            "faults");
          },
          [&](const stop::ServiceRefused& s) { return told(FaultKind::kServiceFailed, s.message); },
          [&](const stop::NoValue& n) {
            // Reported at the callback's address, with no plain words.
            return Words{.kind = FaultKind::kNoValue,
                         .address = 0,
                         .stopped_at = n.callback,
                         .detail = "returned no floating-point value on the x87 stack"};
          },
      },
      reason);
}

}  // namespace

// Breakpoint (3) and overflow (4) are traps, and so is every number without a name, such as a
// software interrupt, whose EIP already lies past the instruction. on_interrupt uses this to skip
// decoding.
bool exception_is_trap(std::uint32_t number) {
  return number == 3 || number == 4 || exception_name(number) == nullptr;
}

// `w` is a local, so its plain words are moved into the fault instead of copied.
GuestFault guest_fault(const StopReason& reason, std::uint32_t eip, const std::string& call) {
  Words w = words(reason, eip);
  return GuestFault(w.kind, w.address, w.stopped_at, call, w.detail, std::move(w.plain));
}

}  // namespace bench
