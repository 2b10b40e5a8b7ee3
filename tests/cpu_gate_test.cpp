// The machine the emulator plays, as guest code meets it: what CPUID answers on each processor, which
// instructions each machine runs, and the gate that stops a call before it runs an encoding the
// machine does not run, each family of its table one the gate once stepped over while the emulator
// ran it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "cpu_model.h"
#include "emulator.h"
#include "guest_code.h"
#include "instruction_sets.h"

namespace bench {
namespace GAUGE_UNITY_ID {

using testing::HasSubstr;
using testing_support::le32;

constexpr std::uint32_t kCode = 0x10010000;
constexpr std::uint32_t kCodeSize = 0x10000;
constexpr std::uint32_t kData = 0x10030000;
constexpr std::uint32_t kDataSize = 0x1000;
constexpr std::uint32_t kSlot = 48;  // bytes of code each piece gets

std::string hex_bytes(const std::vector<std::uint8_t>& bytes, char separator) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    if (!out.empty()) out += separator;
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// An emulator with room for many small pieces of code, each at an address of its own (the emulator
// keeps the code it has translated), and a data page for what they write.
class CpuGate : public testing::Test {
 protected:
  void SetUp() override {
    emulator.map(kCode, kCodeSize, kRead | kExec, "code");
    emulator.map(kData, kDataSize, kRead | kWrite, "data");
  }

  // Places `code` at the next free slot; returns its address.
  std::uint32_t place(std::vector<std::uint8_t> code) {
    const std::uint32_t address = kCode + kSlot * placed_++;
    if (code.size() > kSlot || address + kSlot > kCode + kCodeSize) throw std::logic_error("no room for the piece");
    emulator.write(address, code);
    return address;
  }

  // The four registers CPUID leaves for `leaf`, run as guest code on `machine`.
  CpuidAnswer cpuid(const Machine& machine, std::uint32_t leaf) {
    emulator.set_machine(machine);
    std::vector<std::uint8_t> code = {0xB8};  // mov eax, leaf
    for (const std::uint8_t b : le32(leaf)) code.push_back(b);
    code.insert(code.end(), {0x31, 0xC9, 0x0F, 0xA2});                                           // xor ecx, ecx; cpuid
    const std::uint8_t stores[4][2] = {{0x89, 0x05}, {0x89, 0x1D}, {0x89, 0x0D}, {0x89, 0x15}};  // mov [d], reg
    for (std::uint32_t i = 0; i < 4; ++i) {
      code.insert(code.end(), std::begin(stores[i]), std::end(stores[i]));
      for (const std::uint8_t b : le32(kData + 4 * i)) code.push_back(b);
    }
    code.push_back(0xC3);  // ret
    emulator.call(place(code), {}, "cpuid");
    return {.eax = emulator.read<std::uint32_t>(kData),
            .ebx = emulator.read<std::uint32_t>(kData + 4),
            .ecx = emulator.read<std::uint32_t>(kData + 8),
            .edx = emulator.read<std::uint32_t>(kData + 12)};
  }

