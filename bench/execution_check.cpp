// The run-time gate: ExecutionCheck decodes each block of code the emulator runs, every byte of it,
// and keeps its verdict by the block's address and size (with its bytes, for a block in writable
// memory) so that a block that runs again costs one look-up.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "cpu_model.h"
#include "instruction_sets.h"

namespace bench {
struct ExecutionCheck::State {
  // A block's verdict: the unsupported instruction, if any. For a block in writable memory, also
  // the bytes it was given for: the verdict holds while they are there.
  struct Verdict {
    std::optional<Unsupported> unsupported;
    std::vector<std::uint8_t> bytes;
    X87Block x87;
  };
  Decoder decoder;
  // By block: address << 32 | size.
  std::unordered_map<std::uint64_t, Verdict> verdicts;
  // The blocks with a verdict, start -> end, for `forget`, and the longest of them.
  std::map<std::uint32_t, std::uint32_t> extents;
  std::uint32_t longest = 0;
  std::vector<std::uint8_t> bytes;
  const X87Block no_x87{};
};

ExecutionCheck::ExecutionCheck() : state_(std::make_unique<State>()), x87_(&state_->no_x87) {}
ExecutionCheck::~ExecutionCheck() = default;

void ExecutionCheck::set_machine(const Machine& machine) {
  machine_ = machine;
  forget_all();
}

void ExecutionCheck::forget_all() {
  x87_ = &state_->no_x87;
  state_->verdicts.clear();
  state_->extents.clear();
  state_->longest = 0;
}

void ExecutionCheck::forget(std::uint32_t address, std::uint32_t size) {
  if (state_->extents.empty()) return;
  const std::uint64_t end = std::uint64_t{address} + size;
  // A block that overlaps the write begins at most the longest block's length before it.
  auto it = state_->extents.lower_bound(address > state_->longest ? address - state_->longest : 0);
  for (; it != state_->extents.end() && it->first < end; ++it) {
    if (it->second > address) {
      forget_all();
      return;
    }
  }
}

std::optional<Unsupported> ExecutionCheck::check(uc_struct* uc, std::uint64_t address, std::uint32_t size) {
  const std::uint64_t key = address << 32 | size;
  const auto known = state_->verdicts.find(key);
  if (known != state_->verdicts.end() && known->second.bytes.empty()) {
    x87_ = &known->second.x87;
    return known->second.unsupported;
  }
  x87_ = &state_->no_x87;
  // The block's bytes, and those of an instruction that begins in it and ends beyond: the emulator
  // ends a block before the rest of an instruction that faults as it is translated.
  if (size == 0) return std::nullopt;
  if (known != state_->verdicts.end()) {
    // A block in writable memory: its verdict holds while its bytes are those it was given for.
    const std::vector<std::uint8_t>& kept = known->second.bytes;
    state_->bytes.resize(kept.size());
    if (uc_mem_read(uc, address, state_->bytes.data(), kept.size()) == UC_ERR_OK && state_->bytes == kept) {
      x87_ = &known->second.x87;
      return known->second.unsupported;
    }
  }
  std::size_t readable = std::size_t{size} + kLongestInstruction;
  state_->bytes.resize(readable);
  while (uc_mem_read(uc, address, state_->bytes.data(), readable) != UC_ERR_OK) {
    if (readable == size) return std::nullopt;
    --readable;
  }
  state_->bytes.resize(readable);
  // Every byte of the block, instruction by instruction, up to the first the machine does not run.
  // Bytes that decode to nothing where memory ends are left to the emulator, which faults on the
  // access beyond.
  std::optional<Unsupported> verdict;
  X87Block x87;
  const std::span<const std::uint8_t> bytes(state_->bytes);
  const bool memory_ends = readable < std::size_t{size} + kLongestInstruction;
  for (std::size_t at = 0; at < size && !verdict;) {
    const DecodedInstruction instruction = state_->decoder.next(bytes.subspan(at), address + at);
    const bool cut_short = memory_ends && readable - at < kLongestInstruction;
    if (!machine_.runs(instruction.needed) && !(instruction.needed == Extension::kInvalid && cut_short)) {
      verdict = Unsupported{static_cast<std::uint32_t>(instruction.address), instruction.needed,
                            std::string(instruction.text)};
    }
    // What it does to the x87 stack: only instructions Capstone decoded touch it.
    if (instruction.insn != nullptr) add_step(x87, *instruction.insn);
    at += instruction.size;
  }
  // A block in writable memory may be rewritten by the guest and run again: its verdict is kept with
  // its bytes.
  uc_mem_region* regions = nullptr;
  std::uint32_t count = 0;
  bool writable = true;
  if (uc_mem_regions(uc, &regions, &count) == UC_ERR_OK) {
    writable = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (regions[i].begin < address + readable && regions[i].end >= address &&
          (regions[i].perms & UC_PROT_WRITE) != 0) {
        writable = true;
      }
    }
    uc_free(regions);
  }
  State::Verdict& kept = state_->verdicts[key];
  kept.unsupported = verdict;
  kept.x87 = std::move(x87);
  x87_ = &kept.x87;
  kept.bytes.clear();
  if (writable) kept.bytes = state_->bytes;
  std::uint32_t& end = state_->extents[static_cast<std::uint32_t>(address)];
  end = std::max(end, static_cast<std::uint32_t>(address + readable));
  state_->longest = std::max(state_->longest, static_cast<std::uint32_t>(readable));
  return verdict;
}

}  // namespace bench
