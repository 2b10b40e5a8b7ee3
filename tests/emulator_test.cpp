// The emulator on a few instructions at a time: each test maps a code page, writes the bytes of a
// small guest function (its disassembly beside it) and calls it as the host calls a module.
#include "emulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulator_support.h"

namespace bench {
namespace GAUGE_UNITY_ID {

using testing::HasSubstr;

constexpr std::uint32_t kCode = 0x10001000;
constexpr std::uint32_t kData = 0x10002000;
constexpr std::uint32_t kReadOnly = 0x10003000;
constexpr std::uint32_t kPage = 0x1000;

// An emulator with a code page, a writable data page and a read-only page, as a module is laid out.
class EmulatorTest : public testing::Test {
 protected:
  void SetUp() override {
    emulator.map(kCode, kPage, kRead | kExec, "code");
    emulator.map(kData, kPage, kRead | kWrite, "data");
    emulator.map(kReadOnly, kPage, kRead, "read-only data");
  }

  // Places `code` at the start of the code page, once per test.
  void load(const std::vector<std::uint8_t>& code) { emulator.write(kCode, code); }

  // The fault that calling the code with `arguments` throws; fails the test when it returns.
  GuestFault fault(const std::vector<std::uint32_t>& arguments = {}) {
    return testing_support::fault_of(emulator, kCode, arguments);
  }

  Emulator emulator;
};

TEST_F(EmulatorTest, BalancedCallReturnsEaxAndLeavesTheCallersStateAlone) {
  load({
      0xB8, 0x2A, 0x00, 0x00, 0x00,  // mov eax, 42
      0xC2, 0x08, 0x00,              // ret 8
  });
  const std::uint32_t arguments[] = {1, 2};
  const CallResult result = emulator.call(kCode, arguments, "probe");
  EXPECT_EQ(result.eax, 42u);
  EXPECT_FALSE(result.has_st0);
  const CallAudit& audit = emulator.last_call();
  EXPECT_EQ(audit.function, kCode);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(CallAudit::kRegisterNames[i]);
    EXPECT_EQ(audit.callee_saved_after[i], audit.callee_saved_before[i]);
  }
  EXPECT_EQ(audit.x87_depth, 0);
  EXPECT_EQ(audit.fpcw_after, audit.fpcw_before);
  EXPECT_EQ(audit.mxcsr_after, audit.mxcsr_before);
}

TEST_F(EmulatorTest, EndlessLoopRunsOutOfItsBudget) {
  load({
      0xEB, 0xFE,  // jmp $
  });
  const GuestFault error = fault();
  EXPECT_EQ(error.kind(), FaultKind::kBudget);
  EXPECT_EQ(error.stopped_at(), kCode);
  EXPECT_THAT(error.what(), HasSubstr("probe: did not return within 1000000 instructions; stopped at 0x10001000"));
}

TEST_F(EmulatorTest, ReturnWithoutPoppingItsArgumentIsUnbalanced) {
  load({
      0xC3,  // ret
  });
  const GuestFault error = fault({7});
  EXPECT_EQ(error.kind(), FaultKind::kUnbalancedStack);
  EXPECT_THAT(error.what(), HasSubstr("the callee popped 0 bytes of arguments, expected 4"));
}

TEST_F(EmulatorTest, PoppingMoreThanItsArgumentsIsUnbalanced) {
  load({
      0xC2, 0x08, 0x00,  // ret 8
  });
  const GuestFault error = fault({7});
  EXPECT_EQ(error.kind(), FaultKind::kUnbalancedStack);
  EXPECT_THAT(error.what(), HasSubstr("the callee popped 8 bytes of arguments, expected 4"));
}

TEST_F(EmulatorTest, ClobberedCalleeSavedRegisterIsSeenAgainstItsCanary) {
  load({
      0xBB, 0x78, 0x56, 0x34, 0x12,  // mov ebx, 0x12345678
      0xC2, 0x04, 0x00,              // ret 4
  });
  const std::uint32_t argument[] = {0};
  emulator.call(kCode, argument, "probe");
  const CallAudit& audit = emulator.last_call();
  EXPECT_NE(audit.callee_saved_before[0], 0x12345678u);
  EXPECT_EQ(audit.callee_saved_after[0], 0x12345678u);
  for (int i = 1; i < 4; ++i) {
    SCOPED_TRACE(CallAudit::kRegisterNames[i]);
    EXPECT_EQ(audit.callee_saved_after[i], audit.callee_saved_before[i]);
  }
}

TEST_F(EmulatorTest, OneValueLeftOnTheX87StackIsTheResult) {
  load({
      0xD9, 0xE8,  // fld1
      0xC3,        // ret
  });
  const CallResult result = emulator.call(kCode, {}, "probe");
  EXPECT_TRUE(result.has_st0);
  EXPECT_EQ(result.st0, 1.0);
  EXPECT_EQ(emulator.last_call().x87_depth, 1);
}

TEST_F(EmulatorTest, X87StackLeftDeeperIsCountedAndTheNextCallStartsEmpty) {
  load({
      0xD9, 0xE8,  // fld1
      0xD9, 0xEE,  // fldz
      0xD9, 0xE8,  // fld1
      0xC3,        // ret
  });
  const CallResult result = emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.last_call().x87_depth, 3);
  EXPECT_TRUE(result.has_st0);
  EXPECT_EQ(result.st0, 1.0);

