// The gauges' artwork tests' fixture, the bitmaps of one built module, and the checks they make on
// those bitmaps.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "module_files.h"
#include "pe_image.h"

namespace testing_support {

// A test suite over the bitmaps `module` carries, parsed once for the suite:
//
//   inline constexpr Module kEgt = module_named("egt");  // inline: a name of external linkage
//   class EgtArtwork : public ModuleArtwork<kEgt> {};
template <const Module& module>
class ModuleArtwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { image = new bench::PeImage(bench::PeImage::load(dist_file(module.file))); }
  static void TearDownTestSuite() {
    delete image;
    image = nullptr;
  }

  // The bitmap of resource id `id`; a test that asks for one the module lacks fails there.
  static const bench::Bitmap& bitmap(std::uint32_t id) {
    const bench::Bitmap* found = image->bitmap(id);
    if (found == nullptr) throw std::runtime_error("no bitmap " + std::to_string(id) + " in " + module.file);
    return *found;
  }

  static inline bench::PeImage* image = nullptr;
};

inline bool pure_black(const bench::Rgb& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

inline int brightness(const bench::Rgb& c) { return (c.r + c.g + c.b) / 3; }

// The pure-black pixels that cannot be reached from the bitmap's border through pure black: black
// standing inside the picture rather than around it.
inline std::vector<std::pair<int, int>> enclosed_black(const bench::Bitmap& bitmap) {
  const int w = bitmap.width, h = bitmap.height;
  std::vector<char> outside(static_cast<std::size_t>(w) * h, 0);
  std::deque<std::pair<int, int>> queue;
  auto visit = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    char& seen = outside[static_cast<std::size_t>(y) * w + x];
    if (seen || !pure_black(bitmap.colour(x, y))) return;
    seen = 1;
    queue.emplace_back(x, y);
  };
  for (int x = 0; x < w; ++x) {
    visit(x, 0);
    visit(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    visit(0, y);
    visit(w - 1, y);
  }
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    visit(x + 1, y);
    visit(x - 1, y);
    visit(x, y + 1);
    visit(x, y - 1);
  }
  std::vector<std::pair<int, int>> enclosed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (pure_black(bitmap.colour(x, y)) && !outside[static_cast<std::size_t>(y) * w + x]) enclosed.emplace_back(x, y);
    }
  }
  return enclosed;
}

inline int black_palette_entries(const bench::Bitmap& bitmap) {
  int count = 0;
  for (const bench::Rgb& c : bitmap.palette) count += pure_black(c) ? 1 : 0;
  return count;
}

// The colour `distance` pixels from `from` in the direction of `towards` (rounded to a pixel).
inline bench::Rgb colour_along(const bench::Bitmap& bitmap, double fx, double fy, double tx, double ty,
                               double distance) {
  const double length = std::hypot(tx - fx, ty - fy);
  const double x = tx + (tx - fx) / length * distance;
  const double y = ty + (ty - fy) / length * distance;
  return bitmap.colour(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

}  // namespace testing_support
