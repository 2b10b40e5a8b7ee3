// The instruction-set extensions beyond the Pentium's that a module's code may use, each with the
// finding id it is reported under, its name and what runs it. The catalogue takes each extension's
// id and reason from here; the processor model, the decoder and the fault wording read it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace bench {

// Instruction-set extensions beyond the Pentium's (i586 with x87).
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
  // No processor's: bytes that decode to no instruction, or to a reserved form. A processor raises
  // an invalid-opcode exception (6) on them.
  kInvalid,
};

inline constexpr std::size_t kExtensionCount = 10;

struct ExtensionInfo {
  Extension extension;
  std::string_view finding_id;  // "cpu.sse2"
  std::string_view name;        // "SSE2"
  std::string_view a_name;      // "an SSE2", as in "an SSE2 instruction"
  // What runs it, the reason of its finding: "needs a Pentium 4 or Athlon 64, and Windows 98 SE or
  // later". For kInvalid, what such bytes are.
  std::string_view needs;
};

// Every extension but kNone, oldest first, and kInvalid last.
inline constexpr ExtensionInfo kExtensions[] = {
    {.extension = Extension::kMmx,
     .finding_id = "cpu.mmx",
     .name = "MMX",
     .a_name = "an MMX",
     .needs = "needs a Pentium MMX, Pentium II, K6 or later, and Windows 95 or later"},
    {.extension = Extension::kP6,
     .finding_id = "cpu.p6",
     .name = "Pentium Pro",
     .a_name = "a Pentium Pro",
     .needs = "needs a Pentium Pro, Pentium II, Athlon or later (no Pentium, Pentium MMX or K6), and Windows 95 or "
              "later"},
    {.extension = Extension::k3dNow,
     .finding_id = "cpu.3dnow",
     .name = "3DNow!",
     .a_name = "a 3DNow!",
     .needs = "needs an AMD K6-2 or Athlon (no Intel processor), and Windows 95 or later"},
    {.extension = Extension::kSse,
     .finding_id = "cpu.sse",
     .name = "SSE",
     .a_name = "an SSE",
     .needs = "needs a Pentium III or Athlon XP, and Windows 98 SE or later"},
    {.extension = Extension::kSse2,
     .finding_id = "cpu.sse2",
     .name = "SSE2",
     .a_name = "an SSE2",
     .needs = "needs a Pentium 4 or Athlon 64, and Windows 98 SE or later"},
    {.extension = Extension::kSse3,
     .finding_id = "cpu.sse3",
     .name = "SSE3 or later SSE",
     .a_name = "an SSE3 or later SSE",
     .needs = "needs a Pentium 4 of 2004 or Athlon 64 of 2005 (SSSE3 and SSE4 a Core 2 or later), and Windows 98 SE "
              "or later"},
    {.extension = Extension::kAvx,
     .finding_id = "cpu.avx",
     .name = "AVX",
     .a_name = "an AVX",
     .needs = "needs a processor of 2011 or later (Sandy Bridge, Bulldozer), and Windows 7 SP1 or later"},
    {.extension = Extension::kOther,
     .finding_id = "cpu.other",
     .name = "newer",
     .a_name = "a newer",
     .needs = "needs a processor of 2007 or later, which one depends on the extension, and Windows 98 SE or later"},
    {.extension = Extension::kInvalid,
     .finding_id = "cpu.invalid-opcode",
     .name = "invalid",
     .a_name = "an invalid",
     .needs = "code-section bytes that no processor runs as an instruction; run, they raise an invalid-opcode "
              "exception"},
};
static_assert(std::size(kExtensions) + 1 == kExtensionCount);

inline std::span<const ExtensionInfo> extensions() { return kExtensions; }

// Throws std::logic_error for kNone, which is no extension.
constexpr const ExtensionInfo& extension_info(Extension extension) {
  for (const ExtensionInfo& info : kExtensions) {
    if (info.extension == extension) return info;
  }
  throw std::logic_error("no such instruction-set extension");
}

inline std::string_view extension_needs(Extension extension) { return extension_info(extension).needs; }

}  // namespace bench
