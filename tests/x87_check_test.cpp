// The emulator's x87 where Unicorn's is not a Pentium's: stack overflow and underflow, exceptions
// the control word unmasks, MXCSR's flush-to-zero kept from x87 results, and signalling NaNs. Each
// case is a small guest function written as bytes (its disassembly beside it), called as the host
// calls a module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulator.h"
#include "emulator_support.h"

namespace bench {
namespace GAUGE_UNITY_ID {

using testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kCode = 0x10001000;
constexpr std::uint32_t kData = 0x10002000;
constexpr std::uint32_t kPage = 0x1000;

// Data slots, eight bytes apart.
constexpr std::uint32_t slot(int n) { return kData + 8 * static_cast<std::uint32_t>(n); }
enum Slot { kControl, kHuge, kTiny, kSmall, kOut, kSignalling, kDenormal, kFloatDenormal, kBit30, kMxcsr, kOut2 };

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes repeat(const Bytes& b, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out = out + b;
  return out;
}
// An instruction whose last operand is the absolute address of data slot `n`.
Bytes at(Bytes opcode, int n) {
  const std::uint32_t address = slot(n);
  for (int i = 0; i < 4; ++i) opcode.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  return opcode;
}

const Bytes kFld1 = {0xD9, 0xE8};
const Bytes kFldz = {0xD9, 0xEE};
const Bytes kRet = {0xC3};
const Bytes kNextBlock = {0xEB, 0x00};  // jmp to the next instruction: a block ends
const Bytes kFdivp = {0xDE, 0xF9};      // fdivp st(1), st(0)
Bytes fldcw() { return at({0xD9, 0x2D}, kControl); }

// An emulator with a code page and a data page holding the values the cases load.
class X87Test : public testing::Test {
 protected:
  void SetUp() override {
    emulator.map(kCode, kPage, kRead | kExec, "code");
    emulator.map(kData, kPage, kRead | kWrite, "data");
    emulator.write(slot(kHuge), 1e300);
    emulator.write(slot(kTiny), 1e-300);
    emulator.write(slot(kSmall), 1e-10);
    emulator.write<std::uint64_t>(slot(kSignalling), 0x7FF0000000000001);
    emulator.write<std::uint64_t>(slot(kDenormal), 1);
    emulator.write(slot(kFloatDenormal), std::ldexp(1.0, -140));  // a float only as a denormal
    emulator.write(slot(kBit30), std::ldexp(1.0, -30));
  }
  // Code for a call at `at`; Unicorn keeps what it has translated, so other code goes elsewhere.
  void load(const Bytes& code, std::uint32_t at = kCode) { emulator.write(at, code); }
  // The fault the call throws; fails the test when it returns.
  GuestFault fault(std::uint32_t at = kCode) { return testing_support::fault_of(emulator, at); }

