// What stops a guest call, as the emulator's hooks find it: processor exceptions and interrupts,
// privileged and system instructions, refused memory accesses, instructions the machine played
// lacks (the processor gate, with its CPUID answers) and invalid opcodes. Each hook records the typed
// reason and stops the emulator; fault_text.h words it.
#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <cstdio>

#include "emulator.h"
#include "fault_text.h"

namespace bench {
namespace {

// Instructions Windows does not let user-mode code run: they raise a general-protection fault (or,
// where the processor lacks them, an invalid opcode) and take the process down.
bool is_system_instruction(unsigned id) {
  switch (id) {
    case X86_INS_CLI:
    case X86_INS_STI:
    case X86_INS_HLT:
    case X86_INS_IN:
    case X86_INS_INSB:
    case X86_INS_INSW:
    case X86_INS_INSD:
    case X86_INS_OUT:
    case X86_INS_OUTSB:
    case X86_INS_OUTSW:
    case X86_INS_OUTSD:
    case X86_INS_LGDT:
    case X86_INS_LIDT:
    case X86_INS_LLDT:
    case X86_INS_LTR:
    case X86_INS_LMSW:
    case X86_INS_CLTS:
    case X86_INS_INVD:
    case X86_INS_WBINVD:
    case X86_INS_INVLPG:
    case X86_INS_RDMSR:
    case X86_INS_WRMSR:
    case X86_INS_RDPMC:
    case X86_INS_SYSENTER:
    case X86_INS_SYSEXIT:
    case X86_INS_SYSCALL:
    case X86_INS_SYSRET:
    case X86_INS_IRET:
    case X86_INS_IRETD:
      return true;
    default:
      return false;
  }
}

// A refused access by Unicorn's type.
stop::Access access(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      return stop::Access::kReadUnmapped;
    case UC_MEM_WRITE_UNMAPPED:
      return stop::Access::kWriteUnmapped;
    case UC_MEM_FETCH_UNMAPPED:
      return stop::Access::kFetchUnmapped;
    case UC_MEM_WRITE_PROT:
      return stop::Access::kWriteProtected;
    case UC_MEM_READ_PROT:
      return stop::Access::kReadProtected;
    case UC_MEM_FETCH_PROT:
      return stop::Access::kFetchProtected;
    default:
      return stop::Access::kUnknown;
  }
}

}  // namespace

std::optional<Emulator::Decoded> Emulator::decode(std::uint32_t address) const {
  std::uint8_t bytes[16] = {};
  std::size_t size = sizeof bytes;
  // The instruction may end on the last page mapped: read what there is.
  while (size != 0 && uc_mem_read(uc_, address, bytes, size) != UC_ERR_OK) --size;
  cs_insn* insn = nullptr;
  if (size == 0 || cs_disasm(disassembler_, bytes, size, address, 1, &insn) != 1) return std::nullopt;
  // Moves to and from control and debug registers are plain movs to the disassembler.
  bool system = is_system_instruction(insn->id);
  for (std::uint8_t i = 0; i < insn->detail->x86.op_count; ++i) {
    const cs_x86_op& operand = insn->detail->x86.operands[i];
    if (operand.type == X86_OP_REG && ((operand.reg >= X86_REG_CR0 && operand.reg <= X86_REG_CR15) ||
                                       (operand.reg >= X86_REG_DR0 && operand.reg <= X86_REG_DR15))) {
      system = true;
    }
  }
  Decoded decoded{system, insn->mnemonic};
  if (insn->op_str[0] != '\0') decoded.text += std::string(" ") + insn->op_str;
  cs_free(insn, 1);
  return decoded;
}

stop::InvalidOpcode Emulator::invalid_opcode(std::uint32_t eip) const {
  const std::optional<Decoded> instruction = decode(eip);
  std::string text;
  if (instruction) {
    text = instruction->text;
  } else {
    // Bytes the disassembler does not take either: shown as they are.
    std::uint8_t bytes[3] = {};
    std::size_t size = sizeof bytes;
    while (size != 0 && uc_mem_read(uc_, eip, bytes, size) != UC_ERR_OK) --size;
    for (std::size_t i = 0; i < size; ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, "%02X", bytes[i]);
      text += (i == 0 ? "" : " ") + std::string(byte);
    }
  }
  return stop::InvalidOpcode{
      .at = eip,
      .instruction = text,
  };
}

void Emulator::privileged(std::uint32_t eip) {
  const std::optional<Decoded> instruction = decode(eip);
  stop_ = stop::Privileged{
      .at = eip,
      .instruction = instruction ? instruction->text : "?",
  };
}

void Emulator::on_interrupt(uc_struct* uc, std::uint32_t number, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  const std::uint32_t eip = self.reg(UC_X86_REG_EIP);
  uc_emu_stop(uc);
  // A trap stops after its instruction, which is not decoded; a fault at it.
  const std::optional<Decoded> instruction = exception_is_trap(number) ? std::nullopt : self.decode(eip);
  if (instruction && instruction->system) {
    self.privileged(eip);
    return;
  }
  self.stop_ = stop::Exception{
      .number = number,
      .at = eip,
      .instruction = instruction ? std::optional(instruction->text) : std::nullopt,
  };
}

std::uint32_t Emulator::on_port_in(uc_struct* uc, std::uint32_t, int, void* self_ptr) {
  on_system_call(uc, self_ptr);
  return 0;
}

void Emulator::on_port_out(uc_struct* uc, std::uint32_t, int, std::uint32_t, void* self_ptr) {
  on_system_call(uc, self_ptr);
}

void Emulator::on_system_call(uc_struct* uc, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  self.privileged(self.reg(UC_X86_REG_EIP));
  uc_emu_stop(uc);
}

bool Emulator::on_invalid_memory(uc_struct*, int type, std::uint64_t address, int size, std::int64_t, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  self.stop_ = stop::Memory{
      .access = access(type),
      .address = static_cast<std::uint32_t>(address),
      .size = static_cast<std::uint32_t>(size),
  };
  return false;
}

void Emulator::on_block(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  isolation::reached_block(static_cast<std::uint32_t>(address));
  const std::optional<Unsupported> unsupported = self.cpu_check_.check(uc, address, size);
  if (!unsupported) {
    self.check_x87_block(uc, static_cast<std::uint32_t>(address), size);
    return;
  }
  uc_emu_stop(uc);
  if (unsupported->extension == Extension::kInvalid) {
    // No processor runs these bytes: the invalid-opcode exception every one of them raises.
    self.stop_ = stop::InvalidBytes{
        .at = unsupported->address,
        .bytes = unsupported->mnemonic,
    };
    return;
  }
  self.stop_ = stop::Unsupported{
      .at = unsupported->address,
      .extension = unsupported->extension,
      .mnemonic = unsupported->mnemonic,
      .machine = self.machine().describe(),
  };
}

int Emulator::on_cpuid(uc_struct* uc, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  std::uint32_t leaf = 0;
  uc_reg_read(uc, UC_X86_REG_EAX, &leaf);
  CpuidAnswer answer = self.machine().cpuid(leaf);
  int registers[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX};
  void* values[] = {&answer.eax, &answer.ebx, &answer.ecx, &answer.edx};
  uc_reg_write_batch(uc, registers, values, 4);
  return 1;  // the answer stands in for the emulator's own processor's
}

}  // namespace bench