  // Elsewhere on the page: Unicorn keeps the code it has translated, however the host rewrites it.
  emulator.write<std::uint8_t>(kCode + 0x100, 0xC3);  // ret
  emulator.call(kCode + 0x100, {}, "probe");
  EXPECT_EQ(emulator.last_call().x87_depth, 0);
}

TEST_F(EmulatorTest, ChangedFpuControlWordAndMxcsrAreSeen) {
  emulator.set_machine(Machine::named("pentium3", "98se"));  // ldmxcsr is SSE
  emulator.write<std::uint16_t>(kData, 0x037F);      // 64-bit x87 precision
  emulator.write<std::uint32_t>(kData + 4, 0x9F80);  // flush to zero
  load({
      0xD9, 0x2D, 0x00, 0x20, 0x00, 0x10,        // fldcw [0x10002000]
      0x0F, 0xAE, 0x15, 0x04, 0x20, 0x00, 0x10,  // ldmxcsr [0x10002004]
      0xC3,                                      // ret
  });
  emulator.call(kCode, {}, "probe");
  const CallAudit& audit = emulator.last_call();
  EXPECT_EQ(audit.fpcw_before, 0x027F);
  EXPECT_EQ(audit.fpcw_after, 0x037F);
  EXPECT_EQ(audit.mxcsr_before, 0x1F80u);
  EXPECT_EQ(audit.mxcsr_after, 0x9F80u);
}

TEST_F(EmulatorTest, TheCallerChoosesTheControlWordsItCallsWith) {
  emulator.set_caller_fpu(0x007F, 0x7F80);  // single precision; MXCSR rounding toward zero
  load({
      0xD9, 0x3D, 0x00, 0x20, 0x00, 0x10,  // fnstcw [0x10002000]
      0xC3,                                // ret
  });
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.read<std::uint16_t>(kData), 0x007F);
  EXPECT_EQ(emulator.last_call().fpcw_before, 0x007F);
  EXPECT_EQ(emulator.last_call().fpcw_after, 0x007F);
  EXPECT_EQ(emulator.last_call().mxcsr_before, 0x7F80u);
}

TEST_F(EmulatorTest, AResultBeyondADoubleIsSeen) {
  load({
      0xD9, 0xE8,  // fld1
      0xD9, 0xEB,  // fldpi: 64 bits of pi under the extended precision set below
      0xDE, 0xC1,  // faddp: 1 + pi, rounded to 64 bits
      0xC2, 0x04, 0x00,  // ret 4
  });
  const std::uint32_t arguments[] = {0};
  emulator.set_caller_fpu(0x037F, 0x1F80);
  emulator.call(kCode, arguments, "probe");
  EXPECT_FALSE(emulator.last_call().st0_exact);
  emulator.set_caller_fpu(0x027F, 0x1F80);
  emulator.call(kCode, arguments, "probe");
  EXPECT_TRUE(emulator.last_call().st0_exact);
}

