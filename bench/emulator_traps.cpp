// The emulator's traps and watches: the host's trap page and the hook that serves it, the entry
// watches, the watch on guest writes, the watch on the caller's stack and the instruction counter.
#include <unicorn/unicorn.h>

#include "emulator.h"
#include "emulator_layout.h"

namespace bench {
namespace {

using layout::kPage;
// Every byte of the trap page starts as this value; the trap slots are then overwritten, so only
// the padding and the slots of services the host does not offer keep it.
constexpr std::uint8_t kInt3 = 0xCC;
// Opcode of `ret imm16`, which pops the return address and then the given number of argument
// bytes, the callee-cleans return each offered trap ends in.
constexpr std::uint8_t kRetImm16 = 0xC2;
// A trap slot is three bytes of `ret imm16` plus one byte of padding, so trap `i` starts at base +
// 4 * i.
constexpr std::uint32_t kTrapStride = 4;

}  // namespace

void Emulator::install_traps(std::uint32_t address, std::span<const int> argument_counts, TrapHandler handler) {
  const auto count = static_cast<std::uint32_t>(argument_counts.size());
  // Rounds the traps' bytes up to whole pages for mapping. For example, 5 traps need 20 bytes,
  // which round up to one kPage.
  const std::uint32_t size = (kTrapStride * count + kPage - 1) / kPage * kPage;
  // Each trap is a callee-cleans return of its own argument count: the hook does the service's
  // work as the guest reaches it and the guest then returns by itself, which keeps the emulator
  // running instead of redirecting it. Traps the host does not offer, and every byte between
  // traps, are int3.
  std::vector<std::uint8_t> page(size, kInt3);
  for (std::uint32_t i = 0; i < count; ++i) {
    // A negative argument count marks a service the host does not offer; its slot keeps the int3
    // fill.
    if (argument_counts[i] < 0) continue;
    // Each argument is one 4-byte stack slot. For example, 3 arguments pop 12 bytes, so the slot
    // reads C2 0C 00 (low byte, then high byte).
    const auto popped = static_cast<std::uint16_t>(4 * argument_counts[i]);
    page[kTrapStride * i] = kRetImm16;
    page[kTrapStride * i + 1] = static_cast<std::uint8_t>(popped);
    page[kTrapStride * i + 2] = static_cast<std::uint8_t>(popped >> 8);
  }
  // Mapped writable only long enough to write the traps, then narrowed to read and execute, so the
  // guest cannot rewrite them.
  map(address, size, kRead | kWrite | kExec, "the host trap page");
  write(address, page);
  protect(address, size, kRead | kExec, "the host trap page");
  trap_base_ = address;
  trap_count_ = count;
  trap_handler_ = std::move(handler);
  // A second install replaces the first hook instead of adding another on the same range.
  remove_hook(trap_hook_);
  uc_hook hook;
  // The hook covers only the trap page, so ordinary guest code does not pay for it.
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Emulator::on_trap), this, address,
                    address + size - 1),
        "adding the trap hook");
  trap_hook_ = hook;
}

std::uint32_t Emulator::trap_address(std::uint32_t position) const { return trap_base_ + kTrapStride * position; }

// The hook runs at the trap's first byte, before its `ret`, so ESP still points at the return
// address the guest's call pushed, and argument 0 is the slot above it.
std::uint32_t Emulator::argument(std::uint32_t index) const {
  return read<std::uint32_t>(reg(UC_X86_REG_ESP) + 4 + 4 * index);
}

// The `ret imm16` that runs after the hook leaves EAX as it is, so the guest's call returns this
// value.
void Emulator::set_trap_result(std::uint32_t eax) { set_reg(UC_X86_REG_EAX, eax); }

void Emulator::on_trap(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  const auto offset = static_cast<std::uint32_t>(address) - self.trap_base_;
  // A landing that is not on a slot start, or lies past the last trap, stops the call. For
  // example, base + 6 gives offset 6, and 6 % 4 = 2 stops it.
  if (offset % kTrapStride != 0 || offset / kTrapStride >= self.trap_count_) {
    self.stop_ = stop::BetweenTraps{.address = static_cast<std::uint32_t>(address)};
    uc_emu_stop(uc);
    return;
  }
  // An exception must not unwind through Unicorn's C frames, so it is kept in trap_error_ and the
  // emulator is stopped instead.
  try {
    // The count rises before the handler runs, so the call that exceeds budget::kServiceCalls is
    // refused, through the same path as a handler's own throw.
    if (++self.trap_calls_ > budget::kServiceCalls) {
      throw TrapFault(stop::TooManyServiceCalls{});
    }
    self.trap_handler_(offset / kTrapStride);
  } catch (...) {
    self.trap_error_ = std::current_exception();
    uc_emu_stop(uc);
  }
}

// Each watch adds its own one-address hook; on_entry finds its handler by address in entries_.
void Emulator::watch_entry(std::uint32_t address, std::function<void()> handler) {
  entries_.emplace_back(address, std::move(handler));
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Emulator::on_entry), this, address, address),
        "adding an entry watch");
  entry_hooks_.push_back(hook);
}

void Emulator::on_entry(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  // Only the first handler registered for the address runs each time a hook fires.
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

// `end` is exclusive; a new watch replaces the earlier one.
void Emulator::watch_writes(std::uint32_t begin, std::uint32_t end) {
  remove_hook(write_hook_);
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Emulator::on_write), this, begin, end - 1),
        "adding the write watch");
  write_hook_ = hook;
}

void Emulator::stop_watching_writes() { remove_hook(write_hook_); }

// Every write in the range is appended in order, repeated writes to one address included.
void Emulator::on_write(uc_struct*, int, std::uint64_t address, int size, std::int64_t, void* self_ptr) {
  static_cast<Emulator*>(self_ptr)->writes_.push_back(
      {static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size)});
}

void Emulator::on_caller_stack_write(uc_struct*, int, std::uint64_t address, int size, std::int64_t,
                                     void* self_ptr) {
  auto& self = *static_cast<Emulator*>(self_ptr);
  // Only the first write to the caller's stack is kept; later writes leave it as it is.
  if (!self.caller_stack_write_) {
    self.caller_stack_write_ = GuestWrite{static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size)};
  }
}

// Counts each instruction run in [begin, end); a new range replaces the earlier counter.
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

}  // namespace bench
