// An x86-32 guest machine over Unicorn: its memory, host traps and watches, and bounded guest calls
// that either return as the calling convention promises, audited, or stop with a typed reason
// (guest_fault.h). Its code: emulator.cpp (memory, state, reset), emulator_user_mode.cpp,
// emulator_traps.cpp (traps and watches), emulator_stops.cpp (what stops a call), emulator_call.cpp
// (a call, step by step) and emulator_x87.cpp (the x87 checks' side).
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "budget.h"
#include "cpu_model.h"
#include "guest_fault.h"
#include "isolation.h"
#include "x87_check.h"

struct uc_struct;
struct uc_context;

namespace bench {

// The fault of a guest call in which the emulator itself failed, as a process of the bench's own
// found it (isolation.h): named `call`, at the guest code the emulator was on.
GuestFault emulator_failure(const EmulatorFailure& failure, const std::string& call);

// A failure of the emulator itself or of a host-side memory access (unmapped guest address).
class EmulatorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum Protection : std::uint32_t {
  kRead = 1,
  kWrite = 2,
  kExec = 4,
};

// A write by guest code (not by the host) into a watched range.
struct GuestWrite {
  std::uint32_t address;
  std::uint32_t size;
  bool operator==(const GuestWrite&) const = default;
};

struct CallResult {
  std::uint32_t eax = 0;
  double st0 = 0.0;  // the x87 top of stack, for callbacks that return a double
  bool has_st0 = false;
};

// Names a guest call in its errors: a text, optionally followed by an address and a second
// part ("value callback 0x10001190 of element 0x10003140"). Formatted only when an error needs it,
// so that calling is cheap; it refers to the caller's strings and lives only for the call.
struct CallName {
  CallName(const char* text) : text(text) {}
  CallName(std::string_view text) : text(text) {}
  CallName(const std::string& text) : text(text) {}
  CallName(std::string_view text, std::uint32_t address, std::string_view joiner = {}, std::uint32_t second = 0,
           bool second_is_address = true)
      : text(text), address(address), joiner(joiner), second(second), second_is_address(second_is_address) {}
  std::string str() const;

  std::string_view text;
  std::optional<std::uint32_t> address;
  std::string_view joiner;
  std::uint32_t second = 0;
  bool second_is_address = true;
};

// What a guest call that returned left behind of the state its caller owns. The calling convention
// binds the callee to restore EBX, ESI, EDI and EBP, to leave the x87 stack empty (or holding just
// its floating-point result) and to leave the control words as it found them.
struct CallAudit {
  static constexpr const char* kRegisterNames[4] = {"EBX", "ESI", "EDI", "EBP"};
  std::uint32_t function = 0;
  std::uint32_t callee_saved_before[4] = {};  // EBX, ESI, EDI, EBP
  std::uint32_t callee_saved_after[4] = {};
  int x87_depth = 0;  // values left on the x87 stack
  std::uint16_t fpcw_before = 0, fpcw_after = 0;
  std::uint32_t mxcsr_before = 0, mxcsr_after = 0;  // control bits only; the sticky flags are masked off
  bool st0_exact = true;  // the x87 result, if any, was a double exactly: no excess precision or range
  bool direction_flag = false;                       // DF set on return; the convention requires it clear
  // The first write above the callee's frame (return address and arguments), into its caller's stack.
  std::optional<GuestWrite> caller_stack_write;
};

class Emulator {
 public:
  // A host trap: the guest called `position` of the trap page. The handler reads its arguments
  // with `argument` and may set its result with `set_trap_result`; a handler that throws aborts the guest
  // call, which then fails with the handler's message.
  using TrapHandler = std::function<void(std::uint32_t position)>;

  Emulator();
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void map(std::uint32_t address, std::uint32_t size, std::uint32_t protection, std::string_view what);
  void protect(std::uint32_t address, std::uint32_t size, std::uint32_t protection, std::string_view what);

  void read(std::uint32_t address, std::span<std::uint8_t> out) const;
  void write(std::uint32_t address, std::span<const std::uint8_t> bytes);

  template <class T>
  requires std::is_trivially_copyable_v<T> T read(std::uint32_t address)
  const {
    T value;
    std::uint8_t raw[sizeof(T)];
    read(address, std::span<std::uint8_t>(raw));
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }
  template <class T>
  requires std::is_trivially_copyable_v<T>
  void write(std::uint32_t address, const T& value) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    write(address, std::span<const std::uint8_t>(raw));
  }

