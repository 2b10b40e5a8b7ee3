// The decoder that tells, for each instruction of a run of code, which instruction-set extension it
// needs: Capstone for most encodings, a small table of opcode bytes where Capstone 4 is wrong or
// silent, and a verdict of "invalid" for bytes that no processor runs. Shared by the static scan and
// the run-time gate of cpu_model.h, so that both see the same instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extensions.h"

struct cs_insn;

namespace bench {

// One instruction as the decoder sees it. For Extension::kInvalid, `text` is its first bytes in hex
// ("0f 0d c0") and `size` is 1: what follows cannot be placed.
struct DecodedInstruction {
  std::uint64_t address;
  std::uint32_t size;
  Extension needed;
  std::string_view text;  // the mnemonic; valid until the next instruction
  // Capstone's decoding, where Capstone decoded it (not for the forms the table settles or for
  // invalid bytes); valid until the next instruction.
  const cs_insn* insn = nullptr;
};

// The longest an x86 instruction may be, in bytes.
inline constexpr std::size_t kLongestInstruction = 15;

// The places in `bytes` (lying at `address`; byte i known only where `readable[i]`) where an
// instruction could begin on which Unicorn's translator aborts instead of raising the invalid-opcode
// fault that every x86 raises for it, in increasing order. Any place: code may jump into the middle of
// another instruction.
std::vector<std::uint32_t> translator_aborts(std::span<const std::uint8_t> bytes, std::span<const bool> readable,
                                             std::uint32_t address);

class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The instruction at the start of `bytes`, which lie at `address`; `bytes` must not be empty.
  DecodedInstruction next(std::span<const std::uint8_t> bytes, std::uint64_t address);

  // Calls `each(instruction)` for every instruction of `bytes` at `address`; an invalid one is
  // passed over a byte at a time, each run of them reported once, at its first byte.
  template <class Each>
  void decode(std::span<const std::uint8_t> bytes, std::uint64_t address, Each&& each) {
    bool in_invalid_run = false;
    for (std::size_t at = 0; at < bytes.size();) {
      const DecodedInstruction instruction = next(bytes.subspan(at), address + at);
      const bool invalid = instruction.needed == Extension::kInvalid;
      if (!invalid || !in_invalid_run) each(instruction);
      in_invalid_run = invalid;
      at += instruction.size;
    }
  }

 private:
  // An invalid instruction, named by the bytes `shown`.
  DecodedInstruction invalid(std::span<const std::uint8_t> shown, std::uint64_t address);

  struct Capstone;
  Capstone* capstone_;
  std::string invalid_text_;
};

}  // namespace bench