TEST_F(EmulatorTest, AnInstructionBeyondTheMachineStopsTheCallBeforeItsBlockRuns) {
  load({
      0xC7, 0x05, 0x00, 0x20, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00,  // mov dword [0x10002000], 1
      0xF2, 0x0F, 0x10, 0xC1,                                      // movsd xmm0, xmm1
      0xC3,                                                        // ret
  });
  const GuestFault error = fault();
  EXPECT_EQ(error.kind(), FaultKind::kUnsupportedInstruction);
  EXPECT_EQ(error.address(), kCode + 10);
  EXPECT_EQ(error.plain(),
            "ran movsd, an SSE2 instruction, which needs a Pentium 4 or Athlon 64, and Windows 98 SE or later (the "
            "host runs as a Pentium under Windows 95),");
  EXPECT_EQ(emulator.read<std::uint32_t>(kData), 0u) << "the block ran";
  // Chosen knowingly, a machine that has SSE2 runs it.
  emulator.set_machine(Machine::named("pentium4", "98se"));
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.read<std::uint32_t>(kData), 1u);
  emulator.set_machine(Machine::period());
  EXPECT_EQ(fault().kind(), FaultKind::kUnsupportedInstruction) << "the verdict of another machine was kept";
}

// Code in writable memory may be rewritten by the module itself: the rewritten block is checked anew.
TEST_F(EmulatorTest, ABlockTheGuestRewritesIsCheckedAgain) {
  constexpr std::uint32_t kWritableCode = 0x10004000;
  emulator.map(kWritableCode, kPage, kRead | kWrite | kExec, "writable code");
  emulator.write(kWritableCode, std::vector<std::uint8_t>{
                                    0xC7, 0x05, 0x00, 0x41, 0x00, 0x10,  // mov dword [0x10004100],
                                    0xF2, 0x0F, 0x10, 0xC1,              //   the bytes of movsd xmm0, xmm1
                                    0xE9, 0xF1, 0x00, 0x00, 0x00,        // jmp 0x10004100
                                });
  emulator.write(kWritableCode + 0x100, std::vector<std::uint8_t>{0x90, 0x90, 0x90, 0x90, 0xC3});  // 4 nop; ret
  emulator.call(kWritableCode + 0x100, {}, "the block as it was");
  try {
    emulator.call(kWritableCode, {}, "the block rewritten");
    ADD_FAILURE() << "the rewritten block ran";
  } catch (const GuestFault& error) {
    EXPECT_EQ(error.kind(), FaultKind::kUnsupportedInstruction);
    EXPECT_EQ(error.address(), kWritableCode + 0x100);
  }
}

TEST_F(EmulatorTest, WriteIntoReadOnlyPageFaultsWithItsAddress) {
  load({
      0xA3, 0x10, 0x30, 0x00, 0x10,  // mov [0x10003010], eax
      0xC3,                          // ret
  });
  const GuestFault error = fault();
  EXPECT_EQ(error.kind(), FaultKind::kWriteProtected);
  EXPECT_EQ(error.address(), kReadOnly + 0x10);
  EXPECT_EQ(error.stopped_at(), kCode);
  EXPECT_THAT(error.what(), HasSubstr("write to read-only memory (4 bytes at 0x10003010)"));
  EXPECT_EQ(emulator.read<std::uint32_t>(kReadOnly + 0x10), 0u);
}

TEST_F(EmulatorTest, WriteIntoCodeFaults) {
  load({
      0xA3, 0x00, 0x18, 0x00, 0x10,  // mov [0x10001800], eax
      0xC3,                          // ret
  });
  const GuestFault error = fault();
  EXPECT_EQ(error.kind(), FaultKind::kWriteProtected);
  EXPECT_EQ(error.address(), kCode + 0x800);
}

