// Doubles as tests compare them: bit for bit, so that the sign of zero and a NaN's payload count,
// and printed with both their number and their bits.
#pragma once

#include <bit>
#include <cstdint>
#include <iomanip>
#include <ostream>

namespace testing_support {

inline std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

inline double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// A double compared bit for bit and printed as a person reads it: its number, then its bits
// ("2000 (0x409f400000000000)").
struct Exactly {
  double value;
  friend bool operator==(Exactly a, Exactly b) { return bits(a.value) == bits(b.value); }
};

inline void PrintTo(Exactly e, std::ostream* out) {
  *out << std::setprecision(17) << e.value << " (0x" << std::hex << std::setw(16) << std::setfill('0') << bits(e.value)
       << std::dec << ")";
}

}  // namespace testing_support
