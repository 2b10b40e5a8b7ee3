// What ends a guest call other than a return as the calling convention promises: the kinds of
// fault, the typed stop reason that the emulator and the host record for each (what the guest did,
// with the addresses and values that show it), and the exceptions that carry a fault out of a call.
// Every wording of a fault is fault_text.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "extensions.h"

namespace bench {

// How a guest call failed.
enum class FaultKind {
  kOther,
  kUnmappedAccess,   // read, write or jump outside every mapping
  kWriteProtected,   // a write into code, read-only data or the headers
  kProtection,       // a read of unreadable or execution of non-executable memory
  kInterrupt,        // the guest raised an interrupt or exception (int3, ud2, division by zero, ...)
  kPrivileged,       // a privileged or system instruction, which faults in a user-mode process
  kBudget,           // did not return within the instruction budget
  kTooManyServiceCalls,  // more host-service calls than one call may make
  kTooManyEvents,        // more events sent than one call may send
  kTooManyMouseLists,    // more mouse-area lists registered than one call may register
  kReentered,        // re-entered the host or the module where the host does not allow it
  kHostWriteFaults,  // handed a host service a record the host would write into read-only memory
  kUnbalancedStack,  // returned with the wrong number of argument bytes popped, or the stack moved away
  kServiceFailed,    // a host service refused the call
  kNoValue,          // a value callback left nothing on the x87 stack
  kUnsupportedInstruction,  // an instruction the machine the emulator plays lacks
  kEmulatorFailed,   // the emulator itself failed (aborted, crashed, ran out of memory) on the guest's code
  kX87Exception,     // an x87 exception the control word unmasks: exception 16 on a Pentium
  kX87StackFault,    // an x87 stack overflow or underflow
  kX87Unmodelled,    // x87 code the emulator cannot run as a processor would (x87 and SSE under flush-to-zero)
};

// Why a guest call stopped, one type for each reason. Addresses are the guest's; `at` is the
// instruction's own. Where the emulator stopped is given beside the reason (fault_text.h).
namespace stop {

// A memory access the emulator refused.
enum class Access {
  kReadUnmapped,
  kWriteUnmapped,
  kFetchUnmapped,
  kWriteProtected,
  kReadProtected,
  kFetchProtected,
  kUnknown,  // an access of another type, which the emulator does not name
};
struct Memory {
  Access access;
  std::uint32_t address;  // the memory touched
  std::uint32_t size;
};
// A jump into the host's trap page that lands between its services.
struct BetweenTraps {
  std::uint32_t address;
};
// Processor exception or software interrupt `number`, raised at `at`; for a trap (fault_text.h's
// `exception_is_trap`), before `at`. `instruction` is the faulting instruction's text where it decoded.
struct Exception {
  std::uint32_t number;
  std::uint32_t at;
  std::optional<std::string> instruction;
};
// Bytes that no processor runs as an instruction, found before they ran: `bytes` in hex.
struct InvalidBytes {
  std::uint32_t at;
  std::string bytes;
};
// An instruction the emulator refused as invalid, or would have aborted on: its text, its bytes in
// hex where it does not decode, or empty where it cannot be read.
struct InvalidOpcode {
  std::uint32_t at;
  std::string instruction;
};
// An instruction a user-mode process may not run; "?" where it does not decode.
struct Privileged {
  std::uint32_t at;
  std::string instruction;
};
// An instruction of an extension the machine played (described in `machine`) lacks.
struct Unsupported {
  std::uint32_t at;
  Extension extension;
  std::string mnemonic;
  std::string machine;
};
// An x87 push onto a full register or a read of the empty ST(`register_index`).
struct X87StackFault {
  std::uint32_t at;
  std::string instruction;
  bool overflow;
  int register_index;
};
// x87 arithmetic under MXCSR's flush-to-zero beside SSE code that uses it, which the emulator would
// flush too; `loaded_in_block`: the instruction's own block loaded the flush-to-zero.
struct X87Unmodelled {
  std::uint32_t at;
  std::string instruction;
  bool loaded_in_block;
};
// An x87 exception (bits of the status word, `raised`) that the control word `control` unmasks.
struct X87Exception {
  std::uint32_t at;
  std::string instruction;
  std::uint16_t raised;
  std::uint16_t control;
};
// The emulator stopped with an error of its own (its text); `unhandled_exception`: a processor
// exception it does not deliver.
struct EmulatorStopped {
  std::string error;
  bool unhandled_exception;
};
// The call did not return within the instruction budget.
struct OutOfInstructions {};
// The callee `function` returned with the stack pointer `esp`, outside the stack.
struct StackOutside {
  std::uint32_t function;
  std::uint32_t esp;
};
// The callee `function` popped `popped` bytes of arguments where `expected` were pushed.
struct StackUnbalanced {
  std::uint32_t function;
  std::int32_t popped;
  std::uint32_t expected;
};
// The emulator itself failed (`cause`: "SIGABRT", ...) on the guest code at `at` (0: not known), in
// a process of the bench's own; `earlier`: in an earlier call of the function, which is not run again.
struct EmulatorFailed {
  std::uint32_t at;
  std::string cause;
  bool earlier;
};
// A call over one of its budgets (budget.h).
struct TooManyServiceCalls {};
struct TooManyEvents {};
struct TooManyMouseLists {};
// A value callback ran the module's own set-up, from inside which the host asks for values.
struct ReenteredSetup {};
// A value callback called `service` ("service 29 (install_tree)"), which changes the element tree
// the host is walking.
struct ReenteredTree {
  std::string service;
};
// The guest handed `service` a record at `record` (placed as the module's file places it) in
// read-only memory, which the host's write would fault on.
struct HostWouldFault {
  std::string service;
  std::string record;
};
// A host service refused the call, saying `message`.
struct ServiceRefused {
  std::string message;
};
// The value callback `callback` left nothing on the x87 stack.
struct NoValue {
  std::uint32_t callback;
};

}  // namespace stop

using StopReason =
    std::variant<stop::Memory, stop::BetweenTraps, stop::Exception, stop::InvalidBytes, stop::InvalidOpcode,
                 stop::Privileged, stop::Unsupported, stop::X87StackFault, stop::X87Unmodelled, stop::X87Exception,
                 stop::EmulatorStopped, stop::OutOfInstructions, stop::StackOutside, stop::StackUnbalanced,
                 stop::EmulatorFailed, stop::TooManyServiceCalls, stop::TooManyEvents, stop::TooManyMouseLists,
                 stop::ReenteredSetup, stop::ReenteredTree, stop::HostWouldFault, stop::ServiceRefused,
                 stop::NoValue>;

// A guest call that did not come back as the calling convention promises, in words (fault_text.h
// makes one from its stop reason). The message names the call and the guest address. For programs
// the same is given in parts: `kind`; `address`, the memory a memory fault touched or the
// unsupported instruction (0 otherwise); `stopped_at`, where the guest was (for a memory fault, the
// start of the basic block that holds the faulting instruction); and `detail`, the message without
// the call's name.
class GuestFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  GuestFault(FaultKind kind, std::uint32_t address, std::uint32_t stopped_at, const std::string& call,
             const std::string& detail, std::string plain = {})
      : std::runtime_error(call + ": " + detail),
        kind_(kind),
        address_(address),
        stopped_at_(stopped_at),
        detail_(detail),
        plain_(std::move(plain)) {}
  // The same fault told by the host, which names the file and places addresses as the file does:
  // the message is "FILE: EXPLANATION".
  GuestFault(const GuestFault& fault, const std::string& file, const std::string& explanation)
      : std::runtime_error(file + ": " + explanation),
        kind_(fault.kind_),
        address_(fault.address_),
        stopped_at_(fault.stopped_at_),
        detail_(fault.detail_),
        plain_(fault.plain_),
        explanation_(explanation) {}
  // The same fault again, from the message and parts it was told with (after it crossed from
  // another process).
  struct Told {
    FaultKind kind;
    std::uint32_t address, stopped_at;
    std::string detail, plain, explanation;
  };
  GuestFault(const std::string& message, Told told)
      : std::runtime_error(message),
        kind_(told.kind),
        address_(told.address),
        stopped_at_(told.stopped_at),
        detail_(std::move(told.detail)),
        plain_(std::move(told.plain)),
        explanation_(std::move(told.explanation)) {}
  FaultKind kind() const { return kind_; }
  std::uint32_t address() const { return address_; }
  std::uint32_t stopped_at() const { return stopped_at_; }
  const std::string& detail() const { return detail_; }
  // What the guest did, in plain words without addresses ("ran an invalid instruction", "wrote to
  // read-only memory"); empty where `detail` says it all.
  const std::string& plain() const { return plain_; }
  // The call and what the guest did there, addresses as the module's file places them; empty until
  // the host has told it.
  const std::string& explanation() const { return explanation_; }

 private:
  FaultKind kind_ = FaultKind::kOther;
  std::uint32_t address_ = 0;
  std::uint32_t stopped_at_ = 0;
  std::string detail_;
  std::string plain_;
  std::string explanation_;
};

// Thrown by a trap handler to end the guest call with `reason` (a budget spent, a service the host
// would not survive), rather than as a refused service.
class TrapFault : public std::runtime_error {
 public:
  explicit TrapFault(StopReason reason)
      : std::runtime_error("a trap handler stopped the guest call"), reason_(std::move(reason)) {}
  const StopReason& reason() const { return reason_; }

 private:
  StopReason reason_;
};

}  // namespace bench
