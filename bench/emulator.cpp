#include "emulator.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "bytes.h"
#include "instruction_sets.h"
#include "isolation.h"
#include "pe_format.h"

namespace bench {
namespace {

using pe::kPage;
// Guest calls return here. Nothing is ever mapped at this page, so a stray jump to it faults.
constexpr std::uint32_t kSentinel = 0x00020000;
constexpr std::uint32_t kStackBase = 0x00100000;
constexpr std::uint32_t kStackSize = 0x00100000;
constexpr std::uint32_t kStackTop = kStackBase + kStackSize - kPage;
// The system page: the descriptor table the guest's segments come from, and the few instructions
// that leave privilege level 0 for 3. Read-only and executable; the guest may read it, as user code
// may read a descriptor table, but cannot change it.
constexpr std::uint32_t kSystemPage = 0x00008000;
constexpr std::uint32_t kEnterUserMode = kSystemPage + 0x100;
constexpr std::uint32_t kInUserMode = kSystemPage + 0x200;
// Descriptor-table entries: 0 is the null descriptor.
constexpr std::uint16_t kUserCode = 1 << 3 | 3;
constexpr std::uint16_t kUserData = 2 << 3 | 3;
constexpr std::uint16_t kSystemCode = 3 << 3;
constexpr std::uint16_t kSystemData = 4 << 3;
constexpr std::uint8_t kInt3 = 0xCC;
constexpr std::uint8_t kRetImm16 = 0xC2;
constexpr std::uint32_t kTrapStride = 4;
constexpr std::size_t kMaxArguments = 8;

// Windows' initial floating-point state: 53-bit x87 precision, all exceptions masked.
constexpr std::uint32_t kX87ControlWord = 0x027F;
constexpr std::uint32_t kMxcsr = 0x1F80;
constexpr std::uint32_t kX87AllEmpty = 0xFFFF;
constexpr std::uint32_t kMxcsrControlBits = 0xFFC0;  // the low six bits are sticky exception flags
// Values the callee-saved registers hold when a guest call starts: distinct, and no address the
// guest could use, so that a callee that fails to restore one is seen.
constexpr std::uint32_t kCalleeSavedCanaries[4] = {0xEB0C0DE1, 0xE510C0DE, 0xED10C0DE, 0xEB9C0DE4};
constexpr int kCalleeSavedRegisters[4] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};

FaultKind fault_kind(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_FETCH_UNMAPPED:
      return FaultKind::kUnmappedAccess;
    case UC_MEM_WRITE_PROT:
      return FaultKind::kWriteProtected;
    case UC_MEM_READ_PROT:
    case UC_MEM_FETCH_PROT:
      return FaultKind::kProtection;
    default:
      return FaultKind::kOther;
  }
}

const char* access_name(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      return "read of unmapped memory";
    case UC_MEM_WRITE_UNMAPPED:
      return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED:
      return "jump to unmapped memory";
    case UC_MEM_WRITE_PROT:
      return "write to read-only memory";
    case UC_MEM_READ_PROT:
      return "read of unreadable memory";
    case UC_MEM_FETCH_PROT:
      return "execution of non-executable memory";
    default:
      return "invalid memory access";
  }
}

// What the guest did, in plain words, for a memory access the emulator refused.
const char* plain_access(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      return "read memory that nothing is mapped at";
    case UC_MEM_WRITE_UNMAPPED:
      return "wrote to memory that nothing is mapped at";
    case UC_MEM_FETCH_UNMAPPED:
      return "jumped to memory that nothing is mapped at";
    case UC_MEM_WRITE_PROT:
      return "wrote into read-only memory (code, read-only data or the headers)";
    case UC_MEM_READ_PROT:
      return "read memory that is not readable";
    case UC_MEM_FETCH_PROT:
      return "jumped into memory that is not executable";
    default:
      return "accessed memory it may not";
  }
}

// A flat 4 GB segment descriptor of privilege level `dpl`: 32-bit code (execute and read) or data
// (read and write), present, page-granular, marked accessed so that loading it writes nothing.
constexpr std::uint64_t flat_descriptor(bool code, std::uint64_t dpl) {
  const std::uint64_t access = 0x80 | dpl << 5 | 0x10 | (code ? 0x0B : 0x03);
  return 0xFFFF | access << 40 | std::uint64_t{0xF} << 48 | std::uint64_t{0xC} << 52;
}

