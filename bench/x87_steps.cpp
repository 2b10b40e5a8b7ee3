// The x87 instruction map (escapes 0xD8 to 0xDF by ModRM) as effects on the register stack, the
// MMX and state-loading instructions that also move TOP or the tags, and the stack walk of a block.
#include "x87_steps.h"

#include <capstone/capstone.h>

#include <bit>

namespace bench {
namespace {

constexpr std::uint8_t kSt0 = 1;
constexpr std::uint8_t stack_bit(int i) { return static_cast<std::uint8_t>(1u << i); }

// Memory operand sizes of the escapes' memory forms, by escape and ModRM.reg; 0 for the forms that
// move environments or control words rather than numbers.
constexpr std::uint8_t kOperandSize[8][8] = {
    {4, 4, 4, 4, 4, 4, 4, 4},   // D8: fadd..fdivr m32
    {4, 0, 4, 4, 0, 0, 0, 0},   // D9: fld, -, fst, fstp m32; fldenv, fldcw, fnstenv, fnstcw
    {4, 4, 4, 4, 4, 4, 4, 4},   // DA: fiadd..fidivr m32int
    {4, 4, 4, 4, 0, 10, 0, 10},  // DB: fild, fisttp, fist, fistp m32int; -, fld m80, -, fstp m80
    {8, 8, 8, 8, 8, 8, 8, 8},   // DC: fadd..fdivr m64
    {8, 8, 8, 8, 0, 0, 0, 0},   // DD: fld, fisttp, fst, fstp m64; frstor, -, fnsave, fnstsw
    {2, 2, 2, 2, 2, 2, 2, 2},   // DE: fiadd..fidivr m16int
    {2, 2, 2, 2, 10, 8, 10, 8},  // DF: fild, fisttp, fist, fistp m16int; fbld, fild m64, fbstp, fistp m64
};

// The memory forms.
void memory_form(X87Step& s, int escape, int reg) {
  s.operand_size = kOperandSize[escape][reg];
  s.numeric = s.operand_size != 0;
  switch (escape) {
    case 0:
    case 2:
    case 4:
    case 6:  // arithmetic and compares with a memory operand: ST0 op m
      s.reads = kSt0;
      s.pops = reg == 3 ? 1 : 0;  // fcomp, ficomp
      s.rounds = reg != 2 && reg != 3;
      return;
    default:
      break;
  }
  const bool load = reg == 0 || (escape == 3 && reg == 5) || (escape == 7 && (reg == 4 || reg == 5));
  const bool store = s.numeric && !load;
  if (load) {
    s.pushes = 1;
  } else if (store) {
    s.reads = kSt0;
    s.pops = (reg == 2) ? 0 : 1;  // fst and fist keep ST0; fstp, fistp, fisttp and fbstp pop it
    s.rounds = escape == 1 || escape == 5;  // fst m32 / m64 round to the operand's precision
  } else if ((escape == 1 && reg == 4) || (escape == 5 && reg == 4)) {
    s.effect = StackEffect::kUnknown;  // fldenv, frstor
    s.loads_control = true;
  } else if (escape == 1 && reg == 5) {
    s.loads_control = true;  // fldcw
  } else if (escape == 5 && reg == 6) {
    s.effect = StackEffect::kInit;  // fnsave ends with an fninit
  }
}

// The register forms: ModRM 0xC0 + 8 * row + i.
void register_form(X87Step& s, int escape, int row, int i) {
  const std::uint8_t both = kSt0 | stack_bit(i);
  auto arithmetic = [&](bool into_sti, bool pop) {
    s.reads = both;
    s.writes = into_sti ? stack_bit(i) : kSt0;
    s.pops = pop ? 1 : 0;
    s.numeric = s.rounds = true;
  };
  auto compare = [&](int pops) {
    s.reads = both;
    s.pops = static_cast<std::uint8_t>(pops);
    s.numeric = true;
  };
  switch (escape) {
    case 0:  // D8: fadd, fmul, fcom, fcomp, fsub, fsubr, fdiv, fdivr st0, stack_bit(i)
      if (row == 2 || row == 3) {
        compare(row == 3);
      } else {
        arithmetic(false, false);
      }
      return;
    case 1:  // D9
      if (row == 0) {  // fld stack_bit(i)
        s.reads = stack_bit(i);
        s.pushes = 1;
        s.numeric = true;
      } else if (row == 1) {  // fxch
        s.reads = s.writes = both;
        s.numeric = true;
      } else if (row == 3) {  // fstp1, an alias of fstp stack_bit(i)
        s.reads = kSt0;
        s.writes = stack_bit(i);
        s.pops = 1;
        s.numeric = true;
      } else if (row >= 4) {
        const int op = 8 * (row - 4) + i;  // 0xE0 + op
        switch (op) {
          case 0x00: case 0x01: case 0x04: case 0x10: case 0x1A: case 0x1C: case 0x1E: case 0x1F:
            s.reads = kSt0;  // fchs, fabs, ftst, f2xm1, fsqrt, frndint, fsin, fcos
            s.writes = op == 0x04 ? 0 : kSt0;
            s.numeric = true;
            s.rounds = op >= 0x10;
            break;
          case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
            s.pushes = 1;  // fld1, fldl2t, fldl2e, fldpi, fldlg2, fldln2, fldz
            s.numeric = true;
            break;
          case 0x11: case 0x13: case 0x19:  // fyl2x, fpatan, fyl2xp1: ST1 op ST0, popped
            s.reads = kSt0 | stack_bit(1);
            s.writes = stack_bit(1);
            s.pops = 1;
            s.numeric = s.rounds = true;
            break;
          case 0x12: case 0x14: case 0x1B:  // fptan, fxtract, fsincos: ST0 replaced, then a push
            s.reads = kSt0;
            s.writes = kSt0;
            s.pushes = 1;
            s.numeric = s.rounds = true;
            break;
          case 0x15: case 0x18: case 0x1D:  // fprem1, fprem, fscale
            s.reads = kSt0 | stack_bit(1);
            s.writes = kSt0;
            s.numeric = s.rounds = true;
            break;
          case 0x16:
            s.effect = StackEffect::kDecrement;
            break;
          case 0x17:
            s.effect = StackEffect::kIncrement;
            break;
          default:
            break;  // fxam reads an empty register without fault
        }
      }
      return;
    case 2:  // DA: fcmovcc st0, stack_bit(i); fucompp
      if (row <= 3) {
        s.reads = both;
        s.writes = kSt0;
      } else if (row == 5 && i == 1) {
        compare(2);
        s.reads = kSt0 | stack_bit(1);
      }
      return;
    case 3:  // DB: fcmovncc; fnclex, fninit; fucomi, fcomi
      if (row <= 3) {
        s.reads = both;
        s.writes = kSt0;
      } else if (row == 4 && i == 3) {
        s.effect = StackEffect::kInit;
      } else if (row == 5 || row == 6) {
        compare(0);
      }
      return;
    case 4:  // DC: fadd, fmul, fcom2, fcomp3, fsubr, fsub, fdivr, fdiv stack_bit(i), st0
      if (row == 2 || row == 3) {
        compare(row == 3);
      } else {
        arithmetic(true, false);
      }
      return;
    case 5:  // DD: ffree, fxch4, fst, fstp, fucom, fucomp
      if (row == 0) {
        s.effect = StackEffect::kFree;
        s.writes = stack_bit(i);
      } else if (row == 1) {
        s.reads = s.writes = both;
        s.numeric = true;
      } else if (row == 2 || row == 3) {
        s.reads = kSt0;
        s.writes = stack_bit(i);
        s.pops = row == 3 ? 1 : 0;
        s.numeric = true;
      } else if (row == 4 || row == 5) {
        compare(row == 5);
      }
      return;
    case 6:  // DE: faddp, fmulp, fcomp5, fcompp, fsubrp, fsubp, fdivrp, fdivp
      if (row == 2) {
        compare(1);
      } else if (row == 3) {
        if (i == 1) {
          compare(2);
          s.reads = kSt0 | stack_bit(1);
        }
      } else {
        arithmetic(true, true);
      }
      return;
    case 7:  // DF: ffreep, fxch7, fstp8, fstp9, fnstsw ax, fucomip, fcomip
      if (row == 0) {
        s.effect = StackEffect::kFree;
        s.writes = stack_bit(i);
        s.pops = 1;
      } else if (row == 1) {
        s.reads = s.writes = both;
        s.numeric = true;
      } else if (row == 2 || row == 3) {
        s.reads = kSt0;
        s.writes = stack_bit(i);
        s.pops = 1;
        s.numeric = true;
      } else if (row == 5 || row == 6) {
        compare(1);
      }
      return;
    default:
      return;
  }
}

// The prefixes, and fwait (9B), which Capstone takes into the x87 instruction it stands before.
bool is_prefix_or_wait(std::uint8_t byte) {
  switch (byte) {
    case 0xF0: case 0xF2: case 0xF3: case 0x2E: case 0x36: case 0x3E: case 0x26: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0x9B:
      return true;
    default:
      return false;
  }
}

bool has_group(const cs_insn& insn, unsigned group) {
  for (std::uint8_t i = 0; i < insn.detail->groups_count; ++i) {
    if (insn.detail->groups[i] == group) return true;
  }
  return false;
}

bool uses_mmx_register(const cs_insn& insn) {
  const cs_x86& x86 = insn.detail->x86;
  for (std::uint8_t i = 0; i < x86.op_count; ++i) {
    if (x86.operands[i].type == X86_OP_REG && x86.operands[i].reg >= X86_REG_MM0 && x86.operands[i].reg <= X86_REG_MM7) {
      return true;
    }
  }
  return false;
}

// SSE instructions that neither round nor read MXCSR: moves, shuffles of bits and logic.
bool sse_ignores_mxcsr(unsigned id) {
  switch (id) {
    case X86_INS_MOVSS: case X86_INS_MOVSD: case X86_INS_MOVAPS: case X86_INS_MOVAPD: case X86_INS_MOVUPS:
    case X86_INS_MOVUPD: case X86_INS_MOVD: case X86_INS_MOVQ: case X86_INS_MOVLPS: case X86_INS_MOVHPS:
    case X86_INS_MOVLPD: case X86_INS_MOVHPD: case X86_INS_XORPS: case X86_INS_XORPD: case X86_INS_ANDPS:
    case X86_INS_ANDPD: case X86_INS_ANDNPS: case X86_INS_ANDNPD: case X86_INS_ORPS: case X86_INS_ORPD:
    case X86_INS_UNPCKLPS: case X86_INS_UNPCKLPD: case X86_INS_SHUFPS: case X86_INS_SHUFPD:
      return true;
    default:
      return false;
  }
}

bool is_sse(const cs_insn& insn) {
  return has_group(insn, X86_GRP_SSE1) || has_group(insn, X86_GRP_SSE2) || has_group(insn, X86_GRP_SSE3) ||
         has_group(insn, X86_GRP_SSSE3) || has_group(insn, X86_GRP_SSE41) || has_group(insn, X86_GRP_SSE42) ||
         has_group(insn, X86_GRP_AVX) || has_group(insn, X86_GRP_AVX2);
}

std::string text_of(const cs_insn& insn) {
  std::string text = insn.mnemonic;
  if (insn.op_str[0] != '\0') text += std::string(" ") + insn.op_str;
  return text;
}

}  // namespace

void add_step(X87Block& block, const cs_insn& insn) {
  X87Step s;
  s.address = static_cast<std::uint32_t>(insn.address);
  std::size_t at = 0;
  while (at < insn.size && is_prefix_or_wait(insn.bytes[at])) ++at;
  const bool escaped = at + 1 < insn.size && insn.bytes[at] >= 0xD8 && insn.bytes[at] <= 0xDF;
  if (escaped) {
    s.escape = insn.bytes[at];
    s.modrm = insn.bytes[at + 1];
    const int escape = s.escape - 0xD8;
    const int mod = s.modrm >> 6, reg = (s.modrm >> 3) & 7, rm = s.modrm & 7;
    if (mod == 3) {
      register_form(s, escape, reg, rm);
    } else {
      memory_form(s, escape, reg);
    }
  } else if (insn.id == X86_INS_EMMS || insn.id == X86_INS_FEMMS) {
    s.effect = StackEffect::kEmms;
  } else if (insn.id == X86_INS_FXRSTOR) {
    s.effect = StackEffect::kUnknown;
    s.loads_control = true;
    block.loads_mxcsr = true;
  } else if (insn.id == X86_INS_LDMXCSR) {
    s.loads_control = true;
    block.loads_mxcsr = true;
  } else if (uses_mmx_register(insn)) {
    s.effect = StackEffect::kMmx;
  } else {
    if (insn.id == X86_INS_STMXCSR || insn.id == X86_INS_FXSAVE || (is_sse(insn) && !sse_ignores_mxcsr(insn.id))) {
      block.sse_sees_mxcsr = true;
    }
    return;
  }
  const cs_x86& x86 = insn.detail->x86;
  for (std::uint8_t i = 0; i < x86.op_count; ++i) {
    if (x86.operands[i].type != X86_OP_MEM) continue;
    const x86_op_mem& m = x86.operands[i].mem;
    s.memory = {static_cast<unsigned>(m.segment), static_cast<unsigned>(m.base), static_cast<unsigned>(m.index),
                m.scale, m.disp};
  }
  if (s.numeric) {
    for (const X87Step& earlier : block.steps) block.control_then_numeric |= earlier.loads_control;
  }
  const bool stores_environment = s.escape == 0xD9 && (s.modrm >> 6) != 3 && ((s.modrm >> 3) & 7) == 6;
  block.changes_control |= s.loads_control || s.effect == StackEffect::kInit || stores_environment;
  block.rounds |= s.rounds;
  block.numeric |= s.numeric;
  s.text = text_of(insn);
  block.steps.push_back(std::move(s));
}

X87Stack X87Stack::of(std::uint16_t fpsw, std::uint16_t fptag) {
  X87Stack stack;
  stack.top = (fpsw >> 11) & 7;
  for (int r = 0; r < 8; ++r) stack.full |= ((fptag >> (2 * r)) & 3) != 3 ? (1u << r) : 0u;
  return stack;
}

std::optional<StackFault> find_stack_fault(const X87Block& block, X87Stack& stack) {
  // The walk runs on the registers as the stack numbers them: bit i of `held` is ST(i). A push
  // turns the ring one way (the old ST7 becomes ST0), a pop the other.
  auto turn = [](std::uint8_t bits, int by) {
    by &= 7;
    return static_cast<std::uint8_t>((bits >> by) | (bits << ((8 - by) & 7)));
  };
  int top = stack.top;
  std::uint8_t held = turn(stack.full, top);
  auto finish = [&] {
    stack.top = top & 7;
    stack.full = turn(held, -top);
  };
  for (const X87Step& s : block.steps) {
    switch (s.effect) {
      case StackEffect::kInit:
        top = 0;
        held = 0;
        continue;
      case StackEffect::kIncrement:
        ++top;
        held = turn(held, 1);
        continue;
      case StackEffect::kDecrement:
        --top;
        held = turn(held, -1);
        continue;
      case StackEffect::kUnknown:
        finish();
        stack.known = false;
        return std::nullopt;  // the rest of the block is checked when the next block starts
      case StackEffect::kMmx:
        top = 0;
        held = 0xFF;
        continue;
      case StackEffect::kEmms:
        held = 0;
        continue;
      case StackEffect::kFree:
        held &= static_cast<std::uint8_t>(~s.writes);
        break;
      case StackEffect::kPlain:
        if (const std::uint8_t missing = s.reads & static_cast<std::uint8_t>(~held)) {
          finish();
          return StackFault{&s, false, std::countr_zero(missing)};
        }
        held |= s.writes;
        break;
    }
    for (int p = 0; p < s.pops; ++p) {
      held = turn(static_cast<std::uint8_t>(held & ~1u), 1);
      ++top;
    }
    for (int p = 0; p < s.pushes; ++p) {
      held = turn(held, -1);
      --top;
      if (held & 1u) {
        finish();
        return StackFault{&s, true, 7};
      }
      held |= 1u;
    }
  }
  finish();
  return std::nullopt;
}

}  // namespace bench
