// What a module cannot do to the bench: encodings that would abort the emulator's translator are
// refused as the invalid opcodes they are, and a failure of the emulator itself ends only a process
// of the bench's own, so that every command finishes and reports it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "emulator.h"
#include "isolation.h"
#include "module_files.h"

namespace bench {
namespace GAUGE_UNITY_ID {

using testing::HasSubstr;
using testing::Not;

constexpr std::uint32_t kCode = 0x10001000;
constexpr std::uint32_t kWritableCode = 0x10002000;
constexpr std::uint32_t kPage = 0x1000;

struct EncodingCase {
  const char* name;
  std::vector<std::uint8_t> instruction;  // prefixes and all
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class RefusedEncoding : public testing::TestWithParam<EncodingCase> {};

// The instruction stops the call before the emulator translates it, at its first prefix, as the
// invalid-opcode fault a Pentium raises for it.
TEST_P(RefusedEncoding, StopsTheCallAsAnInvalidOpcodeAtItsFirstByte) {
  const EncodingCase& c = GetParam();
  Emulator emulator;
  emulator.map(kCode, kPage, kRead | kExec, "code");
  std::vector<std::uint8_t> code = {0x90, 0x90};  // nop; nop
  code.insert(code.end(), c.instruction.begin(), c.instruction.end());
  code.push_back(0xC3);
  emulator.write(kCode, code);
  try {
    emulator.call(kCode, {}, "probe");
    ADD_FAILURE() << "the call returned";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::kOther);
    EXPECT_EQ(fault.stopped_at(), kCode + 2);
    EXPECT_THAT(fault.what(), HasSubstr("processor exception 6 (invalid opcode) at 0x10001002"));
    EXPECT_THAT(fault.plain(), HasSubstr("ran an invalid instruction"));
  }
}

// Each aborts Unicorn's translator when it reaches it.
INSTANTIATE_TEST_SUITE_P(
    EmulatorKillers, RefusedEncoding,
    testing::Values(EncodingCase{"call_far_ecx", {0xFF, 0xD9}}, EncodingCase{"call_far_eax", {0xFF, 0xD8}},
                    EncodingCase{"call_far_edi", {0xFF, 0xDF}}, EncodingCase{"jmp_far_ecx", {0xFF, 0xE9}},
                    EncodingCase{"jmp_far_eax", {0xFF, 0xE8}}, EncodingCase{"jmp_far_edi", {0xFF, 0xEF}},
                    EncodingCase{"operand_size_call", {0x66, 0xFF, 0xD9}},
                    EncodingCase{"repne_call", {0xF2, 0xFF, 0xD9}}, EncodingCase{"rep_jmp", {0xF3, 0xFF, 0xE9}},
                    EncodingCase{"segment_jmp", {0x2E, 0xFF, 0xE9}},
                    EncodingCase{"two_prefixes_jmp", {0x66, 0xF3, 0xFF, 0xE9}},
                    EncodingCase{"lock_cmp_memory_register", {0xF0, 0x38, 0x00}},
                    EncodingCase{"lock_cmp_memory_immediate", {0xF0, 0x80, 0x38, 0x01}},
                    EncodingCase{"lock_cmpsb", {0xF0, 0xA6}},
                    EncodingCase{"lock_bt_register", {0xF0, 0x0F, 0xA3, 0xC0}},
                    EncodingCase{"lock_btc_register_immediate", {0xF0, 0x0F, 0xBA, 0xF8, 0x01}},
                    EncodingCase{"lock_cmpsd_after_rep", {0xF3, 0xF0, 0xA7}},
                    EncodingCase{"operand_size_then_lock_cmp", {0x66, 0xF0, 0x39, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// A LOCK on a read-modify-write of memory runs.
TEST(LockedWrite, RunsAsOnAPentium) {
  Emulator emulator;
  emulator.map(kCode, kPage, kRead | kExec, "code");
  emulator.map(kWritableCode, kPage, kRead | kWrite, "data");
  emulator.write(kCode, std::vector<std::uint8_t>{
                            0xB8, 0x00, 0x20, 0x00, 0x10,  // mov eax, 0x10002000
                            0xF0, 0x01, 0x00,              // lock add [eax], eax
                            0xF0, 0xFF, 0x00,              // lock inc dword [eax]
                            0x8B, 0x00,                    // mov eax, [eax]
                            0xC3,                          // ret
                        });
  EXPECT_EQ(emulator.call(kCode, {}, "probe").eax, 0x10002001u);
}

// The same bytes inside another instruction are data: nothing stops there.
TEST(RefusedEncodingInside, AnImmediateOperandRunsOn) {
  Emulator emulator;
  emulator.map(kCode, kPage, kRead | kExec, "code");
  emulator.write(kCode, std::vector<std::uint8_t>{
                            0xB8, 0x66, 0xFF, 0xD9, 0x00,  // mov eax, 0x00D9FF66
                            0xC3,                          // ret
                        });
  EXPECT_EQ(emulator.call(kCode, {}, "probe").eax, 0x00D9FF66u);
}

// Code the host writes over after it ran is refused too: its old translation is not run.
TEST(RefusedEncodingInside, CodeRewrittenByTheHostIsCheckedAgain) {
  Emulator emulator;
  emulator.map(kCode, kPage, kRead | kExec, "code");
  emulator.write(kCode, std::vector<std::uint8_t>{0x90, 0x90, 0xC3});  // nop; nop; ret
  emulator.call(kCode, {}, "probe");
  emulator.write(kCode + 1, std::vector<std::uint8_t>{0xFF, 0xD9});
  try {
    emulator.call(kCode, {}, "probe");
    ADD_FAILURE() << "the call returned";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.stopped_at(), kCode + 1);
  }
  // And written back: the call runs through again.
  emulator.write(kCode + 1, std::vector<std::uint8_t>{0x90, 0xC3});
  EXPECT_NO_THROW(emulator.call(kCode, {}, "probe"));
}

// Guest code that writes a far call through a register into writable code and calls it: the
// emulator aborts on it, since nothing in the image showed it beforehand.
class FatalGuestCode : public testing::Test {
 protected:
  void SetUp() override {
    emulator.map(kCode, kPage, kRead | kExec, "code");
    emulator.map(kWritableCode, kPage, kRead | kWrite | kExec, "writable code");
    emulator.write(kCode, std::vector<std::uint8_t>{
                              0x66, 0xC7, 0x05, 0x10, 0x20, 0x00, 0x10, 0xFF, 0xD9,  // mov word [0x10002010], 0xD9FF
                              0xB8, 0x10, 0x20, 0x00, 0x10,                          // mov eax, 0x10002010
                              0xFF, 0xD0,                                            // call eax
                              0xC3,                                                  // ret
                          });
    emulator.write(kCode + 0x40, std::vector<std::uint8_t>{0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3});  // mov eax, 7; ret
  }

  Emulator emulator;
};

TEST_F(FatalGuestCode, RehearsedCallFailsInsteadOfEndingTheProcess) {
  const std::vector<bench::EmulatorFailure> found =
      rehearse([this] { emulator.call(kCode, {}, "smashing callback"); });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].signal, SIGABRT);
  EXPECT_EQ(found[0].function, kCode);
  EXPECT_EQ(found[0].call, "smashing callback");
  EXPECT_EQ(found[0].address, kWritableCode + 0x10);
  try {
    emulator.call(kCode, {}, "smashing callback");
    ADD_FAILURE() << "the call returned";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::kEmulatorFailed);
    EXPECT_EQ(fault.address(), kWritableCode + 0x10);
    EXPECT_THAT(fault.what(), HasSubstr("smashing callback: the emulator itself failed (SIGABRT) on the guest code at "
                                        "0x10002010"));
  }
  // The same function is not run again; another still runs on the engine.
  try {
    emulator.call(kCode, {}, "again");
    ADD_FAILURE() << "the call returned";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::kEmulatorFailed);
    EXPECT_THAT(fault.what(), HasSubstr("not run again"));
  }
  EXPECT_EQ(emulator.call(kCode + 0x40, {}, "other").eax, 7u);
}

TEST_F(FatalGuestCode, RunIsolatedReturnsWhatTheWorkSawOnItsLastRun) {
  const int code = run_isolated([this] {
    try {
      emulator.call(kCode, {}, "smashing callback");
    } catch (const GuestFault& fault) {
      return fault.kind() == FaultKind::kEmulatorFailed && fault.address() == kWritableCode + 0x10 ? 42 : 3;
    }
    return 4;
  });
  EXPECT_EQ(code, 42);
}

TEST(RunIsolated, GivesTheExitCodeOfTheWork) {
  EXPECT_EQ(run_isolated([] { return 7; }), 7);
}

// The bench's own failure is not taken for the module's: it is reported as the bench's.
TEST(RunIsolated, AFailureOutsideAnyCallIsTheBenchsOwn) {
  EXPECT_EQ(run_isolated([]() -> int { std::abort(); }), 2);
}

// A child ended from outside (an interrupt, a termination) ends its maker the same way: it is not
// taken for a failure and run again.
TEST(RunIsolated, ASignalFromOutsideEndsTheCaller) {
  const pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    run_isolated([]() -> int {
      raise(SIGTERM);
      return 0;
    });
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Every command finishes on a module that kills the emulator, and reports it.
struct CommandCase {
  const char* name;
  std::vector<std::string> arguments;  // FIXTURE stands for the module's file
  int exit_code;
  const char* says;  // in standard output or error
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandOnAFatalModule : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandOnAFatalModule, FinishesAndReportsIt) {
  const CommandCase& c = GetParam();
  const std::filesystem::path scratch = testing_support::scratch_folder();
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) {
    if (argument == "FIXTURE") {
      arguments.push_back(testing_support::fixture_file("fixture_emulator_abort.dll").string());
    } else if (argument == "FOLDER") {
      // Preview draws each module at values its records name, where this one's code is sound: the
      // folder holds one whose first value callback runs an instruction that would abort the
      // emulator.
      std::filesystem::create_directory(scratch / "modules");
      std::filesystem::copy_file(testing_support::fixture_file("fixture_far_jump.dll"),
                                 scratch / "modules" / "fixture_far_jump.dll");
      std::filesystem::copy_file(testing_support::dist_file("tovel_orvik_fuel.dll"),
                                 scratch / "modules" / "tovel_orvik_fuel.dll");
      arguments.push_back((scratch / "modules").string());
    } else if (argument == "OUT") {
      arguments.push_back((scratch / "out").string());
    } else {
      arguments.push_back(argument);
    }
  }
  const testing_support::ProgramRun run = testing_support::run_gaugebench(arguments);
  std::filesystem::remove_all(scratch);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  EXPECT_THAT(run.out + run.err, HasSubstr(c.says));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("tcg fatal error")));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandOnAFatalModule,
    testing::Values(
        CommandCase{"validate",
                    {"validate", "FIXTURE"},
                    1,
                    "fail call.emulator-failed: value callback of element 1 (needle at 0x10003160), function "
                    "0x10001120: the emulator failed: the module made the emulator itself fail (SIGABRT) on the code "
                    "at 0x10004000 (.smc)"},
        CommandCase{"validate_json", {"validate", "--json", "FIXTURE"}, 1, "\"id\": \"call.emulator-failed\""},
        CommandCase{"render",
                    {"render", "FIXTURE", "--var", "7=2000", "-o", "OUT"},
                    2,
                    "value callback 0x10001120 of element 0x10003160: the module made the emulator itself fail "
                    "(SIGABRT) on the code at 0x10004000 (.smc)"},
        CommandCase{"click",
                    {"click", "FIXTURE", "1", "1"},
                    2,
                    "mouse handler 0x1000114a of area record 1: the module made the emulator itself fail (SIGABRT)"},
        CommandCase{"preview",
                    {"preview", "FOLDER", "-o", "OUT"},
                    1,
                    "previewed 1 of 2 module(s) (1 failed)"},
        CommandCase{"inspect", {"inspect", "FIXTURE"}, 0, "\"Faulty Gauge\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandOnARefusedEncoding, ValidateNamesTheInvalidInstruction) {
  const testing_support::ProgramRun run =
      testing_support::run_gaugebench({"validate", testing_support::fixture_file("fixture_far_jump.dll").string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_THAT(run.out, HasSubstr("fail call.fault: value callback of element 1"));
  EXPECT_THAT(run.out, HasSubstr("the module ran an invalid instruction ('66 FF E9', processor exception 6: invalid "
                                 "opcode) in the code that starts at 0x10001122 (.text)"));
}

}  // namespace GAUGE_UNITY_ID
}  // namespace bench