// The processor exceptions by number; traps (3, 4 and software interrupts) stop after their
// instruction, faults at it.
const char* exception_name(std::uint32_t number) {
  static const char* const kNames[] = {"divide error",
                                       "debug exception",
                                       "non-maskable interrupt",
                                       "breakpoint",
                                       "overflow",
                                       "bound-range exceeded",
                                       "invalid opcode",
                                       "device not available",
                                       "double fault",
                                       "coprocessor segment overrun",
                                       "invalid TSS",
                                       "segment not present",
                                       "stack-segment fault",
                                       "general-protection fault",
                                       "page fault",
                                       nullptr,
                                       "x87 floating-point error",
                                       "alignment check",
                                       "machine check",
                                       "SIMD floating-point exception"};
  return number < std::size(kNames) && kNames[number] != nullptr ? kNames[number] : nullptr;
}

bool is_trap(std::uint32_t number) { return number == 3 || number == 4 || exception_name(number) == nullptr; }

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

// An emulator error that stopped a guest call, in plain words.
std::string plain_error(uc_err err) {
  switch (err) {
    case UC_ERR_EXCEPTION:
      return "raised a processor exception the host does not handle";
    default:
      return std::string("stopped the emulator (") + uc_strerror(err) + ")";
  }
}

}  // namespace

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

void Emulator::install_traps(std::uint32_t address, std::span<const int> argument_counts, TrapHandler handler) {
  const auto count = static_cast<std::uint32_t>(argument_counts.size());
  const std::uint32_t size = (kTrapStride * count + kPage - 1) / kPage * kPage;
  // Each trap is a callee-cleans return of its own argument count: the hook does the service's
  // work as the guest reaches it and the guest then returns by itself, which keeps the emulator
  // running instead of redirecting it. Traps the host does not offer, and every byte between
  // traps, are int3.
  std::vector<std::uint8_t> page(size, kInt3);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (argument_counts[i] < 0) continue;
    const auto popped = static_cast<std::uint16_t>(4 * argument_counts[i]);
    page[kTrapStride * i] = kRetImm16;
    page[kTrapStride * i + 1] = static_cast<std::uint8_t>(popped);
    page[kTrapStride * i + 2] = static_cast<std::uint8_t>(popped >> 8);
  }
  map(address, size, kRead | kWrite | kExec, "the host trap page");
  write(address, page);
  protect(address, size, kRead | kExec, "the host trap page");
  trap_base_ = address;
  trap_count_ = count;
  trap_handler_ = std::move(handler);
  remove_hook(trap_hook_);
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Emulator::on_trap), this, address,
                    address + size - 1),
        "adding the trap hook");
  trap_hook_ = hook;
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
  fault_detail_.clear();
  fault_plain_.clear();
  writes_.clear();
  instructions_ = 0;
  fault_kind_ = FaultKind::kOther;
  fault_address_ = 0;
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

std::uint32_t Emulator::trap_address(std::uint32_t position) const { return trap_base_ + kTrapStride * position; }

std::uint32_t Emulator::argument(std::uint32_t index) const {
  return read<std::uint32_t>(reg(UC_X86_REG_ESP) + 4 + 4 * index);
}

void Emulator::set_trap_result(std::uint32_t eax) { set_reg(UC_X86_REG_EAX, eax); }

void Emulator::watch_entry(std::uint32_t address, std::function<void()> handler) {
  entries_.emplace_back(address, std::move(handler));
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Emulator::on_entry), this, address, address),
        "adding an entry watch");
  entry_hooks_.push_back(hook);
}

void Emulator::on_entry(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  for (const auto& [entry, handler] : self.entries_) {
    if (entry != address) continue;
    try {
      handler();
    } catch (...) {
      self.trap_error_ = std::current_exception();
      uc_emu_stop(uc);
    }
    return;
  }
}