  Emulator emulator;
};

// ---- Stack overflow and underflow ----

struct StackCase {
  const char* name;
  Bytes code;      // ends with ret
  int fault_at;    // offset of the faulting instruction; -1 where none
  const char* says;
};
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class X87Stack : public X87Test, public testing::WithParamInterface<StackCase> {};

TEST_P(X87Stack, FaultsExactlyWhereAPentiumWould) {
  const StackCase& c = GetParam();
  load(c.code);
  if (c.fault_at < 0) {
    EXPECT_NO_THROW(emulator.call(kCode, {}, "probe"));
    return;
  }
  const GuestFault error = fault();
  EXPECT_EQ(error.kind(), FaultKind::kX87StackFault) << error.what();
  EXPECT_EQ(error.address(), kCode + static_cast<std::uint32_t>(c.fault_at)) << error.what();
  EXPECT_THAT(error.what(), HasSubstr(c.says));
  EXPECT_THAT(error.plain(), HasSubstr("the indefinite NaN"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X87Stack,
    testing::Values(
        StackCase{"ninth_push_overflows", repeat(kFld1, 9) + kRet, 16, "pushes onto a full x87 register stack"},
        // The second block starts from the tags and TOP the first left.
        StackCase{"push_in_a_later_block", repeat(kFld1, 7) + kNextBlock + kFld1 + kFld1 + kRet, 18,
                  "x87 stack overflow: 'fld1' at 0x10001012"},
        StackCase{"store_from_the_empty_stack", at({0xDD, 0x1D}, kOut) + kRet, 0,
                  "reads ST(0), an empty x87 register"},
        StackCase{"operand_beyond_the_values", kFld1 + Bytes{0xD8, 0xC3} + kRet, 2, "'fadd st(3)'"},
        StackCase{"read_after_a_pop", kFld1 + Bytes{0xDD, 0xD8, 0xD9, 0xE0} + kRet, 4, "'fchs' at 0x10001004"},
        StackCase{"exchange_with_an_empty_register", kFld1 + Bytes{0xD9, 0xC9} + kRet, 2, "reads ST(1)"},
        StackCase{"test_after_compare_and_pop_twice", kFld1 + kFld1 + Bytes{0xDE, 0xD9, 0xD9, 0xE4} + kRet, 6,
                  "'ftst'"},
        StackCase{"second_store_and_pop", kFld1 + at({0xDD, 0x1D}, kOut) + at({0xDD, 0x1D}, kOut) + kRet, 8,
                  "'fstp qword ptr [0x10002020]' at 0x10001008"},
        StackCase{"eight_pushes_fill_the_stack", repeat(kFld1, 8) + kRet, -1, ""},
        StackCase{"a_pop_makes_room", repeat(kFld1, 8) + Bytes{0xDD, 0xD8} + kFld1 + kRet, -1, ""},
        // ffree st(0); fincstp: the pop of old compilers.
        StackCase{"free_and_increment_make_room", repeat(kFld1, 8) + Bytes{0xDD, 0xC0, 0xD9, 0xF7} + kFld1 + kRet, -1,
                  ""},
        StackCase{"fninit_empties_the_stack", repeat(kFld1, 8) + Bytes{0xDB, 0xE3} + kFld1 + kRet, -1, ""},
        // fst st(1) fills the empty register below ST0, which fadd st(0), st(1) then reads.
        StackCase{"store_fills_a_register", kFld1 + Bytes{0xDD, 0xD1, 0xD8, 0xC1} + kRet, -1, ""},
        StackCase{"examining_an_empty_register", Bytes{0xD9, 0xE5} + kFld1 + kRet, -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Exceptions the control word unmasks ----

struct ExceptionCase {
  const char* name;
  std::uint16_t control;  // the control word the code runs under
  bool loads_control;     // the code loads it (fldcw, in the same block); else the caller holds it
  Bytes code;             // ends with ret
  int fault_at;           // offset (after any fldcw) of the raising instruction; -1 where none
  const char* exception;
};
void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << c.name; }

class X87Exceptions : public X87Test, public testing::WithParamInterface<ExceptionCase> {};

TEST_P(X87Exceptions, AreRaisedAsOnAPentium) {
  const ExceptionCase& c = GetParam();
  emulator.write(slot(kControl), c.control);
  const Bytes prefix = c.loads_control ? fldcw() : Bytes{};
  if (!c.loads_control) emulator.set_caller_fpu(c.control, 0x1F80);
  load(prefix + c.code);
  if (c.fault_at < 0) {
    EXPECT_NO_THROW(emulator.call(kCode, {}, "probe"));
    return;
  }
  const GuestFault error = fault();
  EXPECT_EQ(error.kind(), FaultKind::kX87Exception) << error.what();
  EXPECT_EQ(error.address(), kCode + prefix.size() + static_cast<std::uint32_t>(c.fault_at)) << error.what();
  EXPECT_THAT(error.what(), HasSubstr(std::string("unmasked x87 exception (") + c.exception + ")"));
  EXPECT_THAT(error.plain(), HasSubstr("processor exception 16"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X87Exceptions,
    testing::Values(
        ExceptionCase{"zero_divide_unmasked", 0x027B, false, kFld1 + kFldz + kFdivp + kRet, 4, "zero divide"},
        ExceptionCase{"zero_divide_unmasked_by_fldcw", 0x027B, true, kFld1 + kFldz + kFdivp + kRet, 4, "zero divide"},
        ExceptionCase{"zero_divide_in_the_block_after_fldcw", 0x027B, true,
                      kNextBlock + kFld1 + kFldz + kFdivp + kRet, 6, "zero divide"},
        ExceptionCase{"zero_divide_masked", 0x027F, true, kFld1 + kFldz + kFdivp + kRet, -1, ""},
        ExceptionCase{"zero_by_zero", 0x027E, false, kFldz + kFldz + kFdivp + kRet, 4, "invalid operation"},
        // 1 + 2^-30 is exact in 53 bits, not in 24: the guest's precision control holds on the host.
        ExceptionCase{"inexact_in_single_precision", 0x005F, false, kFld1 + at({0xDC, 0x05}, kBit30) + kRet, 2,
                      "precision"},
        ExceptionCase{"exact_in_double_precision", 0x025F, false, kFld1 + at({0xDC, 0x05}, kBit30) + kRet, -1, ""},
        ExceptionCase{"overflow_on_a_float_store", 0x0277, false,
                      at({0xDD, 0x05}, kHuge) + at({0xD9, 0x1D}, kOut) + kFld1 + kRet, 6, "overflow"},
        // Unmasked, underflow is raised on a tiny result even where it is exact.
        ExceptionCase{"exact_tiny_store_unmasked", 0x026F, false,
                      at({0xDD, 0x05}, kFloatDenormal) + at({0xD9, 0x1D}, kOut) + kFld1 + kRet, 6, "underflow"},
        ExceptionCase{"denormal_load", 0x027D, false, at({0xDD, 0x05}, kDenormal) + kRet, 0, "denormal operand"},
        ExceptionCase{"signalling_nan_load", 0x027E, false, at({0xDD, 0x05}, kSignalling) + kRet, 0,
                      "invalid operation"},
        ExceptionCase{"all_unmasked_nothing_raised", 0x0240, false, kFld1 + kFld1 + Bytes{0xDE, 0xC1} + kRet, -1,
                      ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(X87Test, AnUnmaskedCallFaultsAgainAfterAMaskedOneAndAReset) {
  const Bytes code = fldcw() + kFld1 + kFldz + kFdivp + kRet;
  for (const char* round : {"first", "after a masked call", "after a reset"}) {
    SCOPED_TRACE(round);
    if (std::string(round) == "after a reset") {
      emulator.reset();
      SetUp();
    }
    emulator.write(slot(kControl), std::uint16_t{0x027B});
    load(code);
    EXPECT_EQ(fault().address(), kCode + 10);
    emulator.write(slot(kControl), std::uint16_t{0x027F});
    const CallResult result = emulator.call(kCode, {}, "probe");
    EXPECT_TRUE(std::isinf(result.st0));
  }
}

// ---- MXCSR's flush-to-zero ----

// fld qword [1e-300]; fmul qword [1e-10]; fstp qword [out]: a result below the doubles' normal range.
const Bytes kTinyProduct = at({0xDD, 0x05}, kTiny) + at({0xDC, 0x0D}, kSmall) + at({0xDD, 0x1D}, kOut);

TEST_F(X87Test, TheCallersFlushToZeroNeverReachesX87Results) {
  load(kTinyProduct + kRet);
  emulator.call(kCode, {}, "probe");
  const double exact = emulator.read<double>(slot(kOut));
  ASSERT_GT(exact, 0.0);
  for (const char* machine : {"pentium", "pentium3"}) {
    SCOPED_TRACE(machine);
    emulator.set_machine(Machine::named(machine, "98se"));
    emulator.set_caller_fpu(0x027F, 0x9F80);
    emulator.write(slot(kOut), -1.0);
    emulator.call(kCode, {}, "probe");
    EXPECT_EQ(emulator.read<double>(slot(kOut)), exact);
    EXPECT_EQ(emulator.last_call().mxcsr_after, 0x9F80u);
  }
}

TEST_F(X87Test, AModulesOwnFlushToZeroReachesItsSseCodeButNotItsX87Results) {
  emulator.set_machine(Machine::named("pentium3", "98se"));
  load(kTinyProduct + kRet);
  emulator.call(kCode, {}, "probe");
  const double exact = emulator.read<double>(slot(kOut));
  emulator.write(slot(kMxcsr), std::uint32_t{0x9F80});
  // ldmxcsr; the product; stmxcsr into out2, each in a block of its own.
  load(at({0x0F, 0xAE, 0x15}, kMxcsr) + kNextBlock + kTinyProduct + kNextBlock + at({0x0F, 0xAE, 0x1D}, kOut2) +
           kRet,
       kCode + 0x100);
  emulator.write(slot(kOut), -1.0);
  emulator.call(kCode + 0x100, {}, "probe");
  EXPECT_EQ(emulator.read<double>(slot(kOut)), exact);
  EXPECT_EQ(emulator.read<std::uint32_t>(slot(kOut2)), 0x9F80u);
  EXPECT_EQ(emulator.last_call().mxcsr_after, 0x9F80u);
}

TEST_F(X87Test, AModuleThatClearsTheCallersFlushToZeroHasItCleared) {
  emulator.set_machine(Machine::named("pentium3", "98se"));
  emulator.set_caller_fpu(0x027F, 0x9F80);
  emulator.write(slot(kMxcsr), std::uint32_t{0x1F80});
  // The product (the caller's FZ hidden from it), then ldmxcsr without FZ, in blocks of their own.
  load(kTinyProduct + kNextBlock + at({0x0F, 0xAE, 0x15}, kMxcsr) + kNextBlock + kRet);
  emulator.call(kCode, {}, "probe");
  EXPECT_EQ(emulator.last_call().mxcsr_before, 0x9F80u);
  EXPECT_EQ(emulator.last_call().mxcsr_after, 0x1F80u);
}

TEST_F(X87Test, X87ArithmeticBesideSseCodeUnderFlushToZeroStopsTheCall) {
  emulator.set_machine(Machine::named("pentium3", "98se"));
  emulator.write(slot(kMxcsr), std::uint32_t{0x9F80});
  const Bytes mix = Bytes{0x0F, 0x59, 0xC0} + kFld1 + Bytes{0xD8, 0xC8} + kRet;  // mulps; fld1; fmul st(0), st(0)
  struct Case {
    const char* name;
    std::uint32_t caller_mxcsr;
    Bytes code;
    std::uint32_t start;
    std::uint32_t fault_at;
  };
  for (const Case& c : {Case{"the caller's", 0x9F80, mix, kCode, 5},
                        Case{"loaded in the block", 0x1F80, at({0x0F, 0xAE, 0x15}, kMxcsr) + mix, kCode + 0x100, 12}}) {
    SCOPED_TRACE(c.name);
    emulator.set_caller_fpu(0x027F, c.caller_mxcsr);
    load(c.code, c.start);
    const GuestFault error = fault(c.start);
    EXPECT_EQ(error.kind(), FaultKind::kX87Unmodelled) << error.what();
    EXPECT_EQ(error.address(), c.start + c.fault_at);
    EXPECT_THAT(error.what(), HasSubstr("'fmul st(0)'"));
  }
}

// ---- Signalling NaNs ----

TEST_F(X87Test, ASignallingNanReachesTheHostQuietAsOnAPentium) {
  load(at({0xDD, 0x05}, kSignalling) + kRet);
  const CallResult result = emulator.call(kCode, {}, "probe");
  ASSERT_TRUE(result.has_st0);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &result.st0, sizeof bits);
  EXPECT_EQ(bits, 0x7FF8000000000001u);  // the quiet bit set, the payload kept
}

}  // namespace GAUGE_UNITY_ID
}  // namespace bench
