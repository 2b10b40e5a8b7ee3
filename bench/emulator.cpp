// The emulator's memory and state: opening Unicorn and Capstone with the hooks every call needs,
// mappings and their protection, the host's reads and writes of guest memory (with the exits that
// keep the translator from instructions known to abort it), registers, and the reset to a fresh
// machine.
#include "emulator.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <memory>

#include "bytes.h"
#include "emulator_layout.h"
#include "instruction_sets.h"

namespace bench {

using namespace layout;

Emulator::Emulator() : caller_fpcw_(kX87ControlWord), caller_mxcsr_(kMxcsr) {
  check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "opening the x86-32 emulator");
  csh disassembler = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &disassembler) != CS_ERR_OK) {
    uc_close(uc_);
    throw EmulatorError("emulator: cannot open the disassembler");
  }
  cs_option(disassembler, CS_OPT_DETAIL, CS_OPT_ON);  // for the operands of mov crN / drN
  disassembler_ = disassembler;
  map(kStackBase, kStackSize, kRead | kWrite, "the guest stack");
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Emulator::on_interrupt), this, 1, 0),
        "adding the interrupt hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Emulator::on_invalid_memory), this, 1, 0),
        "adding the memory hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Emulator::on_block), this, 1, 0),
        "adding the processor check");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Emulator::on_cpuid), this, 1, 0,
                    UC_X86_INS_CPUID),
        "adding the processor identification");
  // Port input and output are allowed at privilege level 3 by the emulator, and system calls are
  // passed over: each of them stops the call here.
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Emulator::on_port_in), this, 1, 0, UC_X86_INS_IN),
        "adding the port-input hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Emulator::on_port_out), this, 1, 0,
                    UC_X86_INS_OUT),
        "adding the port-output hook");
  for (int instruction : {UC_X86_INS_SYSCALL, UC_X86_INS_SYSENTER}) {
    check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Emulator::on_system_call), this, 1, 0,
                      instruction),
          "adding the system-call hook");
  }
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Emulator::on_caller_stack_write), this,
                    kStackTop, kStackBase + kStackSize - 1),
        "adding the caller's stack watch");
  enter_user_mode();
  // From here on executable memory is scanned for instructions known to abort the translator.
  scanning_ = true;
}

Emulator::~Emulator() {
  if (user_mode_ != nullptr) uc_context_free(user_mode_);
  csh disassembler = disassembler_;
  if (disassembler != 0) cs_close(&disassembler);
  if (uc_ != nullptr) uc_close(uc_);
}

void Emulator::check(int err, std::string_view what) const {
  if (err != UC_ERR_OK) {
    throw EmulatorError("emulator: " + std::string(what) + ": " + uc_strerror(static_cast<uc_err>(err)));
  }
}

void Emulator::map(std::uint32_t address, std::uint32_t size, std::uint32_t protection, std::string_view what) {
  check(uc_mem_map(uc_, address, size, protection), "mapping " + std::string(what) + " at " + hex(address));
  mark_executable(address, size, (protection & kExec) != 0);
}

void Emulator::protect(std::uint32_t address, std::uint32_t size, std::uint32_t protection, std::string_view what) {
  check(uc_mem_protect(uc_, address, size, protection), "protecting " + std::string(what) + " at " + hex(address));
  mark_executable(address, size, (protection & kExec) != 0);
}

void Emulator::mark_executable(std::uint32_t address, std::uint32_t size, bool executable) {
  const std::uint64_t end = std::uint64_t{address} + size;
  for (std::uint64_t page = address / kPage; page * kPage < end; ++page) {
    if (executable) {
      executable_pages_.insert(static_cast<std::uint32_t>(page));
    } else {
      executable_pages_.erase(static_cast<std::uint32_t>(page));
    }
  }
  if (executable) refuse_fatal_encodings(address, size);
}

bool Emulator::touches_executable(std::uint32_t address, std::uint32_t size) const {
  if (executable_pages_.empty() || size == 0) return false;
  const auto first = executable_pages_.lower_bound(address / kPage);
  return first != executable_pages_.end() && std::uint64_t{*first} * kPage < std::uint64_t{address} + size;
}

void Emulator::refuse_fatal_encodings(std::uint32_t address, std::uint32_t size) {
  // The bench's own system page comes first: its code is the bench's.
  if (!scanning_) return;
  // The bytes around the range too: an instruction may start before it and end in it.
  constexpr auto kBefore = static_cast<std::uint32_t>(kLongestInstruction);
  const std::uint32_t begin = address >= kBefore ? address - kBefore : 0;
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{address} + size + 1, 0x1'0000'0000);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - begin));
  // Read page by page: a neighbour may not be mapped.
  const std::unique_ptr<bool[]> readable(new bool[bytes.size()]());
  for (std::uint64_t at = begin; at < end;) {
    const std::uint64_t page_end = std::min<std::uint64_t>((at / kPage + 1) * kPage, end);
    const std::size_t offset = static_cast<std::size_t>(at - begin);
    if (uc_mem_read(uc_, at, bytes.data() + offset, static_cast<std::size_t>(page_end - at)) == UC_ERR_OK) {
      std::fill(readable.get() + offset, readable.get() + (page_end - begin), true);
    }
    at = page_end;
  }
  // The exits of the range as its bytes are now: those of bytes since rewritten go.
  std::set<std::uint64_t> found;
  for (const std::uint32_t at : translator_aborts(bytes, std::span<const bool>(readable.get(), bytes.size()), begin)) {
    if (executable_pages_.contains(at / kPage)) found.insert(at);
  }
  // Only the positions whose opcode lies in the range can change: scanned bytes before the range
  // were not written.
  const auto first = refused_.lower_bound(begin);
  const auto last = refused_.lower_bound(end);
  std::vector<std::uint64_t> changed;
  for (auto it = first; it != last; ++it) {
    if (!found.contains(*it)) changed.push_back(*it);
  }
  for (const std::uint64_t at : found) {
    if (!refused_.contains(at)) changed.push_back(at);
  }
  if (changed.empty()) return;
  refused_.erase(first, last);
  refused_.insert(found.begin(), found.end());
  set_exits();
  // Code translated before an exit was set or taken away there would run past it, or stop there.
  for (const std::uint64_t at : changed) check(uc_ctl_remove_cache(uc_, at, at + 1), "discarding translated code");
}

