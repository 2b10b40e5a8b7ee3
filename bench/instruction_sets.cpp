// Which instruction-set extension each instruction needs: Capstone's groups, corrected where
// Capstone 4 files an instruction elsewhere than the processors that brought it, and a table of
// opcode bytes for the encodings Capstone 4 misdecodes or cannot decode but some processor runs.
#include "instruction_sets.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace bench {
namespace {

// Capstone 4 files these instructions in no group or in another than the processors that brought
// them: P6 instructions without a group, integer SSE on MMX registers under MMX, the SSE2 ones on
// MMX registers under MMX, fisttp (SSE3) under the FPU, and several later ones without any; pause
// runs as a nop everywhere.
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
    case X86_INS_PADDQ:
    case X86_INS_PSUBQ:
    case X86_INS_PMULUDQ:
      return Extension::kSse2;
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

// The newest extension a Capstone-decoded instruction needs; kNone for the Pentium's own.
Extension needed_by(const cs_insn& insn) {
  if (insn.id == X86_INS_PAUSE) return Extension::kNone;
  Extension needed = by_instruction(insn.id);
  for (std::uint8_t i = 0; i < insn.detail->groups_count; ++i) {
    needed = std::max(needed, by_group(insn.detail->groups[i]));
  }
  return needed;
}

// The legacy prefixes an instruction may carry before its opcode.
struct Prefixes {
  std::size_t count = 0;
  bool operand16 = false;  // 66
  bool address16 = false;  // 67
  bool rep = false;        // F3
  bool repne = false;      // F2
};

Prefixes prefixes_of(std::span<const std::uint8_t> bytes) {
  Prefixes p;
  for (; p.count < bytes.size() && p.count < kLongestInstruction; ++p.count) {
    switch (bytes[p.count]) {
      case 0x66:
        p.operand16 = true;
        break;
      case 0x67:
        p.address16 = true;
        break;
      case 0xF3:
        p.rep = true;
        break;
      case 0xF2:
        p.repne = true;
        break;
      case 0xF0:
      case 0x2E:
      case 0x36:
      case 0x3E:
      case 0x26:
      case 0x64:
      case 0x65:
        break;
      default:
        return p;
    }
  }
  return p;
}

// The bytes a ModR/M byte and what it brings (SIB byte, displacement) take at the start of
// `bytes`; 0 when they run past its end.
std::size_t modrm_length(std::span<const std::uint8_t> bytes, bool address16) {
  if (bytes.empty()) return 0;
  const unsigned mod = bytes[0] >> 6;
  const unsigned rm = bytes[0] & 7;
  std::size_t length = 1;
  if (mod == 3) return length;
  if (address16) {
    length += mod == 1 ? 1 : mod == 2 || (mod == 0 && rm == 6) ? 2 : 0;
  } else {
    if (rm == 4) {
      if (bytes.size() < 2) return 0;
      length += 1 + (mod == 0 && (bytes[1] & 7) == 5 ? 4 : 0);
    }
    length += mod == 1 ? 1 : mod == 2 || (mod == 0 && rm == 5) ? 4 : 0;
  }
  return length <= bytes.size() ? length : 0;
}

struct ByEncoding {
  Extension needed;
  const char* mnemonic;
};

// Two-byte opcodes (0F xx with a ModR/M byte) that Capstone 4 misdecodes, cannot decode, or files
// under the wrong processor, decided by their bytes: what the processors that run them do. Nothing
// for every other encoding; kInvalid for a form that no processor runs.
std::optional<ByEncoding> by_encoding(std::uint8_t opcode, std::uint8_t modrm, const Prefixes& p) {
  const bool memory = modrm >> 6 != 3;
  const unsigned reg = modrm >> 3 & 7;
  switch (opcode) {
    case 0x0D:  // AMD's prefetch (/0), prefetchw (/1), and the aliases of prefetch (/2 to /7)
      if (!memory) return ByEncoding{Extension::kInvalid, nullptr};
      return ByEncoding{Extension::k3dNow, reg == 1 ? "prefetchw" : "prefetch"};
    case 0x18:  // SSE's prefetches (/0 to /3, memory only); the rest hint nops, from the P6 on
      if (reg >= 4) return ByEncoding{Extension::kP6, "nop"};
      if (!memory) return ByEncoding{Extension::kInvalid, nullptr};
      return ByEncoding{Extension::kSse, "prefetch"};
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:  // the hint nops and the long nop: the P6 runs every form of them
      return ByEncoding{Extension::kP6, "nop"};
    case 0xAE:  // the fences ignore their R/M field
      if (memory || p.operand16 || p.rep || p.repne || reg < 5) return std::nullopt;
      if (reg == 5) return ByEncoding{Extension::kSse2, "lfence"};
      if (reg == 6) return ByEncoding{Extension::kSse2, "mfence"};
      return ByEncoding{Extension::kSse, "sfence"};
    case 0xBC:  // before tzcnt and lzcnt, F3 was ignored here: bsf and bsr
    case 0xBD:
      if (!p.rep) return std::nullopt;
      return ByEncoding{Extension::kNone, opcode == 0xBC ? "bsf" : "bsr"};
    default:
      return std::nullopt;
  }
}

constexpr char kHex[] = "0123456789abcdef";

// An instruction invalid on every x86 on which Unicorn's translator aborts instead of raising the
// invalid-opcode fault, as running every encoding of up to three bytes found them
// (benchmarks/encoding_survey.cpp): a far call or jump through a register (FF /3, FF /5 with a
// register operand), and under a LOCK prefix cmps (A6, A7), cmp with a memory operand (38, 39; 80 to
// 83 /7), and bt, bts, btr, btc with a register operand (0F A3, AB, B3, BB; 0F BA /4 to /7). `code`
// starts at the opcode.
bool aborts_translator(std::span<const std::uint8_t> code, bool locked) {
  if (code.empty()) return false;
  if (code.size() == 1) return locked && (code[0] == 0xA6 || code[0] == 0xA7);
  const bool two_byte = code[0] == 0x0F;
  if (two_byte && code.size() < 3) return false;
  const std::uint8_t opcode = two_byte ? code[1] : code[0];
  const std::uint8_t modrm = two_byte ? code[2] : code[1];
  const unsigned reg = modrm >> 3 & 7;
  const bool memory = modrm >> 6 != 3;
  if (!two_byte && opcode == 0xFF) return !memory && (reg == 3 || reg == 5);
  if (!locked) return false;
  if (two_byte) {
    return !memory && (opcode == 0xA3 || opcode == 0xAB || opcode == 0xB3 || opcode == 0xBB ||
                       (opcode == 0xBA && reg >= 4));
  }
  if (opcode == 0xA6 || opcode == 0xA7) return true;
  if (opcode == 0x38 || opcode == 0x39) return memory;
  return opcode >= 0x80 && opcode <= 0x83 && reg == 7 && memory;
}

bool is_prefix(std::uint8_t byte) {
  switch (byte) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<std::uint32_t> translator_aborts(std::span<const std::uint8_t> bytes, std::span<const bool> readable,
                                             std::uint32_t address) {
  std::vector<std::uint32_t> starts;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!readable[i] || is_prefix(bytes[i])) continue;
    // The opcode's bytes, as far as they can be read.
    std::size_t end = i;
    while (end < bytes.size() && end - i < 3 && readable[end]) ++end;
    const std::span<const std::uint8_t> code = bytes.subspan(i, end - i);
    // Each place an instruction with this opcode may begin: the opcode, and each prefix of the run
    // before it. The instruction is locked when the prefixes from its start on hold LOCK.
    bool locked = false;
    std::vector<std::uint32_t> here;
    for (std::size_t start = i + 1; start-- > 0;) {
      if (start != i) {
        if (!readable[start] || !is_prefix(bytes[start]) || i - start >= kLongestInstruction) break;
        locked = locked || bytes[start] == 0xF0;
      }
      if (aborts_translator(code, locked)) here.push_back(address + static_cast<std::uint32_t>(start));
    }
    starts.insert(starts.end(), here.rbegin(), here.rend());
  }
  std::sort(starts.begin(), starts.end());
  return starts;
}