TEST_F(EmulatorTest, JumpIntoUnmappedMemoryFaults) {
  load({
      0xB8, 0x00, 0x00, 0x00, 0x70,  // mov eax, 0x70000000
      0xFF, 0xE0,                    // jmp eax
  });
  const GuestFault error = fault();
  EXPECT_EQ(error.kind(), FaultKind::kUnmappedAccess);
  EXPECT_EQ(error.address(), 0x70000000u);
}

// One instruction (or a few) that must stop the call, what it stops as and what the message says.
struct Stopping {
  const char* name;
  std::vector<std::uint8_t> code;
  FaultKind kind;
  const char* says;
};

void PrintTo(const Stopping& c, std::ostream* os) { *os << c.name; }

// A user-mode process may run none of these; each would take the simulator down.
const Stopping kSystemInstructions[] = {
    {"cli", {0xFA}, FaultKind::kPrivileged, "privileged instruction 'cli' at 0x10001000"},
    {"sti", {0xFB}, FaultKind::kPrivileged, "'sti'"},
    {"hlt", {0xF4}, FaultKind::kPrivileged, "'hlt'"},
    {"in_immediate", {0xE4, 0x60}, FaultKind::kPrivileged, "'in al, 0x60' at 0x10001000"},
    {"out_immediate", {0xE6, 0x60}, FaultKind::kPrivileged, "'out 0x60, al'"},
    {"in_dx", {0xEC}, FaultKind::kPrivileged, "'in al, dx'"},
    {"out_dx", {0xEF}, FaultKind::kPrivileged, "'out dx, eax'"},
    {"insb", {0xBF, 0x00, 0x20, 0x00, 0x10, 0x6C}, FaultKind::kPrivileged, "'insb"},
    {"outsb", {0xBE, 0x00, 0x20, 0x00, 0x10, 0x6E}, FaultKind::kPrivileged, "'outsb"},
    {"lgdt", {0x0F, 0x01, 0x15, 0x00, 0x20, 0x00, 0x10}, FaultKind::kPrivileged, "'lgdt"},
    {"lidt", {0x0F, 0x01, 0x1D, 0x00, 0x20, 0x00, 0x10}, FaultKind::kPrivileged, "'lidt"},
    {"lldt", {0x0F, 0x00, 0xD0}, FaultKind::kPrivileged, "'lldt ax'"},
    {"ltr", {0x0F, 0x00, 0xD8}, FaultKind::kPrivileged, "'ltr ax'"},
    {"mov_to_cr0", {0x0F, 0x22, 0xC0}, FaultKind::kPrivileged, "'mov cr0, eax'"},
    {"mov_from_cr3", {0x0F, 0x20, 0xD8}, FaultKind::kPrivileged, "'mov eax, cr3'"},
    {"mov_to_dr7", {0x0F, 0x23, 0xF8}, FaultKind::kPrivileged, "'mov dr7, eax'"},
    {"wrmsr", {0x0F, 0x30}, FaultKind::kPrivileged, "'wrmsr'"},
    {"rdmsr", {0x0F, 0x32}, FaultKind::kPrivileged, "'rdmsr'"},
    {"invd", {0x0F, 0x08}, FaultKind::kPrivileged, "'invd'"},
    {"wbinvd", {0x0F, 0x09}, FaultKind::kPrivileged, "'wbinvd'"},
    {"invlpg", {0x0F, 0x01, 0x3D, 0x00, 0x20, 0x00, 0x10}, FaultKind::kPrivileged, "'invlpg"},
    {"clts", {0x0F, 0x06}, FaultKind::kPrivileged, "'clts'"},
    {"sysenter", {0x0F, 0x34}, FaultKind::kPrivileged, "'sysenter'"},
    {"sysexit", {0x0F, 0x35}, FaultKind::kPrivileged, "'sysexit'"},
    {"syscall", {0x0F, 0x05}, FaultKind::kPrivileged, "'syscall'"},
    // iretd to privilege level 0: the frame names the system's code segment (selector 0x18).
    {"iret_to_ring_0", {0x6A, 0x00, 0x6A, 0x18, 0x68, 0x00, 0x10, 0x00, 0x10, 0xCF}, FaultKind::kPrivileged,
     "'iretd'"},
    // The second and later ones in a row: the emulator must not take them for a double fault.
    {"cli_again", {0xFA}, FaultKind::kPrivileged, "'cli'"},
};