  Emulator emulator;
  std::uint32_t placed_ = 0;
};

std::string vendor_of(const CpuidAnswer& leaf0) {
  std::string vendor;
  for (const std::uint32_t word : {leaf0.ebx, leaf0.edx, leaf0.ecx}) {
    for (int i = 0; i < 4; ++i) vendor += static_cast<char>(word >> 8 * i);
  }
  return vendor;
}

// The family as software of the time read it: the extended family added for family 15.
unsigned family_of(std::uint32_t signature) {
  const unsigned family = signature >> 8 & 0xF;
  return family == 0xF ? family + (signature >> 20 & 0xFF) : family;
}

std::string_view extension_info_or_none(Extension extension) {
  return extension == Extension::kNone ? "-" : extension_info(extension).finding_id;
}

bool has(std::uint32_t word, unsigned bit) { return (word >> bit & 1) != 0; }

// What a program of the time learned from CPUID on each processor.
struct CpuidCase {
  const char* cpu;
  const char* vendor;
  unsigned family;
  bool cmov, mmx, sse, sse2, sse3;  // leaf 1
  bool extended_leaves;
  bool amd_3dnow, amd_mmx_extensions;  // leaf 0x80000001
};

void PrintTo(const CpuidCase& c, std::ostream* os) { *os << c.cpu; }

class CpuidAnswers : public CpuGate, public testing::WithParamInterface<CpuidCase> {};

TEST_P(CpuidAnswers, AreThoseOfTheProcessorPlayed) {
  const CpuidCase& c = GetParam();
  const Machine machine = Machine::named(c.cpu, "xp");
  const CpuidAnswer leaf0 = cpuid(machine, 0);
  const CpuidAnswer leaf1 = cpuid(machine, 1);
  EXPECT_EQ(vendor_of(leaf0), c.vendor);
  EXPECT_GE(leaf0.eax, 1u) << "leaf 1 must be there";
  EXPECT_EQ(family_of(leaf1.eax), c.family) << "signature " << leaf1.eax;
  EXPECT_TRUE(has(leaf1.edx, 0) && has(leaf1.edx, 4) && has(leaf1.edx, 8)) << "FPU, TSC, CX8 in " << leaf1.edx;
  EXPECT_EQ(has(leaf1.edx, 15), c.cmov) << "CMOV in " << leaf1.edx;
  EXPECT_EQ(has(leaf1.edx, 23), c.mmx) << "MMX in " << leaf1.edx;
  EXPECT_EQ(has(leaf1.edx, 25), c.sse) << "SSE in " << leaf1.edx;
  EXPECT_EQ(has(leaf1.edx, 26), c.sse2) << "SSE2 in " << leaf1.edx;
  EXPECT_EQ(has(leaf1.ecx, 0), c.sse3) << "SSE3 in " << leaf1.ecx;
  const CpuidAnswer top = cpuid(machine, 0x80000000);
  EXPECT_EQ(top.eax >= 0x80000001, c.extended_leaves) << "leaf 0x80000000 answered " << top.eax;
  const CpuidAnswer extended = cpuid(machine, 0x80000001);
  EXPECT_EQ(c.extended_leaves && has(extended.edx, 31), c.amd_3dnow) << "3DNow! in " << extended.edx;
  EXPECT_EQ(c.extended_leaves && has(extended.edx, 22), c.amd_mmx_extensions) << "MMX extensions in " << extended.edx;
}

INSTANTIATE_TEST_SUITE_P(
    Processors, CpuidAnswers,
    testing::Values(CpuidCase{"pentium", "GenuineIntel", 5, false, false, false, false, false, false, false, false},
                    CpuidCase{"pentium-mmx", "GenuineIntel", 5, false, true, false, false, false, false, false, false},
                    CpuidCase{"pentium-pro", "GenuineIntel", 6, true, false, false, false, false, false, false, false},
                    CpuidCase{"k6", "AuthenticAMD", 5, false, true, false, false, false, true, false, false},
                    CpuidCase{"k6-2", "AuthenticAMD", 5, false, true, false, false, false, true, true, false},
                    CpuidCase{"pentium2", "GenuineIntel", 6, true, true, false, false, false, false, false, false},
                    CpuidCase{"pentium3", "GenuineIntel", 6, true, true, true, false, false, false, false, false},
                    CpuidCase{"athlon", "AuthenticAMD", 6, true, true, false, false, false, true, true, true},
                    CpuidCase{"athlon-xp", "AuthenticAMD", 6, true, true, true, false, false, true, true, true},
                    CpuidCase{"pentium4", "GenuineIntel", 15, true, true, true, true, false, true, false, false},
                    CpuidCase{"athlon64", "AuthenticAMD", 15, true, true, true, true, false, true, true, true},
                    CpuidCase{"core2", "GenuineIntel", 6, true, true, true, true, true, true, false, false},
                    CpuidCase{"any", "GenuineIntel", 6, true, true, true, true, true, true, true, true}),
    [](const auto& info) {
      std::string name = info.param.cpu;
      for (char& ch : name) ch = ch == '-' ? '_' : ch;
      return name;
    });

// The flags CPUID gives and the instructions the gate lets run say the same of every processor.
TEST_F(CpuGate, CpuidFlagsAgreeWithWhatTheGateRuns) {
  for (const Processor& processor : processors()) {
    SCOPED_TRACE(std::string(processor.id));
    const Machine machine = Machine::named(processor.id, "10");
    const CpuidAnswer leaf1 = machine.cpuid(1);
    const CpuidAnswer extended = machine.cpuid(0x80000001);
    const bool extended_leaves = machine.cpuid(0x80000000).eax >= 0x80000001;
    EXPECT_EQ(has(leaf1.edx, 23), machine.runs(Extension::kMmx));
    EXPECT_EQ(has(leaf1.edx, 15), machine.runs(Extension::kP6));
    EXPECT_EQ(has(leaf1.edx, 25), machine.runs(Extension::kSse));
    EXPECT_EQ(has(leaf1.edx, 26), machine.runs(Extension::kSse2));
    EXPECT_EQ(has(leaf1.ecx, 0), machine.runs(Extension::kSse3));
    EXPECT_EQ(has(leaf1.ecx, 28), machine.runs(Extension::kAvx));
    EXPECT_EQ(extended_leaves && has(extended.edx, 31), machine.runs(Extension::k3dNow));
    EXPECT_EQ(has(leaf1.ecx, 27), machine.runs(Extension::kAvx)) << "OSXSAVE under Windows 10";
  }
}

TEST_F(CpuGate, APentiumAnswersItsOwnFeaturesExactly) {
  const CpuidAnswer leaf1 = cpuid(Machine::period(), 1);
  // FPU, VME, DE, PSE, TSC, MSR, MCE, CX8.
  EXPECT_EQ(leaf1.edx, 1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 5 | 1u << 7 | 1u << 8);
  EXPECT_EQ(leaf1.ecx, 0u);
  EXPECT_EQ(leaf1.eax >> 8 & 0xF, 5u);
}

// Beyond its last leaf an Intel processor answers its last basic leaf, an AMD one zeros; a Windows
// that does not save the AVX registers leaves OSXSAVE clear.
TEST_F(CpuGate, LeavesBeyondTheLastAndFlagsOfWindowsAnswerAsTheProcessorDoes) {
  const Machine pentium = Machine::period();
  const CpuidAnswer last_basic = cpuid(pentium, 1);
  EXPECT_EQ(cpuid(pentium, 7), last_basic);
  EXPECT_EQ(cpuid(pentium, 0x80000000), last_basic);
  const Machine k6_2 = Machine::named("k6-2", "98");
  EXPECT_EQ(cpuid(k6_2, 2), CpuidAnswer{});
  EXPECT_EQ(cpuid(k6_2, 0x80000006), CpuidAnswer{});
  EXPECT_FALSE(has(cpuid(Machine::named("any", "xp"), 1).ecx, 27));
  EXPECT_TRUE(has(cpuid(Machine::named("any", "10"), 1).ecx, 27));
  std::string brand;
  for (std::uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
    const CpuidAnswer part = cpuid(Machine::named("athlon", "98"), leaf);
    for (const std::uint32_t word : {part.eax, part.ebx, part.ecx, part.edx}) {
      for (int i = 0; i < 4 && (word >> 8 * i & 0xFF) != 0; ++i) brand += static_cast<char>(word >> 8 * i);
    }
  }
  EXPECT_EQ(brand, "AMD-K7(tm) Processor");
}

// One instruction, then ret, run on one machine.
struct MachineCase {
  const char* name;
  std::vector<std::uint8_t> code;
  const char* cpu;
  const char* windows;
  bool runs;
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

class EmulatorMachines : public CpuGate, public testing::WithParamInterface<MachineCase> {};

TEST_P(EmulatorMachines, RunExactlyTheInstructionsTheyHave) {
  const MachineCase& c = GetParam();
  std::vector<std::uint8_t> code = c.code;
  code.push_back(0xC3);  // ret
  const std::uint32_t address = place(code);
  emulator.set_machine(Machine::named(c.cpu, c.windows));
  if (c.runs) {
    EXPECT_NO_THROW(emulator.call(address, {}, "probe"));
    return;
  }
  try {
    emulator.call(address, {}, "probe");
    ADD_FAILURE() << "ran";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::kUnsupportedInstruction) << fault.what();
  }
}

const std::vector<std::uint8_t> kMovsd = {0xF2, 0x0F, 0x10, 0xC1};  // movsd xmm0, xmm1
const std::vector<std::uint8_t> kFcomi = {0xD9, 0xE8, 0xD9, 0xE8, 0xDB,
                                          0xF1, 0xDD, 0xD8, 0xDD, 0xD8};  // fld1; fld1; fcomi st(1); fstp; fstp

INSTANTIATE_TEST_SUITE_P(
    Instructions, EmulatorMachines,
    testing::Values(MachineCase{"x87_on_a_pentium", {0xD9, 0xE8, 0xDD, 0xD8}, "pentium", "95", true},
                    MachineCase{"pause_on_a_pentium", {0xF3, 0x90}, "pentium", "95", true},
                    MachineCase{"sse2_on_a_pentium", kMovsd, "pentium", "95", false},
                    MachineCase{"sse2_on_a_pentium3", kMovsd, "pentium3", "98se", false},
                    MachineCase{"sse2_under_windows_98", kMovsd, "pentium4", "98", false},
                    MachineCase{"sse2_on_a_pentium4_under_98se", kMovsd, "pentium4", "98se", true},
                    MachineCase{"sse_under_windows_95", {0x0F, 0x57, 0xC0}, "pentium3", "95", false},
                    MachineCase{"sse_on_a_pentium3_under_98se", {0x0F, 0x57, 0xC0}, "pentium3", "98se", true},
                    MachineCase{"cmov_on_a_pentium", {0x0F, 0x45, 0xC1}, "pentium", "95", false},
                    MachineCase{"cmov_on_a_k6_2", {0x0F, 0x45, 0xC1}, "k6-2", "95", false},
                    MachineCase{"cmov_on_a_pentium_pro", {0x0F, 0x45, 0xC1}, "pentium-pro", "95", true},
                    MachineCase{"fcomi_on_a_pentium_mmx", kFcomi, "pentium-mmx", "95", false},
                    MachineCase{"fcomi_on_a_pentium2", kFcomi, "pentium2", "95", true},
                    MachineCase{"long_nop_on_a_pentium", {0x0F, 0x1F, 0x00}, "pentium", "95", false},
                    MachineCase{"mmx_on_a_pentium", {0x0F, 0x77}, "pentium", "95", false},
                    MachineCase{"mmx_on_a_pentium_mmx", {0x0F, 0x77}, "pentium-mmx", "95", true},
                    // F3 before bsf and bsr, ignored until tzcnt and lzcnt came.
                    MachineCase{"rep_bsf_on_a_pentium", {0xF3, 0x0F, 0xBC, 0xC1}, "pentium", "95", true},
                    MachineCase{"rep_bsr_on_a_pentium", {0xF3, 0x0F, 0xBD, 0xC1}, "pentium", "95", true},
                    // SSE2 brought these on MMX registers too.
                    MachineCase{"paddq_mmx_on_a_pentium_mmx", {0x0F, 0xD4, 0xC1}, "pentium-mmx", "95", false},
                    MachineCase{"psubq_mmx_on_a_pentium3", {0x0F, 0xFB, 0xC1}, "pentium3", "98se", false},
                    MachineCase{"pmuludq_mmx_on_an_athlon_xp", {0x0F, 0xF4, 0xC1}, "athlon-xp", "98se", false},
                    // prefetchw is AMD's, of 3DNow!.
                    MachineCase{"prefetchw_on_a_k6_2", {0x0F, 0x0D, 0x08}, "k6-2", "95", true},
                    MachineCase{"prefetchw_on_a_core2", {0x0F, 0x0D, 0x08}, "core2", "xp", false}),
    [](const auto& info) { return std::string(info.param.name); });

// One encoding that a Pentium does not run. `invalid`: no processor runs it, and it raises the
// invalid-opcode exception; otherwise it needs an extension, which the machine `runs_on` has.
struct GateCase {
  std::vector<std::uint8_t> bytes;
  bool invalid;
  const char* runs_on_cpu = nullptr;
  const char* runs_on_windows = nullptr;
};

struct GateFamily {
  const char* name;
  std::vector<GateCase> cases;
};

void PrintTo(const GateFamily& f, std::ostream* os) { *os << f.name; }

std::uint8_t modrm(unsigned mod, unsigned reg, unsigned rm) {
  return static_cast<std::uint8_t>(mod << 6 | reg << 3 | rm);
}

// A memory operand of each form: [eax], [esp] through a SIB byte, [eax + disp8], [disp32].
std::vector<std::vector<std::uint8_t>> memory_operands(unsigned reg) {
  return {{modrm(0, reg, 0)},
          {modrm(0, reg, 4), 0x24},
          {modrm(1, reg, 0), 0x10},
          {modrm(0, reg, 5), 0x00, 0x00, 0x03, 0x10}};
}

// Every encoding of the prefixes and opcode `head` with the ModR/M bytes `modrms`, then `tail`.
std::vector<GateCase> each(const std::vector<std::uint8_t>& head, const std::vector<std::vector<std::uint8_t>>& modrms,
                           const std::vector<std::uint8_t>& tail, bool invalid, const char* cpu = nullptr,
                           const char* windows = nullptr) {
  std::vector<GateCase> cases;
  for (const std::vector<std::uint8_t>& operand : modrms) {
    GateCase c{head, invalid, cpu, windows};
    c.bytes.insert(c.bytes.end(), operand.begin(), operand.end());
    c.bytes.insert(c.bytes.end(), tail.begin(), tail.end());
    cases.push_back(std::move(c));
  }
  return cases;
}

std::vector<std::vector<std::uint8_t>> registers(unsigned from_reg, unsigned to_reg) {
  std::vector<std::vector<std::uint8_t>> out;
  for (unsigned reg = from_reg; reg <= to_reg; ++reg) {
    for (unsigned rm = 0; rm < 8; ++rm) out.push_back({modrm(3, reg, rm)});
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> memories(std::vector<unsigned> regs) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const unsigned reg : regs) {
    for (std::vector<std::uint8_t>& operand : memory_operands(reg)) out.push_back(std::move(operand));
  }
  return out;
}

std::vector<GateCase> joined(std::vector<std::vector<GateCase>> parts) {
  std::vector<GateCase> out;
  for (std::vector<GateCase>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<GateFamily> gate_families() {
  std::vector<GateFamily> families;
  families.push_back({"amd_prefetch", each({0x0F, 0x0D}, memories({0, 1, 2, 3, 4, 5, 6, 7}), {}, false, "k6-2", "95")});
  families.push_back({"amd_prefetch_on_a_register", each({0x0F, 0x0D}, registers(0, 7), {}, true)});
  families.push_back(
      {"hint_nop_0f18", joined({each({0x0F, 0x18}, memories({4, 5, 6, 7}), {}, false, "pentium-pro", "95"),
                                each({0x0F, 0x18}, registers(4, 7), {}, false, "pentium-pro", "95")})});
  families.push_back({"sse_prefetch_on_a_register", each({0x0F, 0x18}, registers(0, 3), {}, true)});
  std::vector<GateCase> hint_nops;
  for (std::uint8_t opcode = 0x19; opcode <= 0x1F; ++opcode) {
    for (GateCase& c : each({0x0F, opcode}, registers(0, 7), {}, false, "pentium-pro", "95")) hint_nops.push_back(c);
  }
  families.push_back({"hint_nop_on_a_register", hint_nops});
  families.push_back({"movmskps_on_memory", each({0x0F, 0x50}, memories({0, 1, 2, 7}), {}, true)});
  families.push_back({"mmx_shift_on_memory", joined({each({0x0F, 0x71}, memories({2, 4, 6}), {0x01}, true),
                                                     each({0x0F, 0x72}, memories({2, 4, 6}), {0x01}, true),
                                                     each({0x0F, 0x73}, memories({2, 3, 6, 7}), {0x01}, true)})});
  families.push_back({"fences_with_another_rm",
                      joined({each({0x0F, 0xAE}, {{0xE9}, {0xEC}, {0xEF}}, {}, false, "pentium4", "98se"),
                              each({0x0F, 0xAE}, {{0xF1}, {0xF4}, {0xF7}}, {}, false, "pentium4", "98se"),
                              each({0x0F, 0xAE}, {{0xF9}, {0xFC}, {0xFF}}, {}, false, "pentium3", "98se")})});
  families.push_back({"movq2dq_movdq2q_on_memory", joined({each({0xF3, 0x0F, 0xD6}, memories({0, 1, 7}), {}, true),
                                                           each({0xF2, 0x0F, 0xD6}, memories({0, 1, 7}), {}, true)})});
  families.push_back(
      {"vex_that_decodes_to_nothing", joined({each({0xC5}, {{0xC0}, {0xF8}, {0xC8}}, {0x00, 0xC0}, true),
                                              each({0xC4}, {{0xE1}, {0xC1}}, {0x78, 0x00, 0xC0}, true)})});
  families.push_back({"reserved_reg_field", joined({each({0x8F}, memories({1, 2, 3, 4, 5, 6, 7}), {}, true),
                                                    each({0xC6}, memories({1, 2, 3, 4, 5, 6}), {0x01}, true),
                                                    each({0xC6}, registers(1, 6), {0x01}, true),
                                                    each({0xC7}, memories({1, 2, 3, 4, 5, 6}), le32(1), true),
                                                    each({0xC7}, registers(1, 6), le32(1), true)})});
  // A LOCK before an instruction that takes none (a load, a register destination, a bit test, a nop),
  // which Unicorn runs as if it were not there.
  families.push_back({"lock_without_a_locked_write", joined({each({0xF0, 0x8B}, memories({0, 3}), {}, true),
                                                             each({0xF0, 0x01}, registers(0, 7), {}, true),
                                                             each({0xF0, 0x0F, 0xA3}, memories({0, 2}), {}, true),
                                                             each({0xF0, 0x3A}, memories({1}), {}, true),
                                                             each({0xF0}, {{0x90}}, {}, true)})});
  return families;
}

class GateEncodings : public CpuGate, public testing::WithParamInterface<GateFamily> {};

// Each encoding, followed by a store that marks it run on: on a Pentium the call faults before the
// store, with the instruction's address (and for invalid ones, its bytes); a machine that has the
// extension runs it and the store.
TEST_P(GateEncodings, FaultOnAPentiumAndRunWhereTheMachineHasThem) {
  const std::vector<GateCase>& cases = GetParam().cases;
  ASSERT_LE(cases.size(), kDataSize / 4);
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    const GateCase& c = cases[i];
    SCOPED_TRACE(hex_bytes(c.bytes, ' '));
    const std::uint32_t marker = kData + 4 * i;
    std::vector<std::uint8_t> code = c.bytes;
    code.insert(code.end(), {0xC7, 0x05});  // mov dword [marker], 1
    for (const std::uint8_t b : le32(marker)) code.push_back(b);
    for (const std::uint8_t b : le32(1)) code.push_back(b);
    code.push_back(0xC3);  // ret
    const std::uint32_t address = place(code);
    emulator.set_machine(Machine::period());
    try {
      emulator.call(address, {}, "probe");
      ADD_FAILURE() << "ran on a Pentium";
    } catch (const GuestFault& fault) {
      if (c.invalid) {
        EXPECT_EQ(fault.kind(), FaultKind::kInterrupt) << fault.what();
        EXPECT_THAT(fault.what(), HasSubstr("processor exception 6 (invalid opcode) at " + hex(address) + " (bytes " +
                                            hex_bytes({c.bytes.begin(), c.bytes.begin() + 2}, ' ')));
        EXPECT_THAT(fault.plain(), HasSubstr("raised processor exception 6 (invalid opcode) on the bytes " +
                                             hex_bytes({c.bytes.begin(), c.bytes.begin() + 2}, ' ')));
      } else {
        EXPECT_EQ(fault.kind(), FaultKind::kUnsupportedInstruction) << fault.what();
        EXPECT_EQ(fault.address(), address);
      }
    }
    EXPECT_EQ(emulator.read<std::uint32_t>(marker), 0u) << "ran on past it";
    if (c.runs_on_cpu != nullptr) {
      emulator.set_machine(Machine::named(c.runs_on_cpu, c.runs_on_windows));
      EXPECT_NO_THROW(emulator.call(address, {}, "probe")) << "on " << c.runs_on_cpu;
      EXPECT_EQ(emulator.read<std::uint32_t>(marker), 1u) << "on " << c.runs_on_cpu;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, GateEncodings, testing::ValuesIn(gate_families()),
                         [](const auto& info) { return std::string(info.param.name); });

// SSE2 behind AMD's prefetch, the prefetch's bytes once stepped over a byte at a time: the prefetch
// is seen, and so is the SSE2 after it.
TEST_F(CpuGate, SseTwoBehindAPrefetchIsSeen) {
  const std::uint32_t address = place({
      0x0F, 0x0D, 0x00,        // prefetch [eax]
      0xF2, 0x0F, 0x10, 0xC1,  // movsd xmm0, xmm1
      0xC3,                    // ret
  });
  struct Case {
    const char* cpu;
    const char* windows;
    bool runs;
    const char* stops_at;
  };
  for (const Case& c :
       {Case{"pentium", "95", false, "prefetch, a 3DNow! instruction"},
        Case{"pentium4", "98se", false, "prefetch, a 3DNow! instruction"},
        Case{"k6-2", "98se", false, "movsd, an SSE2 instruction"}, Case{"athlon64", "xp", true, nullptr}}) {
    SCOPED_TRACE(std::string(c.cpu) + " under " + c.windows);
    emulator.set_machine(Machine::named(c.cpu, c.windows));
    if (c.runs) {
      EXPECT_NO_THROW(emulator.call(address, {}, "probe"));
      continue;
    }
    try {
      emulator.call(address, {}, "probe");
      ADD_FAILURE() << "ran";
    } catch (const GuestFault& fault) {
      EXPECT_EQ(fault.kind(), FaultKind::kUnsupportedInstruction);
      EXPECT_THAT(fault.plain(), HasSubstr(c.stops_at));
    }
  }
}

// An instruction that ends beyond the block the emulator translated (it ends a block before an
// instruction that faults as it is translated) is decoded whole, not taken for bytes that decode to
// nothing.
TEST_F(CpuGate, AnInstructionCutByItsBlockIsDecodedWhole) {
  const std::uint32_t address = place({0x0F, 0x01, 0x15, 0x00, 0x00, 0x03, 0x10, 0xC3});  // lgdt [kData]; ret
  try {
    emulator.call(address, {}, "probe");
    ADD_FAILURE() << "ran";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind(), FaultKind::kPrivileged) << fault.what();
  }
}

// The static scan steps over bytes that decode to nothing a byte at a time, and reports each run of
// them once, at its first byte, with those bytes.
TEST(Decoder, ReportsARunOfInvalidBytesOnceAndGoesOnInStep) {
  const std::vector<std::uint8_t> bytes = {
      0x0F, 0x0D, 0x00,        // prefetch [eax]
      0xF2, 0x0F, 0x10, 0xC1,  // movsd xmm0, xmm1
      0x90,                    // nop
      0x0F, 0x0D, 0xC0,        // AMD's prefetch on a register; then "or eax" and "rol" cut short
      0xC3,                    // ret
  };
  Decoder decoder;
  std::vector<std::string> seen;
  decoder.decode(bytes, 0x1000, [&](const DecodedInstruction& instruction) {
    seen.push_back(hex(static_cast<std::uint32_t>(instruction.address)) + " " +
                   std::string(extension_info_or_none(instruction.needed)) + " " + std::string(instruction.text));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"0x1000 cpu.3dnow prefetch", "0x1003 cpu.sse2 movsd", "0x1007 - nop",
                                            "0x1008 cpu.invalid-opcode 0f 0d c0", "0x100b - ret"}));
}

}  // namespace GAUGE_UNITY_ID
}  // namespace bench