struct Decoder::Capstone {
  csh handle = 0;
  cs_insn* insn = nullptr;
};

Decoder::Decoder() : capstone_(new Capstone) {
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &capstone_->handle) != CS_ERR_OK) {
    delete capstone_;
    throw std::runtime_error("cannot open Capstone");
  }
  cs_option(capstone_->handle, CS_OPT_DETAIL, CS_OPT_ON);
  capstone_->insn = cs_malloc(capstone_->handle);
}

Decoder::~Decoder() {
  cs_free(capstone_->insn, 1);
  cs_close(&capstone_->handle);
  delete capstone_;
}

DecodedInstruction Decoder::next(std::span<const std::uint8_t> bytes, std::uint64_t address) {
  const Prefixes p = prefixes_of(bytes);
  const bool two_byte = p.count < bytes.size() && bytes[p.count] == 0x0F;
  if (two_byte && p.count + 2 < bytes.size()) {
    if (const std::optional<ByEncoding> known = by_encoding(bytes[p.count + 1], bytes[p.count + 2], p)) {
      const std::size_t modrm = modrm_length(bytes.subspan(p.count + 2), p.address16);
      const std::size_t size = p.count + 2 + modrm;
      if (known->needed != Extension::kInvalid && modrm != 0 && size <= kLongestInstruction) {
        return {address, static_cast<std::uint32_t>(size), known->needed, known->mnemonic};
      }
      return invalid(bytes.first(std::min(bytes.size(), p.count + 3)), address);
    }
  }
  const std::uint8_t* code = bytes.data();
  std::size_t left = bytes.size();
  std::uint64_t at = address;
  if (cs_disasm_iter(capstone_->handle, &code, &left, &at, capstone_->insn)) {
    return {address, capstone_->insn->size, needed_by(*capstone_->insn), capstone_->insn->mnemonic, capstone_->insn};
  }
  // The prefixes, the opcode and the byte after it: what names the form.
  return invalid(bytes.first(std::min(bytes.size(), p.count + (two_byte ? 3 : 2))), address);
}

DecodedInstruction Decoder::invalid(std::span<const std::uint8_t> shown, std::uint64_t address) {
  invalid_text_.clear();
  for (const std::uint8_t byte : shown) {
    if (!invalid_text_.empty()) invalid_text_ += ' ';
    invalid_text_ += kHex[byte >> 4];
    invalid_text_ += kHex[byte & 15];
  }
  return {address, 1, Extension::kInvalid, invalid_text_};
}

}  // namespace bench