// Processor exceptions by their names, at the faulting instruction.
const Stopping kExceptions[] = {
    {"division_by_zero", {0x31, 0xC9, 0xF7, 0xF1}, FaultKind::kInterrupt,
     "processor exception 0 (divide error) at 0x10001002 ('div ecx')"},
    {"breakpoint", {0xCC}, FaultKind::kInterrupt, "processor exception 3 (breakpoint) raised by guest code before"},
    {"far_call", {0x9A, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00}, FaultKind::kInterrupt,
     "processor exception 13 (general-protection fault) at 0x10001000 ('lcall 0x18:0')"},
    {"segment_load", {0x66, 0xB8, 0x20, 0x00, 0x8E, 0xD8}, FaultKind::kInterrupt,
     "processor exception 13 (general-protection fault) at 0x10001004 ('mov ds, eax')"},
    {"invalid_opcode", {0x0F, 0x0B}, FaultKind::kOther, "processor exception 6 (invalid opcode) at 0x10001000 ('ud2')"},
    {"software_interrupt", {0xCD, 0x2E}, FaultKind::kInterrupt, "software interrupt 46"},
};

class StoppingTest : public EmulatorTest, public testing::WithParamInterface<Stopping> {};

TEST_P(StoppingTest, StopsTheCallAndNamesTheInstruction) {
  std::vector<std::uint8_t> code = GetParam().code;
  code.push_back(0xC3);  // ret, were it to go on
  load(code);
  // A processor that has every instruction of the table (sysenter and sysexit are newer than the
  // Pentium), so that what stops each is user mode, not the machine.
  emulator.set_machine(Machine::named("any", "10"));
  // Every case after another fault: each call starts from a clean processor.
  emulator.write<std::uint8_t>(kCode + 0x800, 0xFA);  // cli
  EXPECT_THROW(emulator.call(kCode + 0x800, {}, "probe"), GuestFault);
  const GuestFault error = fault();
  EXPECT_EQ(error.kind(), GetParam().kind);
  EXPECT_THAT(error.what(), HasSubstr(GetParam().says));
}

