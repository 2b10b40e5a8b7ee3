// The host side of an x87 instruction's evaluation: one small routine for each encoding that
// carries no address (the 64 register forms and 8 memory forms, as [rax], of each escape), which
// loads a prepared state with frstor, runs the two bytes and stores the state with fnsave.
#include "x87_host.h"

#include <array>
#include <cstring>
#include <utility>

#if !defined(__x86_64__)
#error "the x87 evaluation runs on an x86-64 host"
#endif

namespace bench {
namespace {

// The 108-byte state of frstor and fnsave in 32-bit format: control, status and tag words, the
// last instruction and operand pointers, then ST(0) to ST(7).
struct SavedState {
  std::uint16_t control;
  std::uint16_t pad0;
  std::uint16_t status;
  std::uint16_t pad1;
  std::uint16_t tags;
  std::uint16_t pad2;
  std::uint32_t pointers[4];
  std::uint8_t registers[8][10];
};
static_assert(sizeof(SavedState) == 108);

using Routine = void (*)(SavedState*, std::uint8_t*);

// Encoding number n: escape 0xD8 + n / 72; within it, 0 to 7 are the memory forms /0 to /7 on
// [rax], 8 to 71 the register forms 0xC0 to 0xFF.
constexpr std::size_t kForms = 72;
constexpr std::uint8_t escape_of(std::size_t n) { return static_cast<std::uint8_t>(0xD8 + n / kForms); }
constexpr std::uint8_t modrm_of(std::size_t n) {
  const std::size_t form = n % kForms;
  return static_cast<std::uint8_t>(form < 8 ? form << 3 : 0xC0 + (form - 8));
}

template <std::size_t N>
void host_routine(SavedState* state, std::uint8_t* operand) {
  std::uint16_t host_control;
  // The host's own control word is kept across: fnsave leaves the unit initialised.
  asm volatile(
      "fnstcw %[saved]\n\t"
      "frstor (%[state])\n\t"
      ".byte %c[escape], %c[modrm]\n\t"
      "fnsave (%[state])\n\t"
      "fldcw %[saved]"
      : [saved] "=m"(host_control)
      : [state] "r"(state), "a"(operand), [escape] "i"(escape_of(N)), [modrm] "i"(modrm_of(N))
      : "memory");
}

template <std::size_t... N>
constexpr std::array<Routine, sizeof...(N)> host_routines(std::index_sequence<N...>) {
  return {&host_routine<N>...};
}

constexpr auto kRoutines = host_routines(std::make_index_sequence<8 * kForms>{});

}  // namespace

std::uint16_t run_on_host(const X87State& guest, std::uint8_t escape, std::uint8_t modrm,
                          std::span<std::uint8_t, 16> operand) {
  SavedState state{};
  state.control = guest.control;
  state.status = guest.status & 0x3800;  // TOP only: no flag set, nothing pending
  state.tags = guest.tags;
  std::memcpy(state.registers, guest.registers, sizeof state.registers);
  const std::size_t form = (modrm >> 6) == 3 ? 8 + (modrm - 0xC0) : (modrm >> 3) & 7;
  // Stores of up to 10 bytes land in a buffer of their own, copied back.
  alignas(16) std::uint8_t buffer[32] = {};
  std::memcpy(buffer, operand.data(), operand.size());
  kRoutines[(escape - 0xD8) * kForms + form](&state, buffer);
  std::memcpy(operand.data(), buffer, operand.size());
  return state.status;
}

}  // namespace bench
