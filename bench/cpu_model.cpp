// The processors and Windows versions the bench plays, each processor with what its CPUID answers,
// and the static scan of a module's code sections. The run-time gate is in execution_check.cpp, the
// decoder both use in instruction_sets.cpp.
#include "cpu_model.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "instruction_sets.h"
#include "pe_image.h"

namespace bench {
namespace {

// The mask bit of an extension in Processor::extensions is the extension's enumerator value used
// as a bit position, so each enumerator must be below 32.
constexpr std::uint32_t bit(Extension extension) { return 1u << static_cast<unsigned>(extension); }

constexpr std::uint32_t kMmx = bit(Extension::kMmx);
constexpr std::uint32_t kP6 = bit(Extension::kP6);
constexpr std::uint32_t k3dNow = bit(Extension::k3dNow);
constexpr std::uint32_t kSse = bit(Extension::kSse);
constexpr std::uint32_t kSse2 = bit(Extension::kSse2);
constexpr std::uint32_t kSse3 = bit(Extension::kSse3);
constexpr std::uint32_t kAvx = bit(Extension::kAvx);
constexpr std::uint32_t kOther = bit(Extension::kOther);
// Every extension bit a processor can list. Only `any` carries it, which makes `any` the only
// processor here with AVX.
constexpr std::uint32_t kEverything = kMmx | kP6 | k3dNow | kSse | kSse2 | kSse3 | kAvx | kOther;

// The vendor strings of CPUID leaf 0. cpuid() answers as AMD for every vendor other than kIntel.
constexpr std::string_view kIntel = "GenuineIntel";
constexpr std::string_view kAmd = "AuthenticAMD";

// Each processor as a common part of its kind answered CPUID: a Pentium 75-200 (P54C), a Pentium
// MMX (P55C), a Pentium Pro, a K6, a K6-2, a Pentium II (Deschutes), a Pentium III (Katmai), an
// Athlon (K7), an Athlon XP (Palomino), a Pentium 4 (Northwood), an Athlon 64 (ClawHammer), a Core 2
// (Conroe); `any` as an Intel part with every feature flag the extensions above stand for.
constexpr Processor kProcessors[] = {
    {.id = "pentium",
     .name = "Pentium",
     .extensions = 0,
     .cpuid = {.vendor = kIntel,
               .max_leaf = 1,
               .signature = 0x52C,
               .leaf1_ebx = 0,
               .features_ecx = 0,
               .features_edx = 0x000001BF,  // FPU VME DE PSE TSC MSR MCE CX8
               .max_extended_leaf = 0,
               .extended_ecx = 0,
               .extended_edx = 0,
               .brand = {}}},
    {.id = "pentium-mmx",
     .name = "Pentium MMX",
     .extensions = kMmx,
     .cpuid = {.vendor = kIntel,
               .max_leaf = 1,
               .signature = 0x543,
               .leaf1_ebx = 0,
               .features_ecx = 0,
               .features_edx = 0x008001BF,  // and MMX
               .max_extended_leaf = 0,
               .extended_ecx = 0,
               .extended_edx = 0,
               .brand = {}}},
    {.id = "pentium-pro",
     .name = "Pentium Pro",
     .extensions = kP6,
     .cpuid = {.vendor = kIntel,
               .max_leaf = 2,
               .signature = 0x619,
               .leaf1_ebx = 0,
               .features_ecx = 0,
               .features_edx = 0x0000FBFF,  // and PAE APIC SEP MTRR PGE MCA CMOV
               .max_extended_leaf = 0,
               .extended_ecx = 0,
               .extended_edx = 0,
               .brand = {}}},
    {.id = "k6",
     .name = "K6",
     .extensions = kMmx,
     .cpuid = {.vendor = kAmd,
               .max_leaf = 1,
               .signature = 0x562,
               .leaf1_ebx = 0,
               .features_ecx = 0,
               .features_edx = 0x008001BF,
               .max_extended_leaf = 0x80000005,
               .extended_ecx = 0,
               .extended_edx = 0x008005BF,
               .brand = "AMD-K6tm w/ multimedia extensions"}},
    {.id = "k6-2",
     .name = "K6-2",
     .extensions = kMmx | k3dNow,
     .cpuid = {.vendor = kAmd,
               .max_leaf = 1,
               .signature = 0x58C,
               .leaf1_ebx = 0,
               .features_ecx = 0,
               .features_edx = 0x008001BF,
               .max_extended_leaf = 0x80000005,
               .extended_ecx = 0,
               .extended_edx = 0x808009BF,  // and 3DNow!
               .brand = "AMD-K6(tm) 3D processor"}},
    {.id = "pentium2",
     .name = "Pentium II",
     .extensions = kMmx | kP6,
     .cpuid = {.vendor = kIntel,
               .max_leaf = 2,
               .signature = 0x652,
               .leaf1_ebx = 0,
               .features_ecx = 0,
               .features_edx = 0x0183FBFF,  // and PAT PSE36 MMX FXSR
               .max_extended_leaf = 0,
               .extended_ecx = 0,
               .extended_edx = 0,
               .brand = {}}},
    {.id = "pentium3",
     .name = "Pentium III",
     .extensions = kMmx | kP6 | kSse,
     .cpuid = {.vendor = kIntel,
               .max_leaf = 2,
               .signature = 0x672,
               .leaf1_ebx = 0,
               .features_ecx = 0,
               .features_edx = 0x0383FBFF,  // and SSE
               .max_extended_leaf = 0,
               .extended_ecx = 0,
               .extended_edx = 0,
               .brand = {}}},
    {.id = "athlon",
     .name = "Athlon",
     .extensions = kMmx | kP6 | k3dNow,
     .cpuid = {.vendor = kAmd,
               .max_leaf = 1,
               .signature = 0x622,
               .leaf1_ebx = 0,
               .features_ecx = 0,
               .features_edx = 0x0183F9FF,
               .max_extended_leaf = 0x80000006,
               .extended_ecx = 0,
               .extended_edx = 0xC1C3F9FF,  // and 3DNow!, its extensions, MMX extensions
               .brand = "AMD-K7(tm) Processor"}},
    {.id = "athlon-xp",
     .name = "Athlon XP",
     .extensions = kMmx | kP6 | k3dNow | kSse,
     .cpuid = {.vendor = kAmd,
               .max_leaf = 1,
               .signature = 0x662,
               .leaf1_ebx = 0,
               .features_ecx = 0,
               .features_edx = 0x0383FBFF,
               .max_extended_leaf = 0x80000008,
               .extended_ecx = 0,
               .extended_edx = 0xC1C3FBFF,
               .brand = "AMD Athlon(tm) XP 1800+"}},
    {.id = "pentium4",
     .name = "Pentium 4",
     .extensions = kMmx | kP6 | kSse | kSse2,
     .cpuid = {.vendor = kIntel,
               .max_leaf = 2,
               .signature = 0xF27,
               .leaf1_ebx = 0x00010809,
               .features_ecx = 0,
               .features_edx = 0xBFEBFBFF,  // and SSE2
               .max_extended_leaf = 0x80000004,
               .extended_ecx = 0,
               .extended_edx = 0,
               .brand = "Intel(R) Pentium(R) 4 CPU 2.40GHz"}},
    {.id = "athlon64",
     .name = "Athlon 64",
     .extensions = kMmx | kP6 | k3dNow | kSse | kSse2,
     .cpuid = {.vendor = kAmd,
               .max_leaf = 1,
               .signature = 0xF4A,
               .leaf1_ebx = 0x00000800,
               .features_ecx = 0,
               .features_edx = 0x078BFBFF,
               .max_extended_leaf = 0x80000018,
               .extended_ecx = 0,
               .extended_edx = 0xE1D3FBFF,
               .brand = "AMD Athlon(tm) 64 Processor 3200+"}},
    {.id = "core2",
     .name = "Core 2",
     .extensions = kMmx | kP6 | kSse | kSse2 | kSse3,
     .cpuid = {.vendor = kIntel,
               .max_leaf = 10,
               .signature = 0x6F6,
               .leaf1_ebx = 0x00020800,
               .features_ecx = 0x0000E3BD,  // SSE3 SSSE3 CX16 and others
               .features_edx = 0xBFEBFBFF,
               .max_extended_leaf = 0x80000008,
               .extended_ecx = 0x00000001,
               .extended_edx = 0x20100000,
               .brand = "Intel(R) Core(TM)2 CPU          6600  @ 2.40GHz"}},
    {.id = "any",
     .name = "processor with every extension",
     .extensions = kEverything,
     .cpuid = {.vendor = kIntel,
               .max_leaf = 13,
               .signature = 0x306A9,
               .leaf1_ebx = 0x00010800,
               .features_ecx = 0x76D83203,  // SSE3 to SSE4.2, AES, PCLMUL, FMA, MOVBE, POPCNT, XSAVE, AVX, F16C, RDRAND
               .features_edx = 0xBFEBFBFF,
               .max_extended_leaf = 0x80000008,
               .extended_ecx = 0x00000161,  // LAHF, LZCNT, SSE4a, PREFETCHW
               .extended_edx = 0xC0500000,  // 3DNow!, its extensions, MMX extensions, NX
               .brand = "processor with every extension"}},
};

// Each entry is id, name, saves_sse, saves_avx. Only 98 SE and later save SSE state, and only 7
// and 10 save AVX state, so 95 and 98 refuse every SSE-class extension whatever the processor.
constexpr WindowsVersion kWindows[] = {
    {"95", "Windows 95", false, false},     {"98", "Windows 98", false, false},
    {"98se", "Windows 98 SE", true, false}, {"me", "Windows Me", true, false},
    {"2000", "Windows 2000", true, false},  {"xp", "Windows XP", true, false},
    {"7", "Windows 7 SP1", true, true},     {"10", "Windows 10", true, true},
};

// What Windows must do for an extension: save its registers on task switches.
bool needs_sse_state(Extension extension) {
  // MMX, 3DNow! and P6 are not listed here, so any Windows runs them wherever the processor has
  // them; kOther is grouped with SSE.
  return extension == Extension::kSse || extension == Extension::kSse2 || extension == Extension::kSse3 ||
         extension == Extension::kOther || extension == Extension::kAvx;
}

template <class T>
std::string ids_of(std::span<const T> table) {
  std::string out;
  // Joins the ids with ", " for error messages, e.g. "95, 98, 98se, me, 2000, xp, 7, 10".
  for (const T& entry : table) out += (out.empty() ? "" : ", ") + std::string(entry.id);
  return out;
}

}  // namespace

// Spans over the static tables. The pointers a Machine holds point into these tables and stay
// valid for the life of the program.
std::span<const Processor> processors() { return kProcessors; }
std::span<const WindowsVersion> windows_versions() { return kWindows; }

// Takes the first entry of each table, so reordering kProcessors or kWindows changes the default
// machine.
Machine Machine::period() { return {&kProcessors[0], &kWindows[0]}; }

// Starts from period() only so that both pointers are set. Each pointer is replaced by the first
// entry whose id matches exactly; an unknown id throws before anything is returned.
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

// An extension runs only if the processor has it and, for the SSE group and AVX, Windows saves its
// state; AVX needs both saves_sse and saves_avx. E.g. pentium3 under 98: kSse is in the
// processor's mask but 98 does not save SSE, so false; under 98se, true.
bool Machine::runs(Extension extension) const {
  if (extension == Extension::kNone) return true;
  if (extension == Extension::kInvalid) return false;
  if ((processor->extensions & bit(extension)) == 0) return false;
  if (needs_sse_state(extension) && !windows->saves_sse) return false;
  if (extension == Extension::kAvx && !windows->saves_avx) return false;
  return true;
}

// Answers come from the processor's CpuidIdentity alone, with one exception: OSXSAVE in leaf 1 ECX
// depends on runs(kAvx), so the same processor answers differently under different Windows
// versions.
CpuidAnswer Machine::cpuid(std::uint32_t leaf) const {
  const CpuidIdentity& id = processor->cpuid;
  const bool intel = id.vendor == kIntel;
  // Four characters of a string, as CPUID packs them into a register: the first in the low byte.
  const auto chars = [](std::string_view text, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Past the end of the text the bytes are 0, so a brand shorter than 48 characters ends in
      // zero bytes.
      value |= std::uint32_t{at + i < text.size() ? static_cast<std::uint8_t>(text[at + i]) : 0u} << 8 * i;
    }
    return value;
  };
  constexpr std::uint32_t kExtended = 0x80000000;
  constexpr std::uint32_t kOsXsave = 1u << 27;
  const bool extended = leaf >= kExtended;
  // Basic and extended leaves are bounded separately. E.g. a Pentium (max_leaf 1, no extended
  // leaves) asked for 0x80000000 is Intel, so the leaf becomes 1 and it answers its signature and
  // features. A K6 asked for leaf 2 answers all zeros.
  if ((extended && leaf > id.max_extended_leaf) || (!extended && leaf > id.max_leaf)) {
    // Beyond its last leaf, an Intel processor answers its last basic leaf; an AMD one, zeros.
    if (!intel) return {};
    leaf = id.max_leaf;
  }
  // A leaf within range but not handled here, such as leaf 2 on a Pentium Pro or Pentium 4, falls
  // to default and answers zeros.
  switch (leaf) {
    case 0:
      // The vendor goes out in EBX, EDX, ECX order: characters 0-3 in EBX, 4-7 in EDX and 8-11 in
      // ECX.
      return {.eax = id.max_leaf, .ebx = chars(id.vendor, 0), .ecx = chars(id.vendor, 8), .edx = chars(id.vendor, 4)};
    case 1:
      return {.eax = id.signature,
              .ebx = id.leaf1_ebx,
              .ecx = id.features_ecx | (runs(Extension::kAvx) ? kOsXsave : 0),
              .edx = id.features_edx};
    case kExtended:
      // Intel answers only the highest extended leaf here; AMD also repeats its vendor string in
      // the other three registers.
      if (intel) return {.eax = id.max_extended_leaf};
      return {.eax = id.max_extended_leaf,
              .ebx = chars(id.vendor, 0),
              .ecx = chars(id.vendor, 8),
              .edx = chars(id.vendor, 4)};
    case kExtended + 1:
      // EAX carries the signature only for AMD; Intel answers 0 there.
      return {.eax = intel ? 0 : id.signature, .ecx = id.extended_ecx, .edx = id.extended_edx};
    case kExtended + 2:
    case kExtended + 3:
    case kExtended + 4: {
      // Each of the three leaves carries 16 bytes of the brand: 0x80000002 has characters 0-15,
      // 0x80000003 has 16-31 and 0x80000004 has 32-47.
      const std::size_t at = 16 * (leaf - kExtended - 2);
      return {.eax = chars(id.brand, at),
              .ebx = chars(id.brand, at + 4),
              .ecx = chars(id.brand, at + 8),
              .edx = chars(id.brand, at + 12)};
    }
    default:
      return {};
  }
}