void Emulator::on_trap(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  const auto offset = static_cast<std::uint32_t>(address) - self.trap_base_;
  if (offset % kTrapStride != 0 || offset / kTrapStride >= self.trap_count_) {
    self.fault_detail_ = "jump into the host's trap page at " + hex(address) + ", not to one of its services";
    self.fault_plain_ = "jumped into the host's services page, between its services,";
    self.fault_kind_ = FaultKind::kProtection;
    self.fault_address_ = static_cast<std::uint32_t>(address);
    uc_emu_stop(uc);
    return;
  }
  try {
    if (++self.trap_calls_ > budget::kServiceCalls) {
      throw TrapFault(FaultKind::kTooManyServiceCalls, "made more than " + std::to_string(budget::kServiceCalls) +
                                                  " host-service calls in one call");
    }
    self.trap_handler_(offset / kTrapStride);
  } catch (...) {
    self.trap_error_ = std::current_exception();
    uc_emu_stop(uc);
  }
}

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

void Emulator::invalid_opcode(std::uint32_t eip) {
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
  fault_detail_ = "processor exception 6 (invalid opcode) at " + hex(eip) + (text.empty() ? "" : " ('" + text + "')");
  fault_plain_ = "ran an invalid instruction (" + (text.empty() ? std::string() : "'" + text + "', ") +
                 "processor exception 6: invalid opcode)";
}

void Emulator::privileged(std::uint32_t eip) {
  const std::optional<Decoded> instruction = decode(eip);
  const std::string text = instruction ? instruction->text : "?";
  fault_detail_ = "privileged instruction '" + text + "' at " + hex(eip);
  fault_plain_ = "ran '" + text + "', an instruction a user-mode process may not run,";
  fault_kind_ = FaultKind::kPrivileged;
  fault_address_ = eip;
}

void Emulator::on_interrupt(uc_struct* uc, std::uint32_t number, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  const std::uint32_t eip = self.reg(UC_X86_REG_EIP);
  uc_emu_stop(uc);
  const std::optional<Decoded> instruction = is_trap(number) ? std::nullopt : self.decode(eip);
  if (instruction && instruction->system) {
    self.privileged(eip);
    return;
  }
  const char* name = exception_name(number);
  const std::string what = name != nullptr ? "processor exception " + std::to_string(number) + " (" + name + ")"
                                           : "software interrupt " + std::to_string(number);
  if (is_trap(number)) {
    self.fault_detail_ = what + " raised by guest code before " + hex(eip);
    self.fault_plain_ = "raised " + what;
  } else {
    self.fault_detail_ = what + " at " + hex(eip) + (instruction ? " ('" + instruction->text + "')" : "");
    self.fault_plain_ = "raised " + what + (instruction ? " on '" + instruction->text + "'" : "");
  }
  self.fault_kind_ = FaultKind::kInterrupt;
  self.fault_address_ = eip;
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

void Emulator::on_caller_stack_write(uc_struct*, int, std::uint64_t address, int size, std::int64_t,
                                     void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  if (!self.caller_stack_write_) {
    self.caller_stack_write_ = GuestWrite{static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size)};
  }
}

void Emulator::remove_hook(std::size_t& slot) {
  if (slot == 0) return;
  const uc_hook hook = slot;
  slot = 0;
  check(uc_hook_del(uc_, hook), "removing a hook");
}

void Emulator::count_instructions(std::uint32_t begin, std::uint32_t end) {
  remove_hook(counter_hook_);
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Emulator::on_counted), this, begin, end - 1),
        "adding the instruction counter");
  counter_hook_ = hook;
}

void Emulator::stop_counting() { remove_hook(counter_hook_); }

void Emulator::on_counted(uc_struct*, std::uint64_t, std::uint32_t, void* self_ptr) {
  ++static_cast<Emulator*>(self_ptr)->instructions_;
}

void Emulator::watch_writes(std::uint32_t begin, std::uint32_t end) {
  remove_hook(write_hook_);
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Emulator::on_write), this, begin, end - 1),
        "adding the write watch");
  write_hook_ = hook;
}

void Emulator::stop_watching_writes() { remove_hook(write_hook_); }

