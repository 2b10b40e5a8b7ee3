// The exhaust-gas temperature gauge's bitmaps as the module carries them: what the dial, the
// needle and the needle's records must agree on.
#include <gtest/gtest.h>

#include "artwork_support.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

using bench::Bitmap;
using bench::Rgb;
using namespace testing_support;

constexpr int kPivotX = 150, kPivotY = 235;

class EgtArtwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { image = new bench::PeImage(bench::PeImage::load(dist_file("exhaust_temp.gau"))); }
  static void TearDownTestSuite() { delete image; }

  static const Bitmap& bitmap(std::uint32_t id) {
    const Bitmap* found = image->bitmap(id);
    if (found == nullptr) throw std::runtime_error("no bitmap " + std::to_string(id));
    return *found;
  }

  static inline bench::PeImage* image = nullptr;
};

TEST_F(EgtArtwork, SizesAndColourTables) {
  EXPECT_EQ(std::make_pair(bitmap(4096).width, bitmap(4096).height), std::make_pair(300, 302));
  EXPECT_EQ(std::make_pair(bitmap(8192).width, bitmap(8192).height), std::make_pair(138, 11));
  EXPECT_NE(bitmap(4096).palette, bitmap(8192).palette) << "each bitmap has a colour table of its own";
}

TEST_F(EgtArtwork, MajorMarksEndOnTheDialPoints) {
  const Bitmap& dial = bitmap(4096);
  const std::pair<int, int> points[] = {{54, 109}, {150, 65}, {255, 106}};
  for (const auto& [x, y] : points) {
    SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
    EXPECT_GT(brightness(dial.colour(x, y)), 180) << "the point is on the cream mark";
    EXPECT_GT(brightness(colour_along(dial, kPivotX, kPivotY, x, y, -8.0)), 180) << "the mark runs towards the pivot";
    EXPECT_LT(brightness(colour_along(dial, kPivotX, kPivotY, x, y, 3.0)), 60) << "the mark ends there";
  }
}

TEST_F(EgtArtwork, DialFaceIsNearBlackAndNotPureBlack) {
  const Bitmap& dial = bitmap(4096);
  // Open face: right of the hub, and between the scale's ends and the lettering.
  for (const auto& [x, y] : {std::pair{200, 240}, {100, 240}, {150, 270}, {80, 180}, {220, 180}}) {
    SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
    const Rgb c = dial.colour(x, y);
    EXPECT_FALSE(pure_black(c));
    EXPECT_LE(std::max({c.r, c.g, c.b}), 16);
  }
}

TEST_F(EgtArtwork, PureBlackOnlyOutsideTheCase) {
  const Bitmap& dial = bitmap(4096);
  EXPECT_TRUE(enclosed_black(dial).empty()) << enclosed_black(dial).size() << " pure-black pixels inside the case";
  for (const auto& [x, y] : {std::pair{0, 0}, {299, 0}, {0, 301}, {299, 301}}) {
    EXPECT_TRUE(pure_black(dial.colour(x, y))) << "corner " << x << ", " << y;
  }
  EXPECT_FALSE(pure_black(dial.colour(kPivotX, kPivotY)));
  EXPECT_FALSE(pure_black(dial.colour(268, 48))) << "the push-button is black paint, not pure black";
  EXPECT_EQ(black_palette_entries(dial), 1);
}

TEST_F(EgtArtwork, NeedleShowsOnlyItsOuterBladeOnPureBlack) {
  const Bitmap& needle = bitmap(8192);
  EXPECT_GT(brightness(needle.colour(137, 5)), 150) << "tip";
  EXPECT_GT(brightness(needle.colour(136, 5)), 150) << "needle point";
  EXPECT_EQ(needle.colour(90, 3), (Rgb{215, 196, 167})) << "the blade is cream";
  EXPECT_FALSE(pure_black(needle.colour(79, 5))) << "the blade reaches back to x 79";
  // Everything outside the blade's box, the pivot at (5, 5) and the shaft along row 5 included.
  std::vector<std::pair<int, int>> shown_outside_blade;
  for (int y = 0; y < needle.height; ++y) {
    for (int x = 0; x < needle.width; ++x) {
      const bool blade = x >= 79 && y >= 1 && y <= 9;
      if (!blade && !pure_black(needle.colour(x, y))) shown_outside_blade.emplace_back(x, y);
    }
  }
  EXPECT_EQ(shown_outside_blade, (std::vector<std::pair<int, int>>{}));
  EXPECT_TRUE(enclosed_black(needle).empty());
  EXPECT_EQ(black_palette_entries(needle), 1);
}

}  // namespace
