// The guest's privilege level: the system page with a descriptor table of flat segments, and the few
// instructions run once at level 0 that return to level 3, where every guest call then starts.
#include <unicorn/unicorn.h>

#include "emulator.h"
#include "emulator_layout.h"

namespace bench {
namespace {

using namespace layout;
constexpr std::uint32_t kEnterUserMode = kSystemPage + 0x100;
constexpr std::uint32_t kInUserMode = kSystemPage + 0x200;
// Descriptor-table entries: 0 is the null descriptor.
constexpr std::uint16_t kUserCode = 1 << 3 | 3;
constexpr std::uint16_t kUserData = 2 << 3 | 3;
constexpr std::uint16_t kSystemCode = 3 << 3;
constexpr std::uint16_t kSystemData = 4 << 3;

// A flat 4 GB segment descriptor of privilege level `dpl`: 32-bit code (execute and read) or data
// (read and write), present, page-granular, marked accessed so that loading it writes nothing.
constexpr std::uint64_t flat_descriptor(bool code, std::uint64_t dpl) {
  const std::uint64_t access = 0x80 | dpl << 5 | 0x10 | (code ? 0x0B : 0x03);
  return 0xFFFF | access << 40 | std::uint64_t{0xF} << 48 | std::uint64_t{0xC} << 52;
}

}  // namespace

void Emulator::enter_user_mode() {
  constexpr std::uint64_t kTable[] = {0, flat_descriptor(true, 3), flat_descriptor(false, 3),
                                      flat_descriptor(true, 0), flat_descriptor(false, 0)};
  // At level 0: push the user stack and code selectors with the flags, and return to level 3.
  const std::uint32_t esp = kStackTop;
  const std::uint8_t enter[] = {
      0x6A, kUserData,                                                // push user data (SS)
      0x68, esp & 0xFF, esp >> 8 & 0xFF, esp >> 16 & 0xFF, esp >> 24,  // push esp
      0x9C,                                                           // pushfd
      0x6A, kUserCode,                                                // push user code (CS)
      0x68, kInUserMode & 0xFF, kInUserMode >> 8 & 0xFF, kInUserMode >> 16 & 0xFF, kInUserMode >> 24,  // push eip
      0xCF,                                                                                            // iretd
  };
  map(kSystemPage, kPage, kRead | kWrite | kExec, "the system page");
  write(kSystemPage, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kTable), sizeof kTable));
  write(kEnterUserMode, std::span<const std::uint8_t>(enter));
  protect(kSystemPage, kPage, kRead | kExec, "the system page");
  uc_x86_mmr table{};
  table.base = kSystemPage;
  table.limit = sizeof kTable - 1;
  check(uc_reg_write(uc_, UC_X86_REG_GDTR, &table), "setting the descriptor table");
  set_reg(UC_X86_REG_CS, kSystemCode);
  set_reg(UC_X86_REG_SS, kSystemData);
  set_reg(UC_X86_REG_ESP, esp);
  check(uc_emu_start(uc_, kEnterUserMode, kInUserMode, 0, std::size(enter)), "entering user mode");
  if (reg(UC_X86_REG_EIP) != kInUserMode || reg(UC_X86_REG_CS) != kUserCode) {
    throw EmulatorError("emulator: could not enter user mode");
  }
  for (int segment : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS}) set_reg(segment, kUserData);
  check(uc_context_alloc(uc_, &user_mode_), "allocating the processor's state");
  check(uc_context_save(uc_, user_mode_), "saving the processor's state");
}

}  // namespace bench