INSTANTIATE_TEST_SUITE_P(SystemInstructions, StoppingTest, testing::ValuesIn(kSystemInstructions),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Exceptions, StoppingTest, testing::ValuesIn(kExceptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatorTest, StackPointerMovedOutOfTheStackIsSaidSo) {
  load({
      0x59,                          // pop ecx (the return address)
      0xBC, 0x2C, 0x30, 0x00, 0x10,  // mov esp, 0x1000302c
      0xFF, 0xE1,                    // jmp ecx
  });
  const GuestFault error = fault();
  EXPECT_EQ(error.kind(), FaultKind::kUnbalancedStack);
  EXPECT_EQ(error.address(), 0x1000302Cu);
  EXPECT_THAT(error.what(), HasSubstr("moved the stack pointer outside the stack, to 0x1000302c"));
  EXPECT_THAT(error.what(), testing::Not(HasSubstr("popped")));
}

TEST_F(EmulatorTest, DirectionFlagLeftSetIsSeenAndClearedForTheNextCall) {
  load({
      0xFD,  // std
      0xC3,  // ret
  });
  emulator.call(kCode, {}, "probe");
  EXPECT_TRUE(emulator.last_call().direction_flag);
  emulator.write<std::uint8_t>(kCode + 0x100, 0xC3);  // ret
  emulator.call(kCode + 0x100, {}, "probe");
  EXPECT_FALSE(emulator.last_call().direction_flag);
}

TEST_F(EmulatorTest, WriteAboveItsArgumentsIntoTheCallersStackIsSeen) {
  load({
      0x89, 0x44, 0x24, 0x04,  // mov [esp+4], eax (its own argument)
      0x89, 0x44, 0x24, 0x0C,  // mov [esp+12], eax (above it)
      0xC2, 0x04, 0x00,        // ret 4
  });
  const std::uint32_t argument[] = {0};
  emulator.call(kCode, argument, "probe");
  ASSERT_TRUE(emulator.last_call().caller_stack_write.has_value());
  EXPECT_EQ(emulator.last_call().caller_stack_write->size, 4u);
  emulator.write<std::uint8_t>(kCode + 0x100, 0x89);  // mov [esp+4], eax; ret 4
  emulator.write<std::uint32_t>(kCode + 0x101, 0xC2042444);
  emulator.write<std::uint16_t>(kCode + 0x105, 0x0004);
  emulator.call(kCode + 0x100, argument, "probe");
  EXPECT_FALSE(emulator.last_call().caller_stack_write.has_value());
}

TEST_F(EmulatorTest, HostServiceCallsBeyondTheBudgetEndTheCall) {
  const int one_argument[] = {1};
  int served = 0;
  emulator.install_traps(0x00010000, one_argument, [&](std::uint32_t) { ++served; });
  // Calls the service at 0x10000 with one argument until ECX runs out.
  load({
      0x8B, 0x0D, 0x00, 0x20, 0x00, 0x10,  // mov ecx, [0x10002000] (the count)
      0x51,                                // loop: push ecx
      0x6A, 0x00,                          //   push 0
      0xB8, 0x00, 0x00, 0x01, 0x00,        //   mov eax, 0x10000
      0xFF, 0xD0,                          //   call eax
      0x59,                                //   pop ecx
      0xE2, 0xF3,                          //   loop loop
      0xC3,                                // ret
  });
  emulator.write<std::uint32_t>(kData, budget::kServiceCalls);
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(served, static_cast<int>(budget::kServiceCalls));
  emulator.write<std::uint32_t>(kData, budget::kServiceCalls + 1);
  const GuestFault error = fault();
  EXPECT_EQ(error.kind(), FaultKind::kTooManyServiceCalls);
  EXPECT_THAT(error.what(), HasSubstr("made more than 1000 host-service calls in one call"));
}

// The bytes of a function that counts three instructions and writes once into the data page.
const std::vector<std::uint8_t> kThreeInstructions = {
    0xB8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 1
    0xA3, 0x00, 0x20, 0x00, 0x10,  // mov [0x10002000], eax
    0xC3,                          // ret
};

TEST_F(EmulatorTest, CountsTheInstructionsOfEachCall) {
  load(kThreeInstructions);
  emulator.count_instructions(kCode, kCode + kPage);
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.instructions(), 3u);
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.instructions(), 3u);
}

TEST_F(EmulatorTest, CountingTwiceCountsOnce) {
  load(kThreeInstructions);
  emulator.count_instructions(kCode, kCode + kPage);
  emulator.count_instructions(kCode, kCode + kPage);
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.instructions(), 3u);
}

TEST_F(EmulatorTest, CounterMovesToItsNewRangeAndStops) {
  load(kThreeInstructions);
  emulator.count_instructions(kCode, kCode + 5);  // the first instruction only
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.instructions(), 1u);
  emulator.count_instructions(kCode + 5, kCode + kPage);
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.instructions(), 2u);
  emulator.stop_counting();
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.instructions(), 0u);
}

TEST_F(EmulatorTest, WatchingTwiceRecordsEachWriteOnce) {
  load(kThreeInstructions);
  emulator.watch_writes(kData, kData + kPage);
  emulator.watch_writes(kData, kData + kPage);
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.writes(), (std::vector<GuestWrite>{{kData, 4}}));
  emulator.stop_watching_writes();
  emulator.call(kCode, {}, "probe");
  EXPECT_TRUE(emulator.writes().empty());
}

TEST_F(EmulatorTest, HostWritesAreNotRecorded) {
  load({
      0xC3,  // ret
  });
  emulator.watch_writes(kData, kData + kPage);
  emulator.call(kCode, {}, "probe");
  emulator.write<std::uint32_t>(kData, 5);
  EXPECT_TRUE(emulator.writes().empty());
}

}  // namespace
}  // namespace bench
