// A guest call, step by step: the function the emulator failed on is refused, the caller's frame
// and registers are set, the guest runs within its budget, the stop reason (if any) becomes the
// call's fault, and a call that returned is audited for what the calling convention binds it to.
#include "emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>

#include "bytes.h"
#include "emulator_layout.h"
#include "fault_text.h"

namespace bench {
namespace {

using namespace layout;
constexpr std::size_t kMaxArguments = 8;
// Values the callee-saved registers hold when a guest call starts: distinct, and no address the
// guest could use, so that a callee that fails to restore one is seen.
constexpr std::uint32_t kCalleeSavedCanaries[4] = {0xEB0C0DE1, 0xE510C0DE, 0xED10C0DE, 0xEB9C0DE4};
constexpr int kCalleeSavedRegisters[4] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
constexpr std::uint32_t kDirectionFlag = 1u << 10;

}  // namespace

std::string CallName::str() const {
  std::string out(text);
  if (address) out += " " + hex(*address);
  if (!joiner.empty())
    out += " " + std::string(joiner) + " " + (second_is_address ? hex(second) : std::to_string(second));
  return out;
}

GuestFault emulator_failure(const EmulatorFailure& failure, const std::string& call) {
  const stop::EmulatorFailed failed{
      .at = failure.address,
      .cause = failure.cause(),
      .earlier = false,
  };
  return guest_fault(failed, failure.address, call);
}

CallResult Emulator::call(std::uint32_t function, std::span<const std::uint32_t> arguments, const CallName& name) {
  refuse_failed(function, name);
  // Numbered on this thread, so that a rerun of the same work knows the call in which the emulator
  // failed before, and fails it instead of making it.
  const std::uint64_t sequence = isolation::begin_call(uc_, name.text, function);
  struct EndCall {
    ~EndCall() { isolation::end_call(); }
  } end_call;
  refuse_failed_in_isolation(sequence, function, name);
  const std::uint32_t esp = enter_call(arguments);
  start_recording();
  const uc_err err = uc_emu_start(uc_, function, kSentinel, 0, budget::kInstructions);
  const Returned out = read_returned();
  const auto argument_bytes = static_cast<std::uint32_t>(4 * arguments.size());
  if (const std::optional<StopReason> reason = stop_reason(err, out, function, esp, argument_bytes)) {
    throw guest_fault(*reason, out.eip, name.str());
  }
  audit(function, out);
  CallResult result;
  result.eax = out.eax;
  if (last_call_.x87_depth != 0) {
    result.has_st0 = true;
    result.st0 = pop_st0(&last_call_.st0_exact);
  }
  return result;
}

void Emulator::refuse_failed(std::uint32_t function, const CallName& name) {
  const auto failed = failed_.find(function);
  if (failed == failed_.end()) return;
  ++call_count_;
  stop::EmulatorFailed earlier = failed->second;
  earlier.earlier = true;
  throw guest_fault(earlier, earlier.at, name.str());
}

void Emulator::refuse_failed_in_isolation(std::uint64_t sequence, std::uint32_t function, const CallName& name) {
  const EmulatorFailure* failure = isolation::failed_call(sequence);
  if (failure == nullptr || failure->function != function) return;
  ++call_count_;
  const stop::EmulatorFailed failed{
      .at = failure->address,
      .cause = failure->cause(),
      .earlier = false,
  };
  failed_.insert_or_assign(function, failed);
  throw guest_fault(failed, failed.at, name.str());
}

std::uint32_t Emulator::enter_call(std::span<const std::uint32_t> arguments) {
  const auto argument_bytes = static_cast<std::uint32_t>(4 * arguments.size());
  // The return address and the arguments, as the caller pushes them, in one write.
  std::array<std::uint32_t, 1 + kMaxArguments> frame{kSentinel};
  if (arguments.size() > kMaxArguments) throw EmulatorError("emulator: a guest call takes at most 8 arguments");
  std::copy(arguments.begin(), arguments.end(), frame.begin() + 1);
  const std::uint32_t esp = kStackTop - argument_bytes - 4;
  // Every call starts from the same processor state: user mode, flags clear, no exception pending
  // (the emulator would otherwise turn a second exception into a double fault).
  check(uc_context_restore(uc_, user_mode_), "restoring the processor's state");
  write(esp, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(frame.data()), 4 + argument_bytes));

