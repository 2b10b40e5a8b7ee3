// What each x87 instruction of a straight-line block does to the x87 register stack, decoded once
// per block: the registers it reads, writes, pops and pushes. From these and the tag word and TOP
// at the block's start, the stack overflow or underflow a Pentium would raise is found before the
// block runs (the emulator gives stale registers instead of the indefinite NaN).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct cs_insn;

namespace bench {

// What an instruction does to TOP and the tags beyond its reads, writes, pops and pushes.
enum class StackEffect : std::uint8_t {
  kPlain,      // reads, writes, pops, pushes, in that order
  kFree,       // ffree st(i): tags ST(i) empty (then pops, for ffreep)
  kInit,       // fninit, fnsave: every register empty, TOP 0
  kIncrement,  // fincstp: TOP + 1, tags unchanged
  kDecrement,  // fdecstp
  kUnknown,    // fldenv, frstor, fxrstor: loads TOP and the tags from memory
  kMmx,        // an MMX instruction: TOP 0, every register valid
  kEmms,       // emms, femms: every register empty
};

// A memory operand as the decoder gives it: registers are Capstone's ids.
struct MemoryOperand {
  unsigned segment = 0;
  unsigned base = 0;
  unsigned index = 0;
  int scale = 1;
  std::int64_t displacement = 0;
};

struct X87Step {
  std::uint32_t address = 0;
  std::uint8_t escape = 0;  // 0xD8 to 0xDF; 0 for an instruction outside the x87's escapes
  std::uint8_t modrm = 0;
  std::uint8_t reads = 0;   // bit i: reads ST(i), as TOP stands before the instruction
  std::uint8_t writes = 0;  // bit i: writes ST(i), which is valid afterwards
  std::uint8_t pops = 0;
  std::uint8_t pushes = 0;
  StackEffect effect = StackEffect::kPlain;
  bool numeric = false;        // may raise a numeric exception; the host's x87 can evaluate it
  bool rounds = false;         // rounds its result, which the emulator flushes under MXCSR.FZ
  bool loads_control = false;  // loads the x87 control word or MXCSR (fldcw, fldenv, frstor, fxrstor, ldmxcsr)
  std::uint8_t operand_size = 0;  // bytes of its memory operand; 0 for none
  MemoryOperand memory;  // its memory operand, if any
  std::string text;  // "fdiv qword ptr [0x10002008]"
};

// The x87 steps of one straight-line block, and what the block does with MXCSR.
struct X87Block {
  std::vector<X87Step> steps;
  bool sse_sees_mxcsr = false;  // an SSE instruction that rounds under MXCSR or reads it (stmxcsr, fxsave)
  // A numeric x87 instruction follows a load of the control word or MXCSR: what it finds there is
  // known only when it runs.
  bool control_then_numeric = false;
  // Some instruction may change the control word or MXCSR: a load, fninit, fnsave, fnstenv.
  bool changes_control = false;
  bool loads_mxcsr = false;  // ldmxcsr or fxrstor
  bool rounds = false;             // some x87 instruction rounds
  bool numeric = false;            // some x87 instruction may raise a numeric exception
};

// Adds `insn` (decoded with details) to `block` if it touches the x87 registers or MXCSR.
void add_step(X87Block& block, const cs_insn& insn);

struct StackFault {
  const X87Step* step;
  bool overflow;  // a push onto a full register; otherwise a read of an empty one
  int register_index;  // ST(i) read empty, or 7 for the push
};

// TOP and which physical registers hold a value; `known` is false where an instruction loaded them
// from memory.
struct X87Stack {
  int top = 0;
  std::uint8_t full = 0;  // bit r: physical register r holds a value
  bool known = true;

  // From status word `fpsw` (for TOP) and full tag word `fptag` (two bits a register, 3 for empty).
  static X87Stack of(std::uint16_t fpsw, std::uint16_t fptag);
};

// The first stack fault of the block when it starts with `stack`, which becomes the stack after the
// block (or up to the fault).
std::optional<StackFault> find_stack_fault(const X87Block& block, X87Stack& stack);

}  // namespace bench
