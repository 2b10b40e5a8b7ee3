// The processors and Windows versions a module may meet, the instruction-set extensions beyond the
// Pentium's that its code may use, and the two ways the bench finds them: a scan of the code
// sections (validate, inspect) and a check of the code a guest call actually runs (the emulator,
// once per translated block).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "x87_steps.h"

struct uc_struct;

namespace bench {

class PeImage;

// Instruction-set extensions beyond the Pentium's (i586 with x87), each reported under its own
// finding id of the catalogue, whose reason says which processors and Windows run it.
enum class Extension : std::uint8_t {
  kNone,   // the Pentium's own
  kMmx,    // MMX
  kP6,     // the Pentium Pro's: cmov, fcmov, fcomi, fucomi, long nop, fxsave, sysenter
  k3dNow,  // AMD 3DNow!
  kSse,    // SSE, and the MMX instructions it added
  kSse2,
  kSse3,   // SSE3 and every later SSE: SSSE3, SSE4.1, SSE4.2, SSE4a
  kAvx,    // AVX, AVX2, AVX-512, FMA, F16C: the VEX and EVEX encodings
  kOther,  // the other extensions of 2007 and later: AES, SHA, BMI, ADX, POPCNT, LZCNT, MOVBE, ...
};

inline constexpr std::size_t kExtensionCount = 9;

struct ExtensionInfo {
  Extension extension;
  std::string_view finding_id;  // "cpu.sse2"; the catalogue's reason says what runs it
  std::string_view name;        // "SSE2"
  std::string_view a_name;      // "an SSE2", as in "an SSE2 instruction"
};

// Every extension but kNone, oldest first.
std::span<const ExtensionInfo> extensions();
const ExtensionInfo& extension_info(Extension extension);
// What runs the extension, from the catalogue: "needs a Pentium 4 or Athlon 64, and Windows 98 SE
// or later".
std::string_view extension_needs(Extension extension);

struct Processor {
  std::string_view id;    // "pentium4", as --cpu names it
  std::string_view name;  // "Pentium 4"
  std::uint32_t extensions;  // bit (1 << Extension) for each it has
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
  // "a Pentium under Windows 95"
  std::string describe() const;
};

// The extensions a code section uses, found by decoding it from its start to its end (bytes that
// decode to nothing are stepped over one at a time). Each with its count and its first instruction.
struct ExtensionUse {
  Extension extension;
  std::uint64_t count = 0;
  std::uint32_t first_rva = 0;
  std::string first_mnemonic;
};
// Over every executable section of `image`, in extension order.
std::vector<ExtensionUse> scan_code(const PeImage& image);

// An instruction that a machine does not run.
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
