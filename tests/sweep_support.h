// Generated adversarial inputs for sweeping callbacks: special values, boundaries and random bit
// patterns, from a fixed seed so that a failure can be replayed.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

// Inputs per callback: a sample in the normal suite, the full sweep with GAUGE_SWEEP_INPUTS set
// (scripts/sweep sets 100000).
inline std::size_t sweep_inputs() {
  const char* text = std::getenv("GAUGE_SWEEP_INPUTS");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 2000;
}

inline std::vector<double> special_doubles() {
  using L = std::numeric_limits<double>;
  const std::uint64_t nan_patterns[] = {
      0x7FF8000000000000,  // quiet NaN
      0xFFF8000000000000,  // negative quiet NaN (the x87 default NaN)
      0x7FF0000000000001,  // signalling NaN, smallest payload
      0xFFF0000000000001,
      0x7FF4000000000000,  // signalling NaN
      0x7FFFFFFFFFFFFFFF,  // quiet NaN, full payload
      0xFFFFFFFFFFFFFFFF, 0x7FF8DEADBEEF0000,
  };
  std::vector<double> values{
      0.0,      -0.0,        L::denorm_min(), -L::denorm_min(), L::min(),     -L::min(), std::nextafter(L::min(), 0.0),
      L::max(), L::lowest(), L::infinity(),   -L::infinity(),   L::epsilon(), 1.0,       -1.0};
  for (std::uint64_t bits : nan_patterns) values.push_back(std::bit_cast<double>(bits));
  return values;
}

class AdversarialDoubles {
 public:
  // `boundaries` are values the callback treats specially; inputs cluster around them.
  AdversarialDoubles(std::vector<double> boundaries, std::uint64_t seed)
      : boundaries_(std::move(boundaries)), specials_(special_doubles()), rng_(seed) {
    for (double b : boundaries_) {
      double below = b, above = b;
      for (int i = 0; i < 3; ++i) {
        below = std::nextafter(below, -std::numeric_limits<double>::infinity());
        above = std::nextafter(above, std::numeric_limits<double>::infinity());
        specials_.insert(specials_.end(), {below, above});
      }
      specials_.push_back(b);
    }
  }

  // The specials first, in order, then a random mix.
  double next() {
    if (index_ < specials_.size()) return specials_[index_++];
    switch (pick(rng_) % 4) {
      case 0:
        return std::bit_cast<double>(bits_(rng_));  // any pattern: NaN payloads, subnormals, huge
      case 1:
        return specials_[bits_(rng_) % specials_.size()];
      case 2: {
        const double b = boundaries_.empty() ? 0.0 : boundaries_[bits_(rng_) % boundaries_.size()];
        return b + std::uniform_real_distribution<double>(-4.0, 4.0)(rng_) * (std::abs(b) + 1.0);
      }
      default: {
        const double b = boundaries_.empty() ? 0.0 : boundaries_[bits_(rng_) % boundaries_.size()];
        double v = b;
        for (std::uint64_t steps = bits_(rng_) % 64; steps > 0; --steps)
          v = std::nextafter(v, (steps & 1) ? 1e308 : -1e308);
        return v;
      }
    }
  }

 private:
  std::vector<double> boundaries_;
  std::vector<double> specials_;
  std::size_t index_ = 0;
  std::mt19937_64 rng_;
  std::uniform_int_distribution<std::uint64_t> bits_;
  std::uniform_int_distribution<int> pick{0, 3};
};

inline std::string describe(double v) {
  return std::to_string(v) + " (bits 0x" + [&] {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
    return std::string(text);
  }() + ")";
}

}  // namespace testing_support
