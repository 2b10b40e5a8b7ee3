// The processors and Windows versions a module may meet, what each processor's CPUID answers, which
// of the instruction-set extensions (extensions.h) each runs, and the two ways the bench finds the
// extensions a module uses: a scan of the code sections (validate, inspect) and a check of the code
// a guest call actually runs (the emulator, once per translated block).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extensions.h"
#include "x87_steps.h"

struct uc_struct;

namespace bench {

class PeImage;

// What a processor's CPUID instruction answers: its maker, its family, model and stepping, and its
// feature flags. Leaves it lists but that are not given here answer 0 in every register.
struct CpuidIdentity {
  std::string_view vendor;               // leaf 0: "GenuineIntel", "AuthenticAMD"
  std::uint32_t max_leaf;                // leaf 0, EAX
  std::uint32_t signature;               // leaf 1, EAX: family, model and stepping
  std::uint32_t leaf1_ebx;               // leaf 1, EBX: brand index, CLFLUSH line size, logical count
  std::uint32_t features_ecx;            // leaf 1, ECX (OSXSAVE added where Windows saves AVX)
  std::uint32_t features_edx;            // leaf 1, EDX
  std::uint32_t max_extended_leaf;       // leaf 0x80000000, EAX; 0 for a processor without them
  std::uint32_t extended_ecx;            // leaf 0x80000001, ECX
  std::uint32_t extended_edx;            // leaf 0x80000001, EDX: AMD's 3DNow!, 3DNow! and MMX extensions
  std::string_view brand;                // leaves 0x80000002 to 0x80000004
};

struct Processor {
  std::string_view id;    // "pentium4", as --cpu names it
  std::string_view name;  // "Pentium 4"
  std::uint32_t extensions;  // bit (1 << Extension) for each it has
  CpuidIdentity cpuid;
};

// The four registers CPUID writes.
struct CpuidAnswer {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
  bool operator==(const CpuidAnswer&) const = default;
};

struct WindowsVersion {
  std::string_view id;    // "98se", as --windows names it
  std::string_view name;  // "Windows 98 SE"
  bool saves_sse;         // saves the SSE registers on task switches (CR4.OSFXSR)
  bool saves_avx;         // saves the AVX registers (XSAVE)
};

std::span<const Processor> processors();
std::span<const WindowsVersion> windows_versions();

// The machine a host plays: a processor under a Windows.
struct Machine {
  const Processor* processor;
  const WindowsVersion* windows;

  // A Pentium under Windows 95: the machines the simulator was made for.
  static Machine period();
  // The machine of `processor` and `windows` ids; throws std::invalid_argument naming the ids known.
  static Machine named(std::string_view processor, std::string_view windows);

  bool runs(Extension extension) const;
  // What CPUID answers for `leaf` (EAX), as the processor does, beyond its last leaf as well.
  CpuidAnswer cpuid(std::uint32_t leaf) const;
  // "a Pentium under Windows 95"
  std::string describe() const;
};

// The extensions a code section uses, found by decoding it from its start to its end (bytes that
// no processor runs are stepped over one at a time and counted as kInvalid, once a run). Each with
// its count and its first instruction: its mnemonic, or for kInvalid its first bytes in hex.
struct ExtensionUse {
  Extension extension;
  std::uint64_t count = 0;
  std::uint32_t first_rva = 0;
  std::string first_mnemonic;
};
// Over every executable section of `image`, in extension order.
std::vector<ExtensionUse> scan_code(const PeImage& image);

// An instruction that a machine does not run: its mnemonic, or for kInvalid its first bytes in hex.
struct Unsupported {
  std::uint32_t address;
  Extension extension;
  std::string mnemonic;
};

// Checks the blocks a guest runs against a machine: each block is decoded once, when first run,
// and its verdict kept by address and size. A block in writable memory may change under it: its
// bytes are compared each time it runs, and it is decoded again when they differ. `forget` drops
// the verdicts of blocks that the host's writes touch.
class ExecutionCheck {
 public:
  ExecutionCheck();
  ~ExecutionCheck();
  ExecutionCheck(const ExecutionCheck&) = delete;
  ExecutionCheck& operator=(const ExecutionCheck&) = delete;

  void set_machine(const Machine& machine);
  const Machine& machine() const { return machine_; }
  // The first instruction of the block of `size` bytes at `address` that the machine does not run.
  std::optional<Unsupported> check(uc_struct* uc, std::uint64_t address, std::uint32_t size);
  // The x87 steps of the block `check` was last given, decoded with its verdict.
  const X87Block& x87() const { return *x87_; }
  void forget(std::uint32_t address, std::uint32_t size);
  void forget_all();

 private:
  struct State;
  Machine machine_ = Machine::period();
  std::unique_ptr<State> state_;
  const X87Block* x87_;
};

}  // namespace bench