  // Maps a page of traps at `address`, one for each entry of `argument_counts`: a guest call to
  // `trap_address(n)` reaches `handler(n)`, then returns to its caller popping that many 32-bit
  // arguments. A trap whose count is negative is not offered: reaching it stops the call.
  void install_traps(std::uint32_t address, std::span<const int> argument_counts, TrapHandler handler);

  // Back to the state of a fresh emulator, keeping the translator it has started: every mapping but
  // the guest stack (zeroed) removed, the trap, write and counting hooks removed, translated code
  // discarded. A host reuses an engine this way across modules (the fuzz targets do), which saves
  // the start of a new emulator on every load.
  void reset();
  std::uint32_t trap_address(std::uint32_t position) const;

  // Makes reaching guest address `address` call `handler` before the instruction there runs; the
  // handler may throw TrapFault to end the call. Set before the code at `address` first runs, for
  // the host's whole life; `reset` removes them.
  void watch_entry(std::uint32_t address, std::function<void()> handler);

  // Arguments of the trap being handled: argument 0 is the first pushed by the guest's caller.
  std::uint32_t argument(std::uint32_t index) const;
  // The value the trap being handled returns in EAX.
  void set_trap_result(std::uint32_t eax);

  // Calls a callee-cleans guest function with 32-bit arguments and checks that it returned to the
  // caller with exactly its arguments popped. `name` appears in every error.
  CallResult call(std::uint32_t function, std::span<const std::uint32_t> arguments, const CallName& name);

  // Records every guest write into [begin, end) during each call; `writes()` lists those of the last
  // call. Host-side writes (services, `write`) are not recorded. One range is watched at a time: a
  // second call moves the watch, and `stop_watching_writes` ends it.
  void watch_writes(std::uint32_t begin, std::uint32_t end);
  void stop_watching_writes();
  const std::vector<GuestWrite>& writes() const { return writes_; }

  // From now on counts the guest instructions that each call executes within [begin, end);
  // `instructions()` gives the count of the last call. Instructions on the trap page, the host's,
  // are outside any module range. Every call is slower while counting: it is for measurement. One
  // range is counted at a time: a second call moves the counter, and `stop_counting` ends it.
  void count_instructions(std::uint32_t begin, std::uint32_t end);
  void stop_counting();
  std::uint64_t instructions() const { return instructions_; }

  std::uint32_t reg(int id) const;
  void set_reg(int id, std::uint32_t value);

  // The audit of the last guest call that returned to its caller (faulting calls leave it as it was).
  const CallAudit& last_call() const { return last_call_; }
  // Every call counted since the emulator was made, including faulting ones.
  std::uint64_t call_count() const { return call_count_; }

  // The processor and Windows the guest runs on, by default a Pentium under Windows 95: CPUID
  // answers as that processor; running an instruction beyond them stops a call with
  // FaultKind::kUnsupportedInstruction, and bytes that no processor runs with the invalid-opcode
  // exception (FaultKind::kInterrupt).
  void set_machine(const Machine& machine) { cpu_check_.set_machine(machine); }
  const Machine& machine() const { return cpu_check_.machine(); }

  // The x87 control word and MXCSR the caller holds when it calls, as a host might have set them;
  // by default Windows' initial ones.
  void set_caller_fpu(std::uint16_t fpcw, std::uint32_t mxcsr) {
    caller_fpcw_ = fpcw;
    caller_mxcsr_ = mxcsr;
  }

 private:
  // Memory and state (emulator.cpp).
  void mark_executable(std::uint32_t address, std::uint32_t size, bool executable);
  bool touches_executable(std::uint32_t address, std::uint32_t size) const;
  // Keeps Unicorn from translating instructions known to abort it: every place where one could
  // start in the executable range [address, address + size) becomes an exit, where a call stops
  // before the instruction is translated and fails as the invalid opcode it is.
  void refuse_fatal_encodings(std::uint32_t address, std::uint32_t size);
  void set_exits();
  // Removes the hook in `slot`, if any, and leaves the slot empty.
  void remove_hook(std::size_t& slot);
  void reset_fpu();
  // ST0 as a double, and whether it held that double exactly.
  double pop_st0(bool* exact);
  void check(int err, std::string_view what) const;

  // Enters user mode, once: the guest runs at privilege level 3 on flat segments of its own
  // (emulator_user_mode.cpp).
  void enter_user_mode();

