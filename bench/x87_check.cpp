// The x87 checks of a running guest call: the block walk for stack faults and flush-to-zero, and
// the evaluation of single instructions on the host's x87 while the control word unmasks an
// exception.
#include "x87_check.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstring>

#include "x87_host.h"

namespace bench {
namespace {

constexpr std::uint16_t kAllMasked = 0x3F;

// The guest's 32-bit general registers by Capstone's id, for the address of a memory operand.
std::optional<int> unicorn_register(unsigned capstone) {
  switch (capstone) {
    case X86_REG_EAX: return UC_X86_REG_EAX;
    case X86_REG_ECX: return UC_X86_REG_ECX;
    case X86_REG_EDX: return UC_X86_REG_EDX;
    case X86_REG_EBX: return UC_X86_REG_EBX;
    case X86_REG_ESP: return UC_X86_REG_ESP;
    case X86_REG_EBP: return UC_X86_REG_EBP;
    case X86_REG_ESI: return UC_X86_REG_ESI;
    case X86_REG_EDI: return UC_X86_REG_EDI;
    default: return std::nullopt;
  }
}

// Where a memory operand lies. Every segment of the guest is flat, based at 0; an operand with
// 16-bit address registers is not placed (its instruction is then not evaluated).
std::optional<std::uint32_t> operand_address(uc_struct* uc, const MemoryOperand& m) {
  std::uint32_t address = static_cast<std::uint32_t>(m.displacement);
  for (const auto& [reg, scale] : {std::pair{m.base, 1}, std::pair{m.index, m.scale}}) {
    if (reg == X86_REG_INVALID) continue;
    const std::optional<int> id = unicorn_register(reg);
    if (!id) return std::nullopt;
    std::uint32_t value = 0;
    if (uc_reg_read(uc, *id, &value) != UC_ERR_OK) return std::nullopt;
    address += value * static_cast<std::uint32_t>(scale);
  }
  return address;
}

}  // namespace

void X87Check::start_call(std::uint16_t control, std::uint32_t mxcsr) {
  stack_ = X87Stack{};
  control_ = control;
  mxcsr_ = mxcsr;
  fz_hidden_ = mxcsr_loaded_ = false;
  needs_instructions_ = false;
  watching_loads_ = false;
  escalated_at_ = 0;
}

bool X87Check::ask_hook(std::uint32_t first, std::uint32_t last) {
  if (!hooked_.insert(std::uint64_t{first} << 32 | last).second) return false;
  hooks_.push_back({first, last});
  return true;
}

X87Check::Action X87Check::at_block(uc_struct* uc, const X87Block& block, std::uint32_t address, std::uint32_t size) {
  const Action action = check_block(uc, block);
  if (action != Action::kRun || !(needs_instructions_ || watching_loads_)) return action;
  current_ = block;
  block_end_ = address + size;
  hooks_.clear();
  if (needs_instructions_) {
    ask_hook(current_.steps.front().address, current_.steps.back().address);
  } else {
    for (const X87Step& step : current_.steps) {
      if (step.loads_control) ask_hook(step.address, step.address);
    }
  }
  if (hooks_.empty()) return Action::kRun;
  restart_ = {address, block_end_ - 1};
  forget_state();
  return Action::kReenter;
}

void X87Check::forget_state() {
  mxcsr_loaded_ = false;  // the block runs again before its load
  stack_.known = false;
  control_.reset();
  mxcsr_.reset();
}

X87Check::Action X87Check::stop_call(StopReason reason) {
  fault_ = std::move(reason);
  needs_instructions_ = false;
  return Action::kStop;
}

X87Check::Action X87Check::check_block(uc_struct* uc, const X87Block& block) {
  needs_instructions_ = watching_loads_ = false;
  if (mxcsr_loaded_) {
    fz_hidden_ = mxcsr_loaded_ = false;
  }
  if (block.steps.empty()) {
    if (fz_hidden_ && block.sse_sees_mxcsr) {
      // SSE code sees the guest's flush-to-zero again.
      std::uint32_t mxcsr = mxcsr_.value_or(0);
      if (!mxcsr_) uc_reg_read(uc, UC_X86_REG_MXCSR, &mxcsr);
      mxcsr |= kFlushToZero;
      uc_reg_write(uc, UC_X86_REG_MXCSR, &mxcsr);
      mxcsr_ = mxcsr;
      fz_hidden_ = false;
    }
    return Action::kRun;
  }
  // What is not known is read, in one batch: the tag word, which the emulator works out register
  // by register, is the dearest.
  std::uint32_t read_control = 0, status = 0, tags = 0, read_mxcsr = 0;
  int ids[4];
  void* values[4];
  int count = 0;
  auto ask = [&](int id, std::uint32_t* value) {
    ids[count] = id;
    values[count++] = value;
  };
  if (!control_) ask(UC_X86_REG_FPCW, &read_control);
  if (!mxcsr_) ask(UC_X86_REG_MXCSR, &read_mxcsr);
  if (!stack_.known) {
    ask(UC_X86_REG_FPSW, &status);
    ask(UC_X86_REG_FPTAG, &tags);
  }
  if (count != 0) {
    uc_reg_read_batch(uc, ids, values, count);
    if (!control_) control_ = static_cast<std::uint16_t>(read_control);
    if (!mxcsr_) mxcsr_ = read_mxcsr;
    if (!stack_.known) stack_ = X87Stack::of(static_cast<std::uint16_t>(status), static_cast<std::uint16_t>(tags));
  }
  const std::uint16_t control = *control_;
  std::uint32_t mxcsr = *mxcsr_;
  if (block.changes_control) {
    control_.reset();
    mxcsr_.reset();
  }
  if (const std::optional<StackFault> fault = find_stack_fault(block, stack_)) {
    return stop_call(stop::X87StackFault{
        .at = fault->step->address,
        .instruction = fault->step->text,
        .overflow = fault->overflow,
        .register_index = fault->register_index,
    });
  }
  const bool guest_fz = (mxcsr & kFlushToZero) != 0 || fz_hidden_;
  if (guest_fz && block.rounds && block.sse_sees_mxcsr) {
    for (const X87Step& step : block.steps) {
      if (!step.rounds) continue;
      return stop_call(stop::X87Unmodelled{
          .at = step.address,
          .instruction = step.text,
          .loaded_in_block = false,
      });
    }
  }
  if ((mxcsr & kFlushToZero) != 0 && block.rounds) {
    mxcsr &= ~kFlushToZero;  // x87 results are never flushed; the guest keeps its FZ
    uc_reg_write(uc, UC_X86_REG_MXCSR, &mxcsr);
    fz_hidden_ = true;
    if (mxcsr_) mxcsr_ = mxcsr;
  } else if (fz_hidden_ && block.sse_sees_mxcsr) {
    mxcsr |= kFlushToZero;
    uc_reg_write(uc, UC_X86_REG_MXCSR, &mxcsr);
    fz_hidden_ = false;
    if (mxcsr_) mxcsr_ = mxcsr;
  }
  mxcsr_loaded_ = block.loads_mxcsr;
  const bool unmasked = (control & kAllMasked) != kAllMasked;
  needs_instructions_ = block.numeric && unmasked;
  watching_loads_ = !needs_instructions_ && block.control_then_numeric;
  return Action::kRun;
}

bool X87Check::load_matters(uc_struct* uc, const X87Step& step) const {
  const bool control_word = step.escape == 0xD9 && ((step.modrm >> 3) & 7) == 5;  // fldcw
  const bool mxcsr = step.escape == 0 && step.effect != StackEffect::kUnknown;  // ldmxcsr
  if (!control_word && !mxcsr) return true;  // fldenv, frstor, fxrstor: a whole state
  const std::optional<std::uint32_t> address = operand_address(uc, step.memory);
  std::uint32_t value = 0;
  // A load that cannot be read faults on its own.
  if (!address || uc_mem_read(uc, *address, &value, control_word ? 2 : 4) != UC_ERR_OK) return false;
  return control_word ? (value & kAllMasked) != kAllMasked : (value & kFlushToZero) != 0;
}

X87Check::Action X87Check::at_instruction(uc_struct* uc, std::uint32_t address) {
  if (!needs_instructions_ && !watching_loads_) return Action::kRun;
  const X87Step* step = nullptr;
  for (const X87Step& s : current_.steps) {
    if (s.address == address) step = &s;
  }
  if (step == nullptr) return Action::kRun;
  if (watching_loads_ && step->loads_control && load_matters(uc, *step)) {
    // From this load on, every x87 instruction of the block is checked: the block runs again from
    // here, translated with a hook over them, unless it just did.
    if (escalated_at_ == address) {
      escalated_at_ = 0;
      watching_loads_ = false;
      needs_instructions_ = true;
      return Action::kRun;
    }
    escalated_at_ = address;
    hooks_.clear();
    ask_hook(address, current_.steps.back().address);
    restart_ = {address, block_end_ - 1};
    forget_state();
    return Action::kReenter;
  }
  if (!needs_instructions_ || !step->numeric) return Action::kRun;
  std::uint32_t control = 0, mxcsr = 0;
  int ids[] = {UC_X86_REG_FPCW, UC_X86_REG_MXCSR};
  void* values[] = {&control, &mxcsr};
  uc_reg_read_batch(uc, ids, values, 2);
  if (step->rounds && (mxcsr & kFlushToZero) != 0) {
    // Flush-to-zero loaded within this block.
    if (current_.sse_sees_mxcsr) {
      return stop_call(stop::X87Unmodelled{
          .at = step->address,
          .instruction = step->text,
          .loaded_in_block = true,
      });
    }
    mxcsr &= ~kFlushToZero;
    uc_reg_write(uc, UC_X86_REG_MXCSR, &mxcsr);
    fz_hidden_ = true;
    mxcsr_loaded_ = false;  // the load ran: what is hidden is the flush-to-zero it loaded
  }
  const auto cw = static_cast<std::uint16_t>(control);
  if ((cw & kAllMasked) == kAllMasked) return Action::kRun;
  const std::uint16_t raised = unmasked_exceptions(uc, *step, cw);
  if (raised == 0) return Action::kRun;
  return stop_call(stop::X87Exception{
      .at = step->address,
      .instruction = step->text,
      .raised = raised,
      .control = cw,
  });
}

std::uint16_t X87Check::unmasked_exceptions(uc_struct* uc, const X87Step& step, std::uint16_t control) {
  X87State state;
  state.control = control;
  std::uint32_t status = 0, tags = 0;
  std::array<std::array<std::uint8_t, 16>, 8> raw{};
  int ids[10] = {UC_X86_REG_FPSW, UC_X86_REG_FPTAG};
  void* values[10] = {&status, &tags};
  for (int i = 0; i < 8; ++i) {
    ids[2 + i] = UC_X86_REG_ST0 + i;
    values[2 + i] = raw[i].data();
  }
  if (uc_reg_read_batch(uc, ids, values, 10) != UC_ERR_OK) return 0;
  state.status = static_cast<std::uint16_t>(status);
  state.tags = static_cast<std::uint16_t>(tags);
  for (int i = 0; i < 8; ++i) std::memcpy(state.registers[i], raw[i].data(), 10);
  std::array<std::uint8_t, 16> operand{};
  if (step.operand_size != 0) {
    const std::optional<std::uint32_t> address = operand_address(uc, step.memory);
    // An operand that cannot be read faults on its own when the instruction runs.
    if (!address || uc_mem_read(uc, *address, operand.data(), step.operand_size) != UC_ERR_OK) return 0;
  }
  const std::uint16_t after = run_on_host(state, step.escape, step.modrm, operand);
  return after & kAllMasked & static_cast<std::uint16_t>(~control);
}

}  // namespace bench