void Emulator::on_write(uc_struct*, int, std::uint64_t address, int size, std::int64_t, void* self_ptr) {
  static_cast<Emulator*>(self_ptr)->writes_.push_back(
      {static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size)});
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
    self.fault_detail_ = "processor exception 6 (invalid opcode) at " + hex(unsupported->address) + " (bytes " +
                         unsupported->mnemonic + ")";
    self.fault_plain_ = "raised processor exception 6 (invalid opcode) on the bytes " + unsupported->mnemonic +
                        ", which no processor runs as an instruction,";
    self.fault_kind_ = FaultKind::kInterrupt;
    self.fault_address_ = unsupported->address;
    return;
  }
  const ExtensionInfo& extension = extension_info(unsupported->extension);
  const std::string what = unsupported->mnemonic + ", " + std::string(extension.a_name) + " instruction, which " +
                           std::string(extension_needs(unsupported->extension));
  const std::string machine = self.machine().describe();
  self.fault_detail_ = "unsupported instruction " + what + ", at " + hex(unsupported->address) +
                       "; the emulator runs as " + machine;
  self.fault_plain_ = "ran " + what + " (the host runs as " + machine + "),";
  self.fault_kind_ = FaultKind::kUnsupportedInstruction;
  self.fault_address_ = unsupported->address;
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

