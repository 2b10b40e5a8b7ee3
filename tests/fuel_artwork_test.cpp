// The fuel gauge's bitmaps as the module carries them: what the needle, the dial and the plate
// must agree on, where the gauge's layout header puts them. That the dial's marks end on the dial
// points is a needle behaviour (fuel_needle_test.cpp).
#include <gtest/gtest.h>

#include "../gauges/fuel/fuel_layout.h"
#include "artwork_support.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

using bench::Bitmap;
using bench::Rgb;
using namespace testing_support;
using namespace layout::fuel;

// Compile-time module descriptor, used as the template argument that gives the fixture its
// `bitmap()` lookup.
inline constexpr Module kFuel = module_named("fuel");

class FuelArtwork : public ModuleArtwork<kFuel> {};

// Widths and heights are compared as pairs, so a mismatch reports both dimensions together.
TEST_F(FuelArtwork, Sizes) {
  EXPECT_EQ(std::make_pair(bitmap(FUEL_DIAL_BITMAP).width, bitmap(FUEL_DIAL_BITMAP).height),
            std::make_pair(kDial.width, kDial.height));
  EXPECT_EQ(std::make_pair(bitmap(FUEL_NEEDLE_BITMAP).width, bitmap(FUEL_NEEDLE_BITMAP).height),
            std::make_pair(kNeedle.width, kNeedle.height));
  EXPECT_EQ(std::make_pair(bitmap(FUEL_LABEL_PLATE_BITMAP).width, bitmap(FUEL_LABEL_PLATE_BITMAP).height),
            std::make_pair(kLabelPlate.width, kLabelPlate.height));
}

TEST_F(FuelArtwork, LabelPlateIsAnExactCopyOfTheDialUnderIt) {
  const Bitmap& dial = bitmap(FUEL_DIAL_BITMAP);
  const Bitmap& plate = bitmap(FUEL_LABEL_PLATE_BITMAP);
  // The palettes must match first, so pixel values read with `at()` can be compared one for one;
  // every plate pixel is checked against the dial pixel shifted by the plate's position.
  ASSERT_EQ(plate.palette, dial.palette);
  int differing = 0;
  for (int y = 0; y < plate.height; ++y) {
    for (int x = 0; x < plate.width; ++x) {
      differing += plate.at(x, y) != dial.at(kLabelPlate.x + x, kLabelPlate.y + y) ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0);
}

// The dial's black upper face ends on the row above the label plate.
TEST_F(FuelArtwork, DialFaceEndsAtThePlatesTopRow) {
  const Bitmap& dial = bitmap(FUEL_DIAL_BITMAP);
  // Fixed sample points in the pivot column: the face colour reaches down to the row just above
  // the plate, and the plate's top row differs from it.
  EXPECT_EQ(dial.colour(kPivot.x, 110), (Rgb{24, 16, 24}));
  EXPECT_EQ(dial.colour(kPivot.x, kLabelPlate.y - 1), (Rgb{24, 16, 24}));
  EXPECT_NE(dial.colour(kPivot.x, kLabelPlate.y), (Rgb{24, 16, 24}));
  EXPECT_EQ(dial.colour(40, 125), (Rgb{33, 41, 57}));
}

TEST_F(FuelArtwork, PureBlackOnlyAroundTheCaseAndInTheNumeralHole) {
  // Any pure-black pixel that `enclosed_black` finds must lie in the box x 49..53, y 89..101; the
  // corner pixel (0, 0) must be pure black, and exactly one palette entry may be pure black.
  for (const auto& [x, y] : enclosed_black(bitmap(FUEL_DIAL_BITMAP))) {
    EXPECT_TRUE(x >= 49 && x <= 53 && y >= 89 && y <= 101) << "pure black inside the case at " << x << ", " << y;
  }
  EXPECT_TRUE(pure_black(bitmap(FUEL_DIAL_BITMAP).colour(0, 0)));
  EXPECT_EQ(black_palette_entries(bitmap(FUEL_DIAL_BITMAP)), 1);
}

TEST_F(FuelArtwork, LabelPlateHoldsNoPureBlack) {
  const Bitmap& plate = bitmap(FUEL_LABEL_PLATE_BITMAP);
  for (int y = 0; y < plate.height; ++y) {
    // ASSERT stops at the first black pixel, so the report does not flood with one failure per
    // pixel.
    for (int x = 0; x < plate.width; ++x) ASSERT_FALSE(pure_black(plate.colour(x, y))) << x << ", " << y;
  }
}

TEST_F(FuelArtwork, NeedlePointsRightFromItsHubOnPureBlack) {
  const Bitmap& needle = bitmap(FUEL_NEEDLE_BITMAP);
  // Along the pivot's row, from the hub to the tip, no pixel may be pure black; the tip and the
  // needle point must have a brightness above 150; the listed corners and (60, 0) must be pure
  // black.
  const int row = kNeedlePivot.y, bottom = kNeedle.height - 1;
  EXPECT_GT(brightness(needle.colour(kNeedleTipX, row)), 150) << "tip";
  EXPECT_GT(brightness(needle.colour(kNeedlePoint.x, kNeedlePoint.y)), 150) << "needle point";
  EXPECT_FALSE(pure_black(needle.colour(kNeedlePivot.x, row))) << "hub";
  for (int x = kNeedlePivot.x; x <= kNeedleTipX; ++x)
    EXPECT_FALSE(pure_black(needle.colour(x, row))) << "axis at " << x;
  for (const auto& [x, y] : {std::pair{kNeedleTipX, 0}, {kNeedleTipX, bottom}, {60, 0}, {0, 0}, {0, bottom}}) {
    EXPECT_TRUE(pure_black(needle.colour(x, y))) << x << ", " << y;
  }
  EXPECT_TRUE(enclosed_black(needle).empty());
  EXPECT_EQ(black_palette_entries(needle), 1);
}

}  // namespace GAUGE_UNITY_ID