std::string Machine::describe() const {
  // Picks the article from the name's first letter, matching capital vowels only: "an Athlon", "a
  // Pentium". The lowercase name of `any` gives "a processor with every extension".
  const bool vowel = processor->name.find_first_of("AEIOU") == 0;
  return std::string(vowel ? "an " : "a ") + std::string(processor->name) + " under " + std::string(windows->name);
}

// Decodes each executable section in full and keeps, for each extension, how many instructions
// need it and the first one met, in section order and then address order.
std::vector<ExtensionUse> scan_code(const PeImage& image) {
  // Indexed by the Extension value each decoded instruction needs, so kExtensionCount must cover
  // every value the decoder reports.
  std::array<ExtensionUse, kExtensionCount> uses{};
  Decoder decoder;
  const std::vector<PeImage::MappedPart> parts = image.mapped_parts();
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    if (!image.sections[i].executable()) continue;
    const PeImage::MappedPart& part = parts[i + 1];  // after the headers, one a section
    decoder.decode(part.bytes, part.rva, [&](const DecodedInstruction& instruction) {
      ExtensionUse& use = uses[static_cast<std::size_t>(instruction.needed)];
      // Post-increment: the test sees the old count, so the address and mnemonic are kept only for
      // the first instruction of each extension.
      if (use.count++ == 0) {
        use.first_rva = static_cast<std::uint32_t>(instruction.address);
        use.first_mnemonic = instruction.text;
      }
    });
  }
  std::vector<ExtensionUse> found;
  // Starts at 1, so whatever the decoder reports as index 0 is counted but never returned. The
  // extension field is filled only here, because the array starts value-initialised.
  for (std::size_t i = 1; i < uses.size(); ++i) {
    if (uses[i].count == 0) continue;
    uses[i].extension = static_cast<Extension>(i);
    // Moved out, since `uses` is not read again.
    found.push_back(std::move(uses[i]));
  }
  return found;
}

}  // namespace bench