bool Emulator::on_invalid_memory(uc_struct*, int type, std::uint64_t address, int size, std::int64_t, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  self.fault_detail_ = std::string(access_name(type)) + " (" + std::to_string(size) + " bytes at " + hex(address) + ")";
  self.fault_plain_ = std::string(plain_access(type)) + ": " + std::to_string(size) + " bytes";
  self.fault_kind_ = fault_kind(type);
  self.fault_address_ = static_cast<std::uint32_t>(address);
  return false;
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

std::string CallName::str() const {
  std::string out(text);
  if (address) out += " " + hex(*address);
  if (!joiner.empty())
    out += " " + std::string(joiner) + " " + (second_is_address ? hex(second) : std::to_string(second));
  return out;
}

GuestFault emulator_failure(const EmulatorFailure& failure, const std::string& call) {
  const std::string where = failure.address != 0 ? " on the guest code at " + hex(failure.address) : "";
  return GuestFault(FaultKind::kEmulatorFailed, failure.address, failure.address, call,
                    "the emulator itself failed (" + failure.cause() + ")" + where +
                        ", in a process of the bench's own; the call was stopped there",
                    "made the emulator itself fail (" + failure.cause() + ")");
}

CallResult Emulator::call(std::uint32_t function, std::span<const std::uint32_t> arguments, const CallName& name) {
  if (const auto failed = failed_.find(function); failed != failed_.end()) {
    ++call_count_;
    throw GuestFault(FaultKind::kEmulatorFailed, failed->second.address(), failed->second.stopped_at(), name.str(),
                     failed->second.detail() + " in an earlier call of this function, which is not run again",
                     failed->second.plain());
  }
  // Numbered on this thread, so that a rerun of the same work knows the call in which the emulator
  // failed before, and fails it instead of making it.
  const std::uint64_t sequence = isolation::begin_call(uc_, name.text, function);
  struct EndCall {
    ~EndCall() { isolation::end_call(); }
  } end_call;
  if (const EmulatorFailure* failure = isolation::failed_call(sequence); failure && failure->function == function) {
    ++call_count_;
    const GuestFault fault = emulator_failure(*failure, name.str());
    failed_.insert_or_assign(function, fault);
    throw fault;
  }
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
  CallAudit audit;
  audit.function = function;
  for (int i = 0; i < 4; ++i) audit.callee_saved_before[i] = kCalleeSavedCanaries[i];
  audit.fpcw_before = caller_fpcw_;
  audit.mxcsr_before = caller_mxcsr_ & kMxcsrControlBits;
  trap_error_ = nullptr;
  fault_detail_.clear();
  fault_plain_.clear();
  fault_kind_ = FaultKind::kOther;
  fault_address_ = 0;
  ++call_count_;
  writes_.clear();
  instructions_ = 0;
  trap_calls_ = 0;
  caller_stack_write_.reset();
  x87_check_.start_call(caller_fpcw_, caller_mxcsr_);

  const uc_err err = uc_emu_start(uc_, function, kSentinel, 0, budget::kInstructions);
  enum { kEip, kEsp, kEax, kEbx, kEsi, kEdi, kEbp, kFpcw, kMxcsrOut, kFptag, kEflags, kOutCount };
  std::uint32_t out[kOutCount] = {};
  int out_registers[kOutCount] = {UC_X86_REG_EIP,   UC_X86_REG_ESP,    UC_X86_REG_EAX,  UC_X86_REG_EBX,
                                  UC_X86_REG_ESI,   UC_X86_REG_EDI,    UC_X86_REG_EBP,  UC_X86_REG_FPCW,
                                  UC_X86_REG_MXCSR, UC_X86_REG_FPTAG,  UC_X86_REG_EFLAGS};
  void* out_pointers[kOutCount];
  for (int i = 0; i < kOutCount; ++i) out_pointers[i] = &out[i];
  check(uc_reg_read_batch(uc_, out_registers, out_pointers, kOutCount), "reading the registers after a call");
  const std::uint32_t eip = out[kEip];
  if (trap_error_) {
    try {
      std::rethrow_exception(trap_error_);
    } catch (const TrapFault& e) {
      throw GuestFault(e.kind(), 0, eip, name.str(), e.what());
    } catch (const std::exception& e) {
      throw GuestFault(FaultKind::kServiceFailed, 0, eip, name.str(), e.what());
    }
  }
  // The emulator reports an invalid opcode as an error of its own, with EIP at the instruction; an
  // instruction known to abort it was not run: the call stopped at the exit before it.
  if (fault_detail_.empty() &&
      (err == UC_ERR_INSN_INVALID || (err == UC_ERR_OK && eip != kSentinel && refused_.contains(eip)))) {
    invalid_opcode(eip);
  }
  if (err != UC_ERR_OK || !fault_detail_.empty()) {
    std::string detail = fault_detail_.empty() ? std::string(uc_strerror(err)) : fault_detail_;
    if (fault_kind_ == FaultKind::kInterrupt || fault_kind_ == FaultKind::kPrivileged) {
      // The exception names its instruction's own address.
      throw GuestFault(fault_kind_, 0, fault_address_, name.str(), "guest fault: " + detail, fault_plain_);
    }
    const bool memory = fault_kind_ != FaultKind::kOther;
    throw GuestFault(fault_detail_.empty() ? FaultKind::kOther : fault_kind_, memory ? fault_address_ : 0, eip,
                     name.str(),
                     "guest fault: " + detail + " in the basic block starting at " + hex(eip) +
                         " (the faulting instruction lies within that block)",
                     fault_detail_.empty() ? plain_error(err) : fault_plain_);
  }
  if (eip != kSentinel) {
    throw GuestFault(
        FaultKind::kBudget, 0, eip, name.str(),
        "did not return within " + std::to_string(budget::kInstructions) + " instructions; stopped at " + hex(eip));
  }
  if (out[kEsp] < kStackBase || out[kEsp] - kStackBase >= kStackSize) {
    throw GuestFault(FaultKind::kUnbalancedStack, out[kEsp], function, name.str(),
                     "moved the stack pointer outside the stack, to " + hex(out[kEsp]));
  }
  const std::uint32_t popped = out[kEsp] - (esp + 4);
  if (popped != argument_bytes) {
    throw GuestFault(FaultKind::kUnbalancedStack, 0, function, name.str(),
                     "unbalanced stack: the callee popped " + std::to_string(static_cast<std::int32_t>(popped)) +
                         " bytes of arguments, expected " + std::to_string(argument_bytes));
  }
  for (int i = 0; i < 4; ++i) audit.callee_saved_after[i] = out[kEbx + i];
  audit.fpcw_after = static_cast<std::uint16_t>(out[kFpcw]);
  // The flush-to-zero the x87 checks hid from x87 code is still the guest's.
  audit.mxcsr_after = x87_check_.guest_mxcsr(out[kMxcsrOut]) & kMxcsrControlBits;
  for (int i = 0; i < 8; ++i) audit.x87_depth += ((out[kFptag] >> (2 * i)) & 3) != 3 ? 1 : 0;
  constexpr std::uint32_t kDirectionFlag = 1u << 10;
  audit.direction_flag = (out[kEflags] & kDirectionFlag) != 0;
  audit.caller_stack_write = caller_stack_write_;
  last_call_ = std::move(audit);

  CallResult result;
  result.eax = out[kEax];
  if (last_call_.x87_depth != 0) {
    result.has_st0 = true;
    result.st0 = pop_st0(&last_call_.st0_exact);
  }
  return result;
}

}  // namespace bench