  // The caller's state: the stack, canaries in the callee-saved registers and Windows' initial
  // floating-point state with an empty x87 stack. Registers are set and read in batches: one
  // emulator call each way instead of one a register.
  std::uint32_t in_values[] = {esp,
                               kCalleeSavedCanaries[0],
                               kCalleeSavedCanaries[1],
                               kCalleeSavedCanaries[2],
                               kCalleeSavedCanaries[3],
                               caller_fpcw_,
                               0,
                               kX87AllEmpty,
                               caller_mxcsr_};
  int in_registers[] = {UC_X86_REG_ESP,           kCalleeSavedRegisters[0], kCalleeSavedRegisters[1],
                        kCalleeSavedRegisters[2], kCalleeSavedRegisters[3], UC_X86_REG_FPCW,
                        UC_X86_REG_FPSW,          UC_X86_REG_FPTAG,         UC_X86_REG_MXCSR};
  void* in_pointers[std::size(in_values)];
  for (std::size_t i = 0; i < std::size(in_values); ++i) in_pointers[i] = &in_values[i];
  check(uc_reg_write_batch(uc_, in_registers, in_pointers, static_cast<int>(std::size(in_values))),
        "setting the caller's registers");
  return esp;
}

void Emulator::start_recording() {
  trap_error_ = nullptr;
  stop_.reset();
  ++call_count_;
  writes_.clear();
  instructions_ = 0;
  trap_calls_ = 0;
  caller_stack_write_.reset();
  x87_check_.start_call(caller_fpcw_, caller_mxcsr_);
}

Emulator::Returned Emulator::read_returned() const {
  Returned out{};
  int registers[] = {UC_X86_REG_EIP,  UC_X86_REG_ESP,   UC_X86_REG_EAX,   UC_X86_REG_EBX,
                     UC_X86_REG_ESI,  UC_X86_REG_EDI,   UC_X86_REG_EBP,   UC_X86_REG_FPCW,
                     UC_X86_REG_MXCSR, UC_X86_REG_FPTAG, UC_X86_REG_EFLAGS};
  void* values[] = {&out.eip,
                    &out.esp,
                    &out.eax,
                    &out.callee_saved[0],
                    &out.callee_saved[1],
                    &out.callee_saved[2],
                    &out.callee_saved[3],
                    &out.fpcw,
                    &out.mxcsr,
                    &out.fptag,
                    &out.eflags};
  static_assert(std::size(registers) == std::size(values));
  check(uc_reg_read_batch(uc_, registers, values, static_cast<int>(std::size(registers))),
        "reading the registers after a call");
  return out;
}

std::optional<StopReason> Emulator::stop_reason(int err, const Returned& out, std::uint32_t function,
                                                std::uint32_t esp, std::uint32_t argument_bytes) const {
  if (trap_error_) {
    try {
      std::rethrow_exception(trap_error_);
    } catch (const TrapFault& e) {
      return e.reason();
    } catch (const std::exception& e) {
      return stop::ServiceRefused{.message = e.what()};
    }
  }
  if (stop_) return stop_;
  // The emulator reports an invalid opcode as an error of its own, with EIP at the instruction; an
  // instruction known to abort it was not run: the call stopped at the exit before it.
  if (err == UC_ERR_INSN_INVALID || (err == UC_ERR_OK && out.eip != kSentinel && refused_.contains(out.eip))) {
    return invalid_opcode(out.eip);
  }
  if (err != UC_ERR_OK) {
    return stop::EmulatorStopped{
        .error = uc_strerror(static_cast<uc_err>(err)),
        .unhandled_exception = err == UC_ERR_EXCEPTION,
    };
  }
  if (out.eip != kSentinel) return stop::OutOfInstructions{};
  if (out.esp < kStackBase || out.esp - kStackBase >= kStackSize) {
    return stop::StackOutside{
        .function = function,
        .esp = out.esp,
    };
  }
  const std::uint32_t popped = out.esp - (esp + 4);
  if (popped != argument_bytes) {
    return stop::StackUnbalanced{
        .function = function,
        .popped = static_cast<std::int32_t>(popped),
        .expected = argument_bytes,
    };
  }
  return std::nullopt;
}

void Emulator::audit(std::uint32_t function, const Returned& out) {
  CallAudit audit;
  audit.function = function;
  for (int i = 0; i < 4; ++i) audit.callee_saved_before[i] = kCalleeSavedCanaries[i];
  audit.fpcw_before = caller_fpcw_;
  audit.mxcsr_before = caller_mxcsr_ & kMxcsrControlBits;
  for (int i = 0; i < 4; ++i) audit.callee_saved_after[i] = out.callee_saved[i];
  audit.fpcw_after = static_cast<std::uint16_t>(out.fpcw);
  // The flush-to-zero the x87 checks hid from x87 code is still the guest's.
  audit.mxcsr_after = x87_check_.guest_mxcsr(out.mxcsr) & kMxcsrControlBits;
  for (int i = 0; i < 8; ++i) audit.x87_depth += ((out.fptag >> (2 * i)) & 3) != 3 ? 1 : 0;
  audit.direction_flag = (out.eflags & kDirectionFlag) != 0;
  audit.caller_stack_write = caller_stack_write_;
  last_call_ = std::move(audit);
}

}  // namespace bench
