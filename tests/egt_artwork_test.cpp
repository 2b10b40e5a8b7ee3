// The exhaust-gas temperature gauge's bitmaps as the module carries them: what the dial, the
// needle and the needle's records must agree on, where the gauge's layout header puts them. That
// the dial's marks end on the dial points is a needle behaviour (egt_needle_test.cpp).
#include <gtest/gtest.h>

#include "../gauges/egt/egt_layout.h"
#include "artwork_support.h"
#include "egt_table.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

using bench::Bitmap;
using bench::Rgb;
using namespace testing_support;
using namespace layout::egt;

inline constexpr Module kEgt = module_named("egt");

class EgtArtwork : public ModuleArtwork<kEgt> {};

TEST_F(EgtArtwork, SizesAndColourTables) {
  EXPECT_EQ(std::make_pair(bitmap(EGT_DIAL_BITMAP).width, bitmap(EGT_DIAL_BITMAP).height),
            std::make_pair(kDial.width, kDial.height));
  EXPECT_EQ(std::make_pair(bitmap(EGT_NEEDLE_BITMAP).width, bitmap(EGT_NEEDLE_BITMAP).height),
            std::make_pair(kNeedle.width, kNeedle.height));
  EXPECT_NE(bitmap(EGT_DIAL_BITMAP).palette, bitmap(EGT_NEEDLE_BITMAP).palette)
      << "each bitmap has a colour table of its own";
}

TEST_F(EgtArtwork, DialFaceIsNearBlackAndNotPureBlack) {
  const Bitmap& dial = bitmap(EGT_DIAL_BITMAP);
  // Open face: right of the hub, and between the scale's ends and the lettering.
  for (const auto& [x, y] : {std::pair{200, 240}, {100, 240}, {150, 270}, {80, 180}, {220, 180}}) {
    SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
    const Rgb c = dial.colour(x, y);
    EXPECT_FALSE(pure_black(c));
    EXPECT_LE(std::max({c.r, c.g, c.b}), 16);
  }
}

TEST_F(EgtArtwork, PureBlackOnlyOutsideTheCase) {
  const Bitmap& dial = bitmap(EGT_DIAL_BITMAP);
  EXPECT_TRUE(enclosed_black(dial).empty()) << enclosed_black(dial).size() << " pure-black pixels inside the case";
  const int right = kDial.width - 1, bottom = kDial.height - 1;
  for (const auto& [x, y] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}) {
    EXPECT_TRUE(pure_black(dial.colour(x, y))) << "corner " << x << ", " << y;
  }
  EXPECT_FALSE(pure_black(dial.colour(kPivot.x, kPivot.y)));
  EXPECT_FALSE(pure_black(dial.colour(kEgtPushButton.x, kEgtPushButton.y)))
      << "the push-button is black paint, not pure black";
  EXPECT_EQ(black_palette_entries(dial), 1);
}

TEST_F(EgtArtwork, NeedleShowsOnlyItsOuterBladeOnPureBlack) {
  const Bitmap& needle = bitmap(EGT_NEEDLE_BITMAP);
  EXPECT_GT(brightness(needle.colour(kNeedleTipX, kNeedlePivot.y)), 150) << "tip";
  EXPECT_GT(brightness(needle.colour(kNeedlePoint.x, kNeedlePoint.y)), 150) << "needle point";
  EXPECT_EQ(needle.colour(90, 3), (Rgb{215, 196, 167})) << "the blade is cream";
  EXPECT_FALSE(pure_black(needle.colour(79, kNeedlePivot.y))) << "the blade reaches back to x 79";
  // Everything outside the blade's box, the pivot and the shaft along the pivot's row included.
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

}  // namespace GAUGE_UNITY_ID
