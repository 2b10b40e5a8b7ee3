// Where the emulator's x87 is not a Pentium's, the checks that find it while a guest call runs:
// stack overflow and underflow (every block, from the tag word and TOP at its start), exceptions the
// control word unmasks (instruction by instruction, evaluated on the host's x87, only while
// something is unmasked) and MXCSR's flush-to-zero, which the emulator wrongly applies to x87
// results (hidden from x87 code, or the call stops where it cannot be).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "x87_steps.h"

struct uc_struct;

namespace bench {

// Why a call cannot go on as a Pentium's would.
struct X87Fault {
  enum Kind {
    kException,   // an exception the control word unmasks: exception 16 on a Pentium
    kStackFault,  // a push onto a full register or a read of an empty one
    kUnmodelled,  // x87 code under MXCSR.FZ beside SSE code that needs it: the emulator cannot keep them apart
  };
  Kind kind;
  std::uint32_t address;  // the instruction's
  std::string detail;     // with addresses, for programs
  std::string plain;      // "ran 'fdiv ...', which ...", without addresses
};

class X87Check {
 public:
  // MXCSR's flush-to-zero bit, the one the emulator applies to x87 results too.
  static constexpr std::uint32_t kFlushToZero = 1u << 15;

  // Each guest call starts with MXCSR's flush-to-zero as the caller holds it, shown to SSE code.
  void start_call();

  // What to do with a block about to run.
  enum class Action {
    kRun,
    kStop,     // `fault()` says why
    kReenter,  // the block's instructions are hooked now: the block restarts (EIP was rewritten)
  };
  // At the start of the block at `address` of `size` bytes, whose x87 steps are `block`.
  // `hook_instructions` adds the instruction hook over [begin, end] and discards the block's
  // translation; the block is then run again.
  template <class Hook>
  Action at_block(uc_struct* uc, const X87Block& block, std::uint32_t address, std::uint32_t size,
                  Hook&& hook_instructions) {
    const Action action = check_block(uc, block);
    if (action != Action::kRun || !needs_instructions_) return action;
    const std::uint32_t first = current_.steps.front().address;
    if (hooked_.insert(first).second) {
      hook_instructions(first, current_.steps.back().address, address, size);
      return Action::kReenter;
    }
    return Action::kRun;
  }
  // Before the instruction at `address` runs, where a hook covers it: checks it if the block
  // being run asked for it.
  Action at_instruction(uc_struct* uc, std::uint32_t address);

  const X87Fault& fault() const { return fault_; }
  // MXCSR as the guest holds it, from the emulator's `mxcsr`.
  std::uint32_t guest_mxcsr(std::uint32_t mxcsr) const { return fz_hidden_ ? mxcsr | kFlushToZero : mxcsr; }
  // Forgets which code the instruction hooks cover; the emulator removed them.
  void forget_hooks() { hooked_.clear(); }

 private:
  Action check_block(uc_struct* uc, const X87Block& block);
  Action stop(X87Fault::Kind kind, const X87Step& step, std::string detail, std::string plain);
  // The exceptions `step` raises that `control` unmasks, evaluated on the host.
  std::uint16_t unmasked_exceptions(uc_struct* uc, const X87Step& step, std::uint16_t control);

  X87Block current_;  // the block being run, while its instructions are checked one by one
  bool needs_instructions_ = false;
  bool fz_hidden_ = false;  // the guest holds MXCSR.FZ, which is cleared in the emulator for x87 code
  std::unordered_set<std::uint32_t> hooked_;  // first x87 instruction of each block hooked
  X87Fault fault_{};
};

}  // namespace bench
