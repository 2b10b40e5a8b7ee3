// The words of every fault, pinned: for each stop reason the fault it makes (kind, addresses,
// message and plain words), for each kind the host's explanation and the finding's id, summary and
// message. Programs and people read these words; a change to any of them is a change of behaviour.
#include "fault_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "catalogue.h"
#include "validate.h"

namespace bench {
namespace GAUGE_UNITY_ID {

// The instruction pointer handed to guest_fault in every stop case. Reasons that carry no
// instruction address of their own report it as stopped_at, and kInBlock quotes it.
constexpr std::uint32_t kEip = 0x10001010;
// Every kind, in declaration order: the last is kX87Unmodelled.
constexpr int kKindCount = static_cast<int>(FaultKind::kX87Unmodelled) + 1;

// Appended to the messages of reasons that only know the block the fault happened in, not the
// exact instruction.
const std::string kInBlock =
    " in the basic block starting at 0x10001010 (the faulting instruction lies within that block)";
// The consequence both x87 stack cases share, quoted in the message and in the plain words alike.
const std::string kStackConsequence =
    "a Pentium sets the invalid-operation and stack-fault flags there and goes on with the indefinite NaN, or "
    "raises exception 16 when invalid operation is unmasked; the emulator would go on with a stale value";
// The consequence an unmasked x87 exception ends in, quoted the same way.
const std::string kX87Consequence =
    "a Pentium signals it as processor exception 16 (x87 floating-point error) at the next x87 instruction, "
    "which ends the simulator";

// One reason, and every word and number guest_fault must derive from it for the call "probe".
struct StopCase {
  std::string name;
  StopReason reason;
  FaultKind kind;
  // The address the fault reports. It is 0 where the kind keeps none: unknown_access quotes 0x5000
  // in its message yet reports 0.
  std::uint32_t address;
  // kEip unless the reason carries its own instruction address, as Exception, Privileged,
  // InvalidBytes, the stack reasons, EmulatorFailed and NoValue do.
  std::uint32_t stopped_at;
  std::string message;  // what(), for the call "probe"
  // The words that follow "the module" in the host's explanation. A trailing comma marks text that
  // a placed address follows ("ran 'cli', an instruction, at <0x10001003>"). An empty string means
  // the reason gives none.
  std::string plain;
};

// At least one row per StopReason alternative, and several where one alternative has variants,
// such as the access kinds or the exception numbers. Worked example: between_traps at 0x00010002
// prints as 0x10002, hex without leading zeros. Exception vector 0x21 reads "software interrupt
// 33", in decimal, while vector 3 is a named processor exception. Both say "before" their address.
std::vector<StopCase> stop_cases() {
  return {
      {"read_unmapped", stop::Memory{stop::Access::kReadUnmapped, 0x5000, 4}, FaultKind::kUnmappedAccess, 0x5000,
       kEip, "probe: guest fault: read of unmapped memory (4 bytes at 0x5000)" + kInBlock,
       "read memory that nothing is mapped at: 4 bytes"},
      {"write_unmapped", stop::Memory{stop::Access::kWriteUnmapped, 0x5000, 2}, FaultKind::kUnmappedAccess, 0x5000,
       kEip, "probe: guest fault: write to unmapped memory (2 bytes at 0x5000)" + kInBlock,
       "wrote to memory that nothing is mapped at: 2 bytes"},
      {"fetch_unmapped", stop::Memory{stop::Access::kFetchUnmapped, 0x5000, 1}, FaultKind::kUnmappedAccess, 0x5000,
       kEip, "probe: guest fault: jump to unmapped memory (1 bytes at 0x5000)" + kInBlock,
       "jumped to memory that nothing is mapped at: 1 bytes"},
      {"write_protected", stop::Memory{stop::Access::kWriteProtected, 0x10003000, 4}, FaultKind::kWriteProtected,
       0x10003000, kEip, "probe: guest fault: write to read-only memory (4 bytes at 0x10003000)" + kInBlock,
       "wrote into read-only memory (code, read-only data or the headers): 4 bytes"},
      {"read_protected", stop::Memory{stop::Access::kReadProtected, 0x7000, 8}, FaultKind::kProtection, 0x7000, kEip,
       "probe: guest fault: read of unreadable memory (8 bytes at 0x7000)" + kInBlock,
       "read memory that is not readable: 8 bytes"},
      {"fetch_protected", stop::Memory{stop::Access::kFetchProtected, 0x10002000, 1}, FaultKind::kProtection,
       0x10002000, kEip, "probe: guest fault: execution of non-executable memory (1 bytes at 0x10002000)" + kInBlock,
       "jumped into memory that is not executable: 1 bytes"},
      {"unknown_access", stop::Memory{stop::Access::kUnknown, 0x5000, 4}, FaultKind::kOther, 0, kEip,
       "probe: guest fault: invalid memory access (4 bytes at 0x5000)" + kInBlock,
       "accessed memory it may not: 4 bytes"},
      {"between_traps", stop::BetweenTraps{0x00010002}, FaultKind::kProtection, 0x00010002, kEip,
       "probe: guest fault: jump into the host's trap page at 0x10002, not to one of its services" + kInBlock,
       "jumped into the host's services page, between its services,"},
      {"divide_error", stop::Exception{0, 0x10001004, "div ecx"}, FaultKind::kInterrupt, 0, 0x10001004,
       "probe: guest fault: processor exception 0 (divide error) at 0x10001004 ('div ecx')",
       "raised processor exception 0 (divide error) on 'div ecx'"},
      {"fault_not_decoded", stop::Exception{13, 0x10001004, std::nullopt}, FaultKind::kInterrupt, 0, 0x10001004,
       "probe: guest fault: processor exception 13 (general-protection fault) at 0x10001004",
       "raised processor exception 13 (general-protection fault)"},
      {"breakpoint", stop::Exception{3, 0x10001001, std::nullopt}, FaultKind::kInterrupt, 0, 0x10001001,
       "probe: guest fault: processor exception 3 (breakpoint) raised by guest code before 0x10001001",
       "raised processor exception 3 (breakpoint)"},
      {"software_interrupt", stop::Exception{0x21, 0x10001002, std::nullopt}, FaultKind::kInterrupt, 0, 0x10001002,
       "probe: guest fault: software interrupt 33 raised by guest code before 0x10001002",
       "raised software interrupt 33"},
      {"invalid_bytes", stop::InvalidBytes{0x10001008, "0f 0b"}, FaultKind::kInterrupt, 0, 0x10001008,
       "probe: guest fault: processor exception 6 (invalid opcode) at 0x10001008 (bytes 0f 0b)",
       "raised processor exception 6 (invalid opcode) on the bytes 0f 0b, which no processor runs as an "
       "instruction,"},
      {"invalid_opcode", stop::InvalidOpcode{kEip, "ud2"}, FaultKind::kOther, 0, kEip,
       "probe: guest fault: processor exception 6 (invalid opcode) at 0x10001010 ('ud2')" + kInBlock,
       "ran an invalid instruction ('ud2', processor exception 6: invalid opcode)"},
      {"invalid_opcode_unread", stop::InvalidOpcode{kEip, ""}, FaultKind::kOther, 0, kEip,
       "probe: guest fault: processor exception 6 (invalid opcode) at 0x10001010" + kInBlock,
       "ran an invalid instruction (processor exception 6: invalid opcode)"},
      {"privileged", stop::Privileged{0x10001003, "cli"}, FaultKind::kPrivileged, 0, 0x10001003,
       "probe: guest fault: privileged instruction 'cli' at 0x10001003",
       "ran 'cli', an instruction a user-mode process may not run,"},
      {"unsupported", stop::Unsupported{0x10001006, Extension::kSse2, "movsd", "a Pentium under Windows 95"},
       FaultKind::kUnsupportedInstruction, 0x10001006, kEip,
       "probe: guest fault: unsupported instruction movsd, an SSE2 instruction, which needs a Pentium 4 or Athlon 64, "
       "and Windows 98 SE or later, at 0x10001006; the emulator runs as a Pentium under Windows 95" +
           kInBlock,
       "ran movsd, an SSE2 instruction, which needs a Pentium 4 or Athlon 64, and Windows 98 SE or later (the host "
       "runs as a Pentium under Windows 95),"},
      {"x87_overflow", stop::X87StackFault{0x10001005, "fld1", true, 7}, FaultKind::kX87StackFault, 0x10001005, kEip,
       "probe: guest fault: x87 stack overflow: 'fld1' at 0x10001005 pushes onto a full x87 register stack (stack "
       "overflow); " +
           kStackConsequence + kInBlock,
       "ran 'fld1', which pushes onto a full x87 register stack (stack overflow): " + kStackConsequence + ","},
      {"x87_underflow", stop::X87StackFault{0x10001005, "fadd st(0), st(2)", false, 2}, FaultKind::kX87StackFault,
       0x10001005, kEip,
       "probe: guest fault: x87 stack underflow: 'fadd st(0), st(2)' at 0x10001005 reads ST(2), an empty x87 "
       "register (stack underflow); " +
           kStackConsequence + kInBlock,
       "ran 'fadd st(0), st(2)', which reads ST(2), an empty x87 register (stack underflow): " + kStackConsequence +
           ","},
      {"x87_beside_sse", stop::X87Unmodelled{0x10001007, "fmul st(1)", false}, FaultKind::kX87Unmodelled, 0x10001007,
       kEip,
       "probe: guest fault: 'fmul st(1)' at 0x10001007 rounds an x87 result under MXCSR's flush-to-zero, in "
       "straight-line code whose SSE instructions use it: the emulator would flush the x87 result too, which no "
       "processor does" +
           kInBlock,
       "ran 'fmul st(1)', x87 arithmetic beside SSE code under MXCSR's flush-to-zero, which the bench cannot run "
       "apart (the emulator would flush the x87 result too),"},
      {"x87_loaded_flush", stop::X87Unmodelled{0x10001007, "fmul st(1)", true}, FaultKind::kX87Unmodelled, 0x10001007,
       kEip,
       "probe: guest fault: 'fmul st(1)' at 0x10001007 rounds an x87 result under the flush-to-zero its block loads "
       "into MXCSR beside SSE code that uses it: the emulator would flush the x87 result too" +
           kInBlock,
       "ran 'fmul st(1)' under the flush-to-zero it loaded into MXCSR beside SSE code, which the bench cannot run "
       "apart (the emulator would flush the x87 result too),"},
      {"x87_exception", stop::X87Exception{0x10001009, "fdiv st(0), st(1)", 0x05, 0x27A}, FaultKind::kX87Exception,
       0x10001009, kEip,
       "probe: guest fault: unmasked x87 exception (invalid operation, zero divide) raised by 'fdiv st(0), st(1)' at "
       "0x10001009 under control word 0x27a: " +
           kX87Consequence + kInBlock,
       "ran 'fdiv st(0), st(1)', which raises the x87 invalid operation, zero divide exception that its control "
       "word 0x27a leaves unmasked: " +
           kX87Consequence + ","},
      {"emulator_exception", stop::EmulatorStopped{"Unhandled CPU exception (UC_ERR_EXCEPTION)", true},
       FaultKind::kOther, 0, kEip, "probe: guest fault: Unhandled CPU exception (UC_ERR_EXCEPTION)" + kInBlock,
       "raised a processor exception the host does not handle"},
      {"emulator_error", stop::EmulatorStopped{"Invalid memory read (UC_ERR_READ_UNMAPPED)", false}, FaultKind::kOther,
       0, kEip, "probe: guest fault: Invalid memory read (UC_ERR_READ_UNMAPPED)" + kInBlock,
       "stopped the emulator (Invalid memory read (UC_ERR_READ_UNMAPPED))"},
      {"endless", stop::OutOfInstructions{}, FaultKind::kBudget, 0, kEip,
       "probe: did not return within 1000000 instructions; stopped at 0x10001010", ""},
      {"stack_outside", stop::StackOutside{0x10001000, 0x00300000}, FaultKind::kUnbalancedStack, 0x00300000,
       0x10001000, "probe: moved the stack pointer outside the stack, to 0x300000", ""},
      {"stack_unbalanced", stop::StackUnbalanced{0x10001000, -4, 8}, FaultKind::kUnbalancedStack, 0, 0x10001000,
       "probe: unbalanced stack: the callee popped -4 bytes of arguments, expected 8", ""},
      {"emulator_failed", stop::EmulatorFailed{0x10001020, "SIGABRT", false}, FaultKind::kEmulatorFailed, 0x10001020,
       0x10001020,
       "probe: the emulator itself failed (SIGABRT) on the guest code at 0x10001020, in a process of the bench's "
       "own; the call was stopped there",
       "made the emulator itself fail (SIGABRT)"},
      {"emulator_failed_earlier", stop::EmulatorFailed{0, "SIGSEGV", true}, FaultKind::kEmulatorFailed, 0, 0,
       "probe: the emulator itself failed (SIGSEGV), in a process of the bench's own; the call was stopped there in "
       "an earlier call of this function, which is not run again",
       "made the emulator itself fail (SIGSEGV)"},
      {"service_calls", stop::TooManyServiceCalls{}, FaultKind::kTooManyServiceCalls, 0, kEip,
       "probe: made more than 1000 host-service calls in one call", ""},
      {"events", stop::TooManyEvents{}, FaultKind::kTooManyEvents, 0, kEip,
       "probe: sent more than 64 events (service 36) in one call", ""},
      {"mouse_lists", stop::TooManyMouseLists{}, FaultKind::kTooManyMouseLists, 0, kEip,
       "probe: registered more than 8 mouse-area lists (service 32) in one call", ""},
      {"reentered_setup", stop::ReenteredSetup{}, FaultKind::kReentered, 0, kEip,
       "probe: called the module's own set-up (gauge routine 2), which the host does not survive from inside a "
       "value callback",
       ""},
      {"reentered_tree", stop::ReenteredTree{"service 29 (install_tree)"}, FaultKind::kReentered, 0, kEip,
       "probe: called service 29 (install_tree) from a value callback: the host is walking the element tree and "
       "does not survive its change",
       ""},
      {"host_would_fault", stop::HostWouldFault{"service 40 (read_variable)", "0x10003000 (.rdata)"},
       FaultKind::kHostWriteFaults, 0, kEip,
       "probe: handed service 40 (read_variable) the variable record at 0x10003000 (.rdata), in read-only memory: "
       "the host writes the variable's value there, and its own write faults",
       ""},
      {"service_refused", stop::ServiceRefused{"list 0x10002000 (.data) was never registered"},
       FaultKind::kServiceFailed, 0, kEip, "probe: list 0x10002000 (.data) was never registered", ""},
      {"no_value", stop::NoValue{0x10001190}, FaultKind::kNoValue, 0, 0x10001190,
       "probe: returned no floating-point value on the x87 stack", ""},
  };
}

// Runs MakeTheFaultOfTheCall once per row of stop_cases().
class StopWords : public testing::TestWithParam<StopCase> {};

TEST_P(StopWords, MakeTheFaultOfTheCall) {
  const StopCase& c = GetParam();
  // Builds the fault with kEip as the current instruction and "probe" as the call name. Every
  // expected message therefore starts with "probe: ".
  const GuestFault fault = guest_fault(c.reason, kEip, "probe");
  // The kind is printed as its number on failure, because FaultKind has no printer here.
  EXPECT_EQ(fault.kind(), c.kind) << "kind " << static_cast<int>(fault.kind());
  EXPECT_EQ(fault.address(), c.address) << hex(fault.address());
  EXPECT_EQ(fault.stopped_at(), c.stopped_at) << hex(fault.stopped_at());
  EXPECT_EQ(std::string(fault.what()), c.message);
  // detail() is what() without the call-name prefix. Removing the 7 characters of "probe: " from
  // each expected message gives the expected detail.
  EXPECT_EQ(fault.detail(), c.message.substr(std::string("probe: ").size()));
  EXPECT_EQ(fault.plain(), c.plain);
  // A fault fresh from a stop reason carries no explanation. KindWords shows how one is added
  // later.
  EXPECT_EQ(fault.explanation(), "") << "only the host tells the explanation";
}

// Test names come from the case names, so each name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryReason, StopWords, testing::ValuesIn(stop_cases()),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// Every alternative of the StopReason variant must appear in some row. A new alternative added
// without a row fails here as "no case for reason <index>".
TEST(StopWords, EveryReasonHasACase) {
  std::vector<bool> covered(std::variant_size_v<StopReason>, false);
  for (const StopCase& c : stop_cases()) covered[c.reason.index()] = true;
  for (std::size_t i = 0; i < covered.size(); ++i) EXPECT_TRUE(covered[i]) << "no case for reason " << i;
}

// Addresses placed as a host would, but recognisably: "<0x10003000>".
std::string placed(std::uint32_t address) { return "<" + hex(address) + ">"; }

// One fault built by hand, with the finding id it maps to and the text the explanation and the
// finding's message produce from it.
struct KindCase {
  std::string name;
  // Built directly with made(), so that the words of each kind are tested apart from stop_cases().
  GuestFault fault;
  std::string id;
  std::string explanation;  // after the call's name
  // The finding's message with a placer: the kind's wording, then the explanation or a phrase
  // built from the same parts.
  std::string message;      // the finding's, addresses placed
};

// Always names the call "probe". plain defaults to empty, which lets a row test the text used when
// a fault has no plain words.
GuestFault made(FaultKind kind, std::uint32_t address, std::uint32_t stopped_at, std::string detail,
                std::string plain = {}) {
  return GuestFault(kind, address, stopped_at, "probe", detail, std::move(plain));
}

// At least one row per FaultKind. A nonzero address is placed as "at <address>, in the code that
// starts at <stopped_at>", while 0 leaves the address out: compare emulator_failed with
// emulator_failed_nowhere. Without plain words, other_without_plain shows the fallbacks: the
// explanation says "failed", and the message splices the detail after "the module".
std::vector<KindCase> kind_cases() {
  return {
      {"other", made(FaultKind::kOther, 0, kEip, "guest fault: x", "ran an invalid instruction"), "call.fault",
       "the module ran an invalid instruction in the code that starts at <0x10001010>",
       "the call failed: the module ran an invalid instruction in the code that starts at <0x10001010>"},
      {"other_without_plain", made(FaultKind::kOther, 0, kEip, "guest fault: x"), "call.fault",
       "the module failed in the code that starts at <0x10001010>",
       "the call failed: the module guest fault: x in the code that starts at <0x10001010>"},
      {"unmapped", made(FaultKind::kUnmappedAccess, 0x5000, kEip, "d", "read memory that nothing is mapped at: 4 bytes"),
       "call.memory-fault",
       "the module read memory that nothing is mapped at: 4 bytes at <0x5000>, in the code that starts at "
       "<0x10001010>",
       "the call touched memory outside every mapping: address <0x5000>, touched by the code block at <0x10001010>"},
      {"write_protected", made(FaultKind::kWriteProtected, 0x10003000, kEip, "d", "wrote: 4 bytes"),
       "call.write-to-read-only", "the module wrote: 4 bytes at <0x10003000>, in the code that starts at <0x10001010>",
       "the call wrote into code or read-only data: address <0x10003000>, touched by the code block at "
       "<0x10001010>"},
      {"protection", made(FaultKind::kProtection, 0x7000, kEip, "d", "read: 8 bytes"), "call.memory-fault",
       "the module read: 8 bytes at <0x7000>, in the code that starts at <0x10001010>",
       "the call read unreadable or ran non-executable memory: address <0x7000>, touched by the code block at "
       "<0x10001010>"},
      {"interrupt", made(FaultKind::kInterrupt, 0, 0x10001004, "d", "raised processor exception 0 (divide error)"),
       "call.exception", "the module raised processor exception 0 (divide error) at <0x10001004>",
       "the call raised a processor exception: the module raised processor exception 0 (divide error) at "
       "<0x10001004>"},
      {"privileged", made(FaultKind::kPrivileged, 0, 0x10001003, "d", "ran 'cli', an instruction,"),
       "call.privileged-instruction", "the module ran 'cli', an instruction, at <0x10001003>",
       "the call ran an instruction that faults in a user-mode process: the module ran 'cli', an instruction, at "
       "<0x10001003>"},
      {"budget", made(FaultKind::kBudget, 0, kEip, "did not return"), "call.endless",
       "the module did not return within 1000000 instructions; it was running in the code that starts at "
       "<0x10001010>",
       "the call did not return within 1000000 instructions; it was running at <0x10001010>"},
      {"service_calls", made(FaultKind::kTooManyServiceCalls, 0, kEip, "made more than 1000 calls"),
       "call.too-many-service-calls", "the module made more than 1000 calls",
       "the call went over its budget: made more than 1000 calls"},
      {"events", made(FaultKind::kTooManyEvents, 0, kEip, "sent more"), "call.too-many-events",
       "the module sent more", "the call went over its budget: sent more"},
      {"mouse_lists", made(FaultKind::kTooManyMouseLists, 0, kEip, "registered more"), "call.too-many-mouse-lists",
       "the module registered more", "the call went over its budget: registered more"},
      {"reentered", made(FaultKind::kReentered, 0, kEip, "called set-up"), "callback.reenters-host",
       "the module called set-up", "the value callback re-entered the host: called set-up"},
      {"host_write", made(FaultKind::kHostWriteFaults, 0, kEip, "handed it"), "call.variable-read-only",
       "the module handed it", "the host's write on the module's behalf would fault: handed it"},
      {"stack_outside", made(FaultKind::kUnbalancedStack, 0x300000, 0x10001000, "moved"), "call.stack-unbalanced",
       "the module moved the stack pointer outside the stack, to <0x300000>",
       "the call did not pop exactly its arguments: the module moved the stack pointer outside the stack, to "
       "<0x300000>"},
      {"stack_unbalanced", made(FaultKind::kUnbalancedStack, 0, 0x10001000, "unbalanced stack: popped 4"),
       "call.stack-unbalanced", "the module unbalanced stack: popped 4",
       "the call did not pop exactly its arguments: unbalanced stack: popped 4"},
      {"service_failed", made(FaultKind::kServiceFailed, 0, kEip, "service 30: no"), "call.service-refused",
       "the host refused service 30: no", "a host service refused the call's request: service 30: no"},
      {"no_value", made(FaultKind::kNoValue, 0, 0x10001190, "returned nothing"), "callback.no-value",
       "the module returned nothing", "the value callback returned no value on the x87 stack: returned nothing"},
      {"unsupported", made(FaultKind::kUnsupportedInstruction, 0x10001006, kEip, "d", "ran movsd,"),
       "call.instruction-unsupported", "the module ran movsd, at <0x10001006>",
       "the call stopped: the module ran movsd, at <0x10001006>"},
      {"emulator_failed", made(FaultKind::kEmulatorFailed, 0x10001020, 0x10001020, "d", "made it fail (SIGABRT)"),
       "call.emulator-failed",
       "the module made it fail (SIGABRT) on the code at <0x10001020>; the bench ran the call in a process of its "
       "own and stopped it there",
       "the emulator failed: the module made it fail (SIGABRT) on the code at <0x10001020>; the bench ran the call "
       "in a process of its own and stopped it there"},
      {"emulator_failed_nowhere", made(FaultKind::kEmulatorFailed, 0, 0, "d", "made it fail (SIGABRT)"),
       "call.emulator-failed",
       "the module made it fail (SIGABRT); the bench ran the call in a process of its own and stopped it there",
       "the emulator failed: the module made it fail (SIGABRT); the bench ran the call in a process of its own and "
       "stopped it there"},
      {"x87_exception", made(FaultKind::kX87Exception, 0x10001009, kEip, "d", "ran 'fdiv',"), "call.x87-exception",
       "the module ran 'fdiv', at <0x10001009>",
       "the call raised an unmasked x87 exception: the module ran 'fdiv', at <0x10001009>"},
      {"x87_stack", made(FaultKind::kX87StackFault, 0x10001005, kEip, "d", "ran 'fld1',"), "call.x87-stack-fault",
       "the module ran 'fld1', at <0x10001005>",
       "the call overflowed or underflowed the x87 stack: the module ran 'fld1', at <0x10001005>"},
      {"x87_unmodelled", made(FaultKind::kX87Unmodelled, 0x10001007, kEip, "d", "ran 'fmul',"),
       "call.x87-unmodelled", "the module ran 'fmul', at <0x10001007>",
       "the bench cannot run the call's x87 code as a processor would: the module ran 'fmul', at <0x10001007>"},
  };
}

// Runs ExplainAndReportTheFault once per row of kind_cases().
class KindWords : public testing::TestWithParam<KindCase> {};

TEST_P(KindWords, ExplainAndReportTheFault) {
  const KindCase& c = GetParam();
  // Every address in the output goes through placed(), so it appears in angle brackets.
  const PlaceAddress place = placed;
  EXPECT_EQ(explain_fault(c.fault, place), c.explanation);
  // Given a placer, fault_message gives the finding's full message with its addresses placed.
  EXPECT_EQ(fault_message(c.fault, &place), c.message);
  EXPECT_EQ(fault_finding_id(c.fault.kind()), c.id);
  // Without a host to place addresses: the summary and the detail, or the host's explanation once told.
  const std::string summary(fault_summary(c.fault.kind()));
  // With no placer and no explanation, the message is the kind's summary plus the detail, whatever
  // the plain words say. For the events row that gives "<summary>: sent more".
  EXPECT_EQ(fault_message(c.fault, nullptr), summary + ": " + c.fault.detail());
  // A copy of the fault that also carries a module name and the explanation a host would give,
  // prefixed with the call and its placed address.
  const GuestFault told(c.fault, "gauge.dll", "probe at <0x10001000>: " + c.explanation);
  // Once told, the message without a placer uses that explanation in place of the detail.
  EXPECT_EQ(fault_message(told, nullptr), summary + ": probe at <0x10001000>: " + c.explanation);
}

// Test names come from the case names, which must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(EveryKind, KindWords, testing::ValuesIn(kind_cases()),
                         [](const testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// Walks every FaultKind from 0 to kKindCount - 1. This relies on the kinds being numbered from 0
// without gaps, with kX87Unmodelled last.
TEST(KindWords, EveryKindHasACaseAndAFailingFindingInTheCatalogue) {
  std::vector<bool> covered(kKindCount, false);
  // Rows for the same kind, such as stack_outside and stack_unbalanced, mark the same entry, so
  // duplicates are harmless.
  for (const KindCase& c : kind_cases()) covered[static_cast<int>(c.fault.kind())] = true;
  for (int kind = 0; kind < kKindCount; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    EXPECT_TRUE(covered[kind]) << "no case";
    const std::string_view id = fault_finding_id(static_cast<FaultKind>(kind));
    // A kind whose id is missing from the catalogue makes this call throw, which fails the test
    // for that kind.
    const CheckInfo& check = check_info(id);  // throws for an id the catalogue lacks
    // Every guest fault must come out as a failing finding, never a milder one.
    EXPECT_EQ(check.severity, Severity::kFail) << id;
    // The summary is what fault_message falls back on without a placer, so every kind needs one.
    EXPECT_FALSE(fault_summary(static_cast<FaultKind>(kind)).empty());
  }
}

}  // namespace GAUGE_UNITY_ID
}  // namespace bench
