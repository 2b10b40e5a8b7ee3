// One x87 instruction run on the host's own x87 (x86-64 carries the same unit as the Pentium),
// on a copy of the guest's x87 state and memory operand, for the exceptions it raises there.
#pragma once

#include <cstdint>
#include <span>

namespace bench {

// The guest's x87 state as the instruction finds it.
struct X87State {
  std::uint16_t control = 0;
  std::uint16_t status = 0;  // for TOP; its exception flags are ignored
  std::uint16_t tags = 0;    // the full tag word, two bits per physical register, 3 for empty
  std::uint8_t registers[8][10] = {};  // ST(0) to ST(7), 80-bit
};

// The status word after running the instruction of `escape` (0xD8 to 0xDF) and `modrm` on `state`,
// under the guest's control word: precision, rounding and masks as they are, with every exception
// flag clear before. A memory form reads or writes `operand` (at most 16 bytes) instead of guest
// memory. An exception the control word unmasks is left pending, never delivered: the state is
// saved with a non-waiting store right after the instruction.
std::uint16_t run_on_host(const X87State& state, std::uint8_t escape, std::uint8_t modrm,
                          std::span<std::uint8_t, 16> operand);

}  // namespace bench
