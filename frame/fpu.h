// The x87 floating-point unit as the modules compute on it.
//
// The modules run on Pentium-class processors: all their floating point is x87. The host calls
// with an x87 control word of its own: single precision (as Direct3D leaves it), extended
// precision (the processor's default) or another rounding mode. Every callback that computes
// therefore sets the precision and rounding it needs and gives the host its control word back
// before it returns, through one `FpuMode` object.
//
// 53-bit precision rounds every result's significand as a 64-bit double does, but not its
// exponent: a register still holds sums beyond the largest double, and products below the
// smallest normal double are rounded twice when they are stored. `as_double` stores a value as
// the double it is, and `product` multiplies with the double's exponent range.
#pragma once

#include "records.h"

namespace gauge {

using u16 = unsigned short;

// Every exception masked, 53-bit precision; rounding to nearest, or toward zero.
inline constexpr u16 kFpuDoubleNearest = 0x027F;
inline constexpr u16 kFpuDoubleTruncate = 0x0E7F;

// Sets the x87 control word for the life of the object and puts the caller's back after. Inputs
// read from memory after it is made are computed on in its mode: its instructions clobber
// memory, so no load moves above them. A result must pass `as_double` (also ordered) before the
// object goes, so that no arithmetic sinks below the restore.
class FpuMode {
 public:
  [[gnu::always_inline]] explicit FpuMode(u16 mode = kFpuDoubleNearest) {
    asm volatile("fnstcw %0" : "=m"(host_));
    asm volatile("fldcw %0" : : "m"(mode) : "memory");
  }
  [[gnu::always_inline]] ~FpuMode() { asm volatile("fldcw %0" : : "m"(host_) : "memory"); }
  FpuMode(const FpuMode&) = delete;
  FpuMode& operator=(const FpuMode&) = delete;

 private:
  u16 host_;
};

// `value` as the 64-bit double it becomes when stored: beyond the largest double an infinity.
// Also the point before which `value` is computed.
[[gnu::always_inline]] inline double as_double(double value) {
  asm volatile("" : "+m"(value));
  return value;
}

// a × b rounded once to a double, as a 64-bit multiplication rounds, also where the product is
// subnormal: scaled by 2^-15360, the double's subnormal range falls on the x87's own, where
// 53-bit precision rounds at the double's last place. Under `FpuMode`.
[[gnu::always_inline]] inline double product(double a, double b) {
  constexpr long double kDown = 0x1p-15360L;
  constexpr long double kUp = 0x1p15360L;
  const long double scaled = a * kDown * b;
  return as_double(static_cast<double>(scaled * kUp));
}

// Replaces `field` with `value` in one 8-byte store, as a host expects a value field replaced whole
// (a constant is otherwise copied in two 4-byte halves).
[[gnu::always_inline]] inline void store_whole(double& field, double value) {
  asm volatile("fstpl %0" : "=m"(field) : "t"(value) : "st");
}

// `value` truncated toward zero to an i32, for a value within the i32's range. Under an `FpuMode`
// of kFpuDoubleNearest, which it switches to truncation for the one conversion.
[[gnu::always_inline]] inline i32 truncated(double value) {
  i32 result;
  asm volatile("fldcw %2\n\tfistpl %0\n\tfldcw %3"
               : "=m"(result)
               : "t"(value), "m"(kFpuDoubleTruncate), "m"(kFpuDoubleNearest)
               : "st");
  return result;
}

}  // namespace gauge