void Emulator::set_exits() {
  // Without such instructions a call ends where it returns to the sentinel, the `until` of each
  // start; with them, at the sentinel or an exit before one of them. Unicorn's exits cost
  // translations on some calls, so they are on only while there is an instruction to refuse.
  if (refused_.empty()) {
    if (exits_on_) check(uc_ctl_exits_disable(uc_), "disabling the emulator's exits");
    exits_on_ = false;
    return;
  }
  if (!exits_on_) check(uc_ctl_exits_enable(uc_), "enabling the emulator's exits");
  exits_on_ = true;
  std::vector<std::uint64_t> exits(refused_.begin(), refused_.end());
  exits.push_back(kSentinel);
  check(uc_ctl_set_exits(uc_, exits.data(), exits.size()), "setting the emulator's exits");
}

void Emulator::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (uc_mem_read(uc_, address, out.data(), out.size()) != UC_ERR_OK) {
    throw EmulatorError("guest memory: cannot read " + std::to_string(out.size()) + " bytes at " + hex(address));
  }
}

void Emulator::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  cpu_check_.forget(address, static_cast<std::uint32_t>(bytes.size()));
  if (uc_mem_write(uc_, address, bytes.data(), bytes.size()) != UC_ERR_OK) {
    throw EmulatorError("guest memory: cannot write " + std::to_string(bytes.size()) + " bytes at " + hex(address));
  }
  const auto size = static_cast<std::uint32_t>(bytes.size());
  if (touches_executable(address, size)) {
    // The emulator keeps code it translated until told: what ran there before must not run again.
    check(uc_ctl_remove_cache(uc_, std::uint64_t{address}, std::uint64_t{address} + size), "discarding translated code");
    refuse_fatal_encodings(address, size);
  }
}

std::uint32_t Emulator::reg(int id) const {
  std::uint32_t value = 0;
  check(uc_reg_read(uc_, id, &value), "reading a register");
  return value;
}

void Emulator::set_reg(int id, std::uint32_t value) { check(uc_reg_write(uc_, id, &value), "writing a register"); }

void Emulator::remove_hook(std::size_t& slot) {
  if (slot == 0) return;
  const uc_hook hook = slot;
  slot = 0;
  check(uc_hook_del(uc_, hook), "removing a hook");
}

void Emulator::reset() {
  remove_hook(trap_hook_);
  for (std::size_t& hook : entry_hooks_) remove_hook(hook);
  entry_hooks_.clear();
  entries_.clear();
  stop_watching_writes();
  stop_counting();
  for (std::size_t& hook : x87_hooks_) remove_hook(hook);
  x87_hooks_.clear();
  x87_check_.forget_hooks();
  uc_mem_region* regions = nullptr;
  std::uint32_t count = 0;
  check(uc_mem_regions(uc_, &regions, &count), "listing the mappings");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mapped;
  for (std::uint32_t i = 0; i < count; ++i) mapped.emplace_back(regions[i].begin, regions[i].end);
  uc_free(regions);
  for (const auto& [begin, end] : mapped) {
    if (begin == kStackBase || begin == kSystemPage) continue;
    // Code translated for the last module must not run for the next one at the same addresses. (A
    // flush of the whole translation cache would clear all of its buffer, hundreds of milliseconds.)
    check(uc_ctl_remove_cache(uc_, begin, end + 1), "discarding translated code");
    check(uc_mem_unmap(uc_, begin, end - begin + 1), "removing a mapping");
  }
  static const std::vector<std::uint8_t> kZeroStack(kStackSize, 0);
  write(kStackBase, kZeroStack);
  trap_base_ = 0;
  trap_count_ = 0;
  trap_handler_ = nullptr;
  trap_error_ = nullptr;
  stop_.reset();
  writes_.clear();
  instructions_ = 0;
  last_call_ = CallAudit{};
  call_count_ = 0;
  cpu_check_.set_machine(Machine::period());
  caller_fpcw_ = kX87ControlWord;
  caller_mxcsr_ = kMxcsr;
  executable_pages_.clear();
  executable_pages_.insert(kSystemPage / kPage);
  refused_.clear();
  set_exits();
  failed_.clear();
}

void Emulator::reset_fpu() {
  set_reg(UC_X86_REG_FPCW, kX87ControlWord);
  set_reg(UC_X86_REG_FPSW, 0);
  set_reg(UC_X86_REG_FPTAG, kX87AllEmpty);
  set_reg(UC_X86_REG_MXCSR, kMxcsr);
}

double Emulator::pop_st0(bool* exact) {
  // ST0 comes as an 80-bit extended value. The emulator wraps silently on eight unpopped results,
  // so the stack is emptied after every read.
  std::uint8_t raw[16] = {};
  check(uc_reg_read(uc_, UC_X86_REG_ST0, raw), "reading ST0");
  long double extended = 0;
  static_assert(sizeof(long double) >= 10);
  std::memcpy(&extended, raw, 10);
  reset_fpu();
  const auto value = static_cast<double>(extended);
  *exact = value == extended || (value != value && extended != extended);
  return value;
}

}  // namespace bench
