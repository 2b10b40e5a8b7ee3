// Where the emulator's x87 is not a Pentium's, the checks that find it while a guest call runs:
// stack overflow and underflow (every block, from the tags and TOP followed from the call's start),
// exceptions the control word unmasks (instruction by instruction, evaluated on the host's x87,
// only while something is unmasked) and MXCSR's flush-to-zero, which the emulator wrongly applies
// to x87 results (hidden from x87 code, or the call stops where it cannot be). Instructions are
// hooked only where needed: code translated before its hook is translated again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "guest_fault.h"
#include "x87_steps.h"

struct uc_struct;

namespace bench {

class X87Check {
 public:
  // MXCSR's flush-to-zero bit, the one the emulator applies to x87 results too.
  static constexpr std::uint32_t kFlushToZero = 1u << 15;

  // Each guest call starts with an empty x87 stack, TOP 0, and the caller's control word and MXCSR
  // (its flush-to-zero shown to SSE code).
  void start_call(std::uint16_t control, std::uint32_t mxcsr);

  // What to do with a block about to run.
  enum class Action {
    kRun,
    kStop,     // `fault()` says why
    kReenter,  // hook `hooks()` and run again from `restart()`: the code there was translated without them
  };
  // At the start of the block at `address` of `size` bytes, whose x87 steps are `block`.
  Action at_block(uc_struct* uc, const X87Block& block, std::uint32_t address, std::uint32_t size);
  // Before the instruction at `address` runs, where a hook covers it.
  Action at_instruction(uc_struct* uc, std::uint32_t address);

  struct Range {
    std::uint32_t first;
    std::uint32_t last;
  };
  // The code, [first, last], that an instruction hook must cover before re-entering.
  const std::vector<Range>& hooks() const { return hooks_; }
  // The code whose translation is to be discarded, [first, last], and run again from `first`.
  Range restart() const { return restart_; }

  // Why the call cannot go on as a Pentium's would: an x87 stack fault, an unmasked exception or
  // x87 code beside SSE code under flush-to-zero.
  const StopReason& fault() const { return fault_; }
  // MXCSR as the guest holds it, from the emulator's `mxcsr`.
  std::uint32_t guest_mxcsr(std::uint32_t mxcsr) const {
    return fz_hidden_ && !mxcsr_loaded_ ? mxcsr | kFlushToZero : mxcsr;
  }
  // Forgets which code the instruction hooks cover; the emulator removed them.
  void forget_hooks() { hooked_.clear(); }

 private:
  Action check_block(uc_struct* uc, const X87Block& block);
  Action stop_call(StopReason reason);
  // Asks for a hook over [first, last] unless there is one; whether one was asked for.
  bool ask_hook(std::uint32_t first, std::uint32_t last);
  // After a restart: the state is read from the emulator at the next block.
  void forget_state();
  // Whether the control word or MXCSR that `step` is about to load may change what the x87
  // instructions after it raise or round.
  bool load_matters(uc_struct* uc, const X87Step& step) const;
  // The exceptions `step` raises that `control` unmasks, evaluated on the host.
  std::uint16_t unmasked_exceptions(uc_struct* uc, const X87Step& step, std::uint16_t control);

  // The block being run, while a hook watches its instructions. Each of its loads of the control
  // word or MXCSR is watched where nothing is unmasked at its start (a float-to-integer conversion
  // loads a rounding mode); every x87 instruction is checked once something is unmasked.
  X87Block current_;
  // The x87 state as the blocks run so far leave it, followed from the call's start without reading
  // the emulator's registers; each part is read again once an instruction loads it from memory.
  X87Stack stack_;
  std::optional<std::uint16_t> control_;
  std::optional<std::uint32_t> mxcsr_;
  std::uint32_t block_end_ = 0;
  bool watching_loads_ = false;
  bool needs_instructions_ = false;
  std::uint32_t escalated_at_ = 0;  // the load the block was re-entered at to check all after it
  bool fz_hidden_ = false;  // the guest holds MXCSR.FZ, which is cleared in the emulator for x87 code
  bool mxcsr_loaded_ = false;  // the last block loaded MXCSR: the emulator holds the guest's own again
  std::unordered_set<std::uint64_t> hooked_;  // first << 32 | last of each hook added
  std::vector<Range> hooks_;
  Range restart_{};
  StopReason fault_;
};

}  // namespace bench
