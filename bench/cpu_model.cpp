#include "cpu_model.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "catalogue.h"
#include "pe_image.h"

namespace bench {
namespace {

constexpr std::uint32_t bit(Extension extension) { return 1u << static_cast<unsigned>(extension); }

constexpr ExtensionInfo kExtensions[] = {
    {Extension::kMmx, "cpu.mmx", "MMX", "an MMX"},
    {Extension::kP6, "cpu.p6", "Pentium Pro", "a Pentium Pro"},
    {Extension::k3dNow, "cpu.3dnow", "3DNow!", "a 3DNow!"},
    {Extension::kSse, "cpu.sse", "SSE", "an SSE"},
    {Extension::kSse2, "cpu.sse2", "SSE2", "an SSE2"},
    {Extension::kSse3, "cpu.sse3", "SSE3 or later SSE", "an SSE3 or later SSE"},
    {Extension::kAvx, "cpu.avx", "AVX", "an AVX"},
    {Extension::kOther, "cpu.other", "newer", "a newer"},
};
static_assert(std::size(kExtensions) + 1 == kExtensionCount);

constexpr std::uint32_t kMmx = bit(Extension::kMmx);
constexpr std::uint32_t kP6 = bit(Extension::kP6);
constexpr std::uint32_t k3dNow = bit(Extension::k3dNow);
constexpr std::uint32_t kSse = bit(Extension::kSse);
constexpr std::uint32_t kSse2 = bit(Extension::kSse2);
constexpr std::uint32_t kSse3 = bit(Extension::kSse3);
constexpr std::uint32_t kEverything = (1u << kExtensionCount) - 1;

constexpr Processor kProcessors[] = {
    {"pentium", "Pentium", 0},
    {"pentium-mmx", "Pentium MMX", kMmx},
    {"pentium-pro", "Pentium Pro", kP6},
    {"k6", "K6", kMmx},
    {"k6-2", "K6-2", kMmx | k3dNow},
    {"pentium2", "Pentium II", kMmx | kP6},
    {"pentium3", "Pentium III", kMmx | kP6 | kSse},
    {"athlon", "Athlon", kMmx | kP6 | k3dNow},
    {"athlon-xp", "Athlon XP", kMmx | kP6 | k3dNow | kSse},
    {"pentium4", "Pentium 4", kMmx | kP6 | kSse | kSse2},
    {"athlon64", "Athlon 64", kMmx | kP6 | k3dNow | kSse | kSse2},
    {"core2", "Core 2", kMmx | kP6 | kSse | kSse2 | kSse3},
    {"any", "processor with every extension", kEverything},
};

constexpr WindowsVersion kWindows[] = {
    {"95", "Windows 95", false, false},     {"98", "Windows 98", false, false},
    {"98se", "Windows 98 SE", true, false}, {"me", "Windows Me", true, false},
    {"2000", "Windows 2000", true, false},  {"xp", "Windows XP", true, false},
    {"7", "Windows 7 SP1", true, true},     {"10", "Windows 10", true, true},
};

// What Windows must do for an extension: save its registers on task switches.
bool needs_sse_state(Extension extension) {
  return extension == Extension::kSse || extension == Extension::kSse2 || extension == Extension::kSse3 ||
         extension == Extension::kOther || extension == Extension::kAvx;
}

template <class T>
std::string ids_of(std::span<const T> table) {
  std::string out;
  for (const T& entry : table) out += (out.empty() ? "" : ", ") + std::string(entry.id);
  return out;
}

// Capstone 4 files these instructions in no group or in another than the processors that brought
// them: P6 instructions without a group, integer SSE on MMX registers under MMX, fisttp (SSE3)
// under the FPU, and several later ones without any; pause runs as a nop everywhere.
Extension by_instruction(unsigned id) {
  switch (id) {
    case X86_INS_FCOMI:
    case X86_INS_FCOMIP:
    case X86_INS_FUCOMI:
    case X86_INS_FUCOMIP:
    case X86_INS_FXSAVE:
    case X86_INS_FXRSTOR:
    case X86_INS_SYSENTER:
    case X86_INS_SYSEXIT:
    case X86_INS_ENDBR32:
      return Extension::kP6;
    case X86_INS_PSHUFW:
    case X86_INS_MASKMOVQ:
    case X86_INS_MOVNTQ:
    case X86_INS_PAVGB:
    case X86_INS_PAVGW:
    case X86_INS_PEXTRW:
    case X86_INS_PINSRW:
    case X86_INS_PMAXSW:
    case X86_INS_PMAXUB:
    case X86_INS_PMINSW:
    case X86_INS_PMINUB:
    case X86_INS_PMOVMSKB:
    case X86_INS_PMULHUW:
    case X86_INS_PSADBW:
      return Extension::kSse;
    case X86_INS_FISTTP:
      return Extension::kSse3;
    case X86_INS_POPCNT:
    case X86_INS_LZCNT:
    case X86_INS_MOVBE:
    case X86_INS_RDRAND:
    case X86_INS_RDSEED:
    case X86_INS_XGETBV:
    case X86_INS_XSAVE:
    case X86_INS_XRSTOR:
    case X86_INS_RDTSCP:
    case X86_INS_PREFETCHW:
      return Extension::kOther;
    default:
      return Extension::kNone;
  }
}

Extension by_group(std::uint8_t group) {
  switch (group) {
    case X86_GRP_MMX:
      return Extension::kMmx;
    case X86_GRP_CMOV:
      return Extension::kP6;
    case X86_GRP_3DNOW:
      return Extension::k3dNow;
    case X86_GRP_SSE1:
      return Extension::kSse;
    case X86_GRP_SSE2:
      return Extension::kSse2;
    case X86_GRP_SSE3:
    case X86_GRP_SSSE3:
    case X86_GRP_SSE41:
    case X86_GRP_SSE42:
    case X86_GRP_SSE4A:
      return Extension::kSse3;
    case X86_GRP_AVX:
    case X86_GRP_AVX2:
    case X86_GRP_AVX512:
    case X86_GRP_FMA:
    case X86_GRP_F16C:
    case X86_GRP_CDI:
    case X86_GRP_ERI:
    case X86_GRP_PFI:
    case X86_GRP_DQI:
    case X86_GRP_BWI:
    case X86_GRP_VLX:
      return Extension::kAvx;
    case X86_GRP_AES:
    case X86_GRP_ADX:
    case X86_GRP_BMI:
    case X86_GRP_BMI2:
    case X86_GRP_FMA4:
    case X86_GRP_FSGSBASE:
    case X86_GRP_HLE:
    case X86_GRP_RTM:
    case X86_GRP_SHA:
    case X86_GRP_PCLMUL:
    case X86_GRP_XOP:
    case X86_GRP_TBM:
    case X86_GRP_SGX:
    case X86_GRP_VM:
      return Extension::kOther;
    default:
      return Extension::kNone;
  }
}

// The long nop (0F 1F) and the other hint nops of 0F 19 to 0F 1E came with the Pentium Pro.
bool is_hint_nop(const cs_insn& insn) {
  const cs_x86& x86 = insn.detail->x86;
  return x86.opcode[0] == 0x0F && x86.opcode[1] >= 0x19 && x86.opcode[1] <= 0x1F;
}

// The newest extension the instruction needs; kNone for the Pentium's own.
Extension needed_by(const cs_insn& insn) {
  if (insn.id == X86_INS_PAUSE) return Extension::kNone;
  Extension needed = by_instruction(insn.id);
  if (needed == Extension::kNone && insn.id == X86_INS_NOP && is_hint_nop(insn)) needed = Extension::kP6;
  for (std::uint8_t i = 0; i < insn.detail->groups_count; ++i) needed = std::max(needed, by_group(insn.detail->groups[i]));
  return needed;
}

}  // namespace

// One Capstone decoder for 32-bit x86 with the details that carry the groups. Outside the anonymous
// namespace: ExecutionCheck's state, declared in the header, holds one.
class Decoder {
 public:
  Decoder() {
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle_) != CS_ERR_OK) throw std::runtime_error("cannot open Capstone");
    cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
    insn_ = cs_malloc(handle_);
  }
  ~Decoder() {
    cs_free(insn_, 1);
    cs_close(&handle_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Calls `each(instruction, needed)` for every instruction of `bytes` at `address`, stepping one
  // byte over what decodes to nothing.
  template <class Each>
  void decode(std::span<const std::uint8_t> bytes, std::uint64_t address, Each&& each) {
    const std::uint8_t* code = bytes.data();
    std::size_t left = bytes.size();
    while (left != 0) {
      if (cs_disasm_iter(handle_, &code, &left, &address, insn_)) {
        each(*insn_, needed_by(*insn_));
      } else {
        ++code;
        --left;
        ++address;
      }
    }
  }

 private:
  csh handle_ = 0;
  cs_insn* insn_ = nullptr;
};

std::span<const ExtensionInfo> extensions() { return kExtensions; }

const ExtensionInfo& extension_info(Extension extension) {
  for (const ExtensionInfo& info : kExtensions) {
    if (info.extension == extension) return info;
  }
  throw std::logic_error("no such instruction-set extension");
}

std::string_view extension_needs(Extension extension) {
  return check_info(extension_info(extension).finding_id).reason;
}

std::span<const Processor> processors() { return kProcessors; }
std::span<const WindowsVersion> windows_versions() { return kWindows; }

Machine Machine::period() { return {&kProcessors[0], &kWindows[0]}; }

Machine Machine::named(std::string_view processor, std::string_view windows) {
  Machine machine = period();
  const auto cpu = std::find_if(std::begin(kProcessors), std::end(kProcessors),
                                [&](const Processor& p) { return p.id == processor; });
  if (cpu == std::end(kProcessors)) {
    throw std::invalid_argument("unknown processor '" + std::string(processor) + "'; known are " +
                                ids_of(processors()));
  }
  const auto os = std::find_if(std::begin(kWindows), std::end(kWindows),
                               [&](const WindowsVersion& w) { return w.id == windows; });
  if (os == std::end(kWindows)) {
    throw std::invalid_argument("unknown Windows '" + std::string(windows) + "'; known are " +
                                ids_of(windows_versions()));
  }
  machine.processor = &*cpu;
  machine.windows = &*os;
  return machine;
}

bool Machine::runs(Extension extension) const {
  if (extension == Extension::kNone) return true;
  if ((processor->extensions & bit(extension)) == 0) return false;
  if (needs_sse_state(extension) && !windows->saves_sse) return false;
  if (extension == Extension::kAvx && !windows->saves_avx) return false;
  return true;
}

std::string Machine::describe() const {
  const bool vowel = processor->name.find_first_of("AEIOU") == 0;
  return std::string(vowel ? "an " : "a ") + std::string(processor->name) + " under " + std::string(windows->name);
}

std::vector<ExtensionUse> scan_code(const PeImage& image) {
  std::array<ExtensionUse, kExtensionCount> uses{};
  Decoder decoder;
  const std::vector<PeImage::MappedPart> parts = image.mapped_parts();
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    if (!image.sections[i].executable()) continue;
    const PeImage::MappedPart& part = parts[i + 1];  // after the headers, one a section
    decoder.decode(part.bytes, part.rva, [&](const cs_insn& insn, Extension needed) {
      ExtensionUse& use = uses[static_cast<std::size_t>(needed)];
      if (use.count++ == 0) {
        use.first_rva = static_cast<std::uint32_t>(insn.address);
        use.first_mnemonic = insn.mnemonic;
      }
    });
  }
  std::vector<ExtensionUse> found;
  for (std::size_t i = 1; i < uses.size(); ++i) {
    if (uses[i].count == 0) continue;
    uses[i].extension = static_cast<Extension>(i);
    found.push_back(std::move(uses[i]));
  }
  return found;
}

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
  const X87Block no_x87;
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
  state_->bytes.resize(size);
  if (size == 0 || uc_mem_read(uc, address, state_->bytes.data(), size) != UC_ERR_OK) return std::nullopt;
  if (known != state_->verdicts.end() && known->second.bytes == state_->bytes) {
    x87_ = &known->second.x87;
    return known->second.unsupported;
  }
  std::optional<Unsupported> verdict;
  X87Block x87;
  state_->decoder.decode(state_->bytes, address, [&](const cs_insn& insn, Extension needed) {
    if (!verdict && !machine_.runs(needed)) {
      verdict = Unsupported{static_cast<std::uint32_t>(insn.address), needed, insn.mnemonic};
    }
    add_step(x87, insn);
  });
  // A block in writable memory may be rewritten by the guest and run again: its verdict is kept with
  // its bytes.
  uc_mem_region* regions = nullptr;
  std::uint32_t count = 0;
  bool writable = true;
  if (uc_mem_regions(uc, &regions, &count) == UC_ERR_OK) {
    writable = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (regions[i].begin < address + size && regions[i].end >= address && (regions[i].perms & UC_PROT_WRITE) != 0) {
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
  end = std::max(end, static_cast<std::uint32_t>(address + size));
  state_->longest = std::max(state_->longest, size);
  return verdict;
}

}  // namespace bench