  // Traps and watches (emulator_traps.cpp).
  static void on_trap(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void on_entry(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void on_write(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);
  static void on_counted(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void on_caller_stack_write(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value,
                                    void* self);

  // What stops a call: the hooks that record the reason (emulator_stops.cpp).
  static void on_interrupt(uc_struct* uc, std::uint32_t number, void* self);
  static std::uint32_t on_port_in(uc_struct* uc, std::uint32_t port, int size, void* self);
  static void on_port_out(uc_struct* uc, std::uint32_t port, int size, std::uint32_t value, void* self);
  static void on_system_call(uc_struct* uc, void* self);
  static bool on_invalid_memory(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value,
                                void* self);
  static void on_block(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  // CPUID answers as the machine played; returns 1, so that the emulator's own answer is skipped.
  static int on_cpuid(uc_struct* uc, void* self);
  // The invalid opcode at `eip`, as the call's stop.
  stop::InvalidOpcode invalid_opcode(std::uint32_t eip) const;
  // Stops the call in progress as a privileged instruction at `eip`.
  void privileged(std::uint32_t eip);
  // The instruction at `address`, if it can be read and decoded: whether user-mode code may not run
  // it, and its text ("mov cr0, eax").
  struct Decoded {
    bool system;
    std::string text;
  };
  std::optional<Decoded> decode(std::uint32_t address) const;

  // The x87 checks of the block starting (x87_check.h), and of an instruction they hooked
  // (emulator_x87.cpp).
  void check_x87_block(uc_struct* uc, std::uint32_t address, std::uint32_t size);
  static void on_x87_instruction(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  void x87_act(uc_struct* uc, X87Check::Action action);

  // A call, step by step (emulator_call.cpp). The registers a call leaves that its audit and result read.
  struct Returned {
    std::uint32_t eip, esp, eax;
    std::uint32_t callee_saved[4];  // EBX, ESI, EDI, EBP
    std::uint32_t fpcw, mxcsr, fptag, eflags;
  };
  // Throws the fault of `function` if the emulator failed on it in an earlier call.
  void refuse_failed(std::uint32_t function, const CallName& name);
  // Throws the fault of the call numbered `sequence` if the emulator failed on it when a process of
  // the bench's own ran it (isolation.h); the function is refused from then on.
  void refuse_failed_in_isolation(std::uint64_t sequence, std::uint32_t function, const CallName& name);
  // Pushes the return address and `arguments` and sets the caller's registers: returns ESP.
  std::uint32_t enter_call(std::span<const std::uint32_t> arguments);
  // Clears what the hooks record during a call.
  void start_recording();
  Returned read_returned() const;
  // Why the call that ran with `err` and left `out` did not return as promised, if it did not.
  std::optional<StopReason> stop_reason(int err, const Returned& out, std::uint32_t function, std::uint32_t esp,
                                        std::uint32_t argument_bytes) const;
  void audit(std::uint32_t function, const Returned& out);

  uc_struct* uc_ = nullptr;
  ::uc_context* user_mode_ = nullptr;  // the processor as every call starts it
  std::size_t disassembler_ = 0;       // Capstone's handle
  std::vector<std::pair<std::uint32_t, std::function<void()>>> entries_;
  std::vector<std::size_t> entry_hooks_;
  std::optional<GuestWrite> caller_stack_write_;
  std::uint32_t trap_calls_ = 0;
  std::uint32_t trap_base_ = 0;
  std::uint32_t trap_count_ = 0;
  // The hooks that can be moved or removed (Unicorn's handles; 0 for none).
  std::size_t counter_hook_ = 0;
  std::size_t write_hook_ = 0;
  std::size_t trap_hook_ = 0;
  TrapHandler trap_handler_;
  // State of the call in progress, filled by the hooks: what a trap handler threw, and why the
  // call stopped.
  std::exception_ptr trap_error_;
  std::optional<StopReason> stop_;
  std::vector<GuestWrite> writes_;
  std::uint64_t instructions_ = 0;
  CallAudit last_call_;
  std::uint64_t call_count_ = 0;
  ExecutionCheck cpu_check_;
  X87Check x87_check_;
  std::vector<std::size_t> x87_hooks_;  // the instruction hooks the x87 checks asked for
  std::uint16_t caller_fpcw_;
  std::uint32_t caller_mxcsr_;
  // The executable pages, by number, and the exits in them.
  std::set<std::uint32_t> executable_pages_;
  std::set<std::uint64_t> refused_;
  bool scanning_ = false;  // set once the bench's own pages are mapped
  bool exits_on_ = false;
  // The functions in whose calls the emulator failed, with that failure: they are not called again
  // (until `reset`), since the same code would fail it again.
  std::map<std::uint32_t, stop::EmulatorFailed> failed_;
};

}  // namespace bench
