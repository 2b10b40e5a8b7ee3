// The fuel gauge's bitmaps as the module carries them: what the needle, the dial and the plate
// must agree on.
#include <gtest/gtest.h>

#include "artwork_support.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

using bench::Bitmap;
using bench::Rgb;
using namespace testing_support;

constexpr int kPivotX = 105, kPivotY = 150;

class FuelArtwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { image = new bench::PeImage(bench::PeImage::load(dist_file("tovel_orvik_fuel.dll"))); }
  static void TearDownTestSuite() { delete image; }

  static const Bitmap& bitmap(std::uint32_t id) {
    const Bitmap* found = image->bitmap(id);
    if (found == nullptr) throw std::runtime_error("no bitmap " + std::to_string(id));
    return *found;
  }

  static inline bench::PeImage* image = nullptr;
};

TEST_F(FuelArtwork, Sizes) {
  EXPECT_EQ(std::make_pair(bitmap(200).width, bitmap(200).height), std::make_pair(209, 209));
  EXPECT_EQ(std::make_pair(bitmap(300).width, bitmap(300).height), std::make_pair(106, 13));
  EXPECT_EQ(std::make_pair(bitmap(400).width, bitmap(400).height), std::make_pair(162, 60));
}

TEST_F(FuelArtwork, MajorMarksEndOnTheDialPoints) {
  const Bitmap& dial = bitmap(200);
  const std::pair<int, int> points[] = {{39, 73}, {70, 54}, {140, 54}, {160, 64}};
  for (const auto& [x, y] : points) {
    SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
    EXPECT_GT(brightness(dial.colour(x, y)), 180) << "the point is on the white mark";
    EXPECT_GT(brightness(colour_along(dial, kPivotX, kPivotY, x, y, -4.0)), 180) << "the mark runs inward";
    EXPECT_LT(brightness(colour_along(dial, kPivotX, kPivotY, x, y, 3.0)), 60) << "the mark ends there";
  }
}

TEST_F(FuelArtwork, LabelPlateIsAnExactCopyOfTheDialUnderIt) {
  const Bitmap& dial = bitmap(200);
  const Bitmap& plate = bitmap(400);
  ASSERT_EQ(plate.palette, dial.palette);
  int differing = 0;
  for (int y = 0; y < plate.height; ++y) {
    for (int x = 0; x < plate.width; ++x) differing += plate.at(x, y) != dial.at(24 + x, 117 + y) ? 1 : 0;
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(FuelArtwork, DialFaceEndsAtRow117AbovePlate) {
  const Bitmap& dial = bitmap(200);
  EXPECT_EQ(dial.colour(kPivotX, 110), (Rgb{24, 16, 24}));
  EXPECT_EQ(dial.colour(kPivotX, 116), (Rgb{24, 16, 24}));
  EXPECT_NE(dial.colour(kPivotX, 117), (Rgb{24, 16, 24}));
  EXPECT_EQ(dial.colour(40, 125), (Rgb{33, 41, 57}));
}

TEST_F(FuelArtwork, PureBlackOnlyAroundTheCaseAndInTheNumeralHole) {
  for (const auto& [x, y] : enclosed_black(bitmap(200))) {
    EXPECT_TRUE(x >= 49 && x <= 53 && y >= 89 && y <= 101) << "pure black inside the case at " << x << ", " << y;
  }
  EXPECT_TRUE(pure_black(bitmap(200).colour(0, 0)));
  EXPECT_EQ(black_palette_entries(bitmap(200)), 1);
}

TEST_F(FuelArtwork, LabelPlateHoldsNoPureBlack) {
  const Bitmap& plate = bitmap(400);
  for (int y = 0; y < plate.height; ++y) {
    for (int x = 0; x < plate.width; ++x) ASSERT_FALSE(pure_black(plate.colour(x, y))) << x << ", " << y;
  }
}

TEST_F(FuelArtwork, NeedlePointsRightFromItsHubOnPureBlack) {
  const Bitmap& needle = bitmap(300);
  EXPECT_GT(brightness(needle.colour(105, 6)), 150) << "tip";
  EXPECT_GT(brightness(needle.colour(102, 6)), 150) << "needle point";
  EXPECT_FALSE(pure_black(needle.colour(6, 6))) << "hub";
  for (int x = 6; x <= 105; ++x) EXPECT_FALSE(pure_black(needle.colour(x, 6))) << "axis at " << x;
  for (const auto& [x, y] : {std::pair{105, 0}, {105, 12}, {60, 0}, {0, 0}, {0, 12}}) {
    EXPECT_TRUE(pure_black(needle.colour(x, y))) << x << ", " << y;
  }
  EXPECT_TRUE(enclosed_black(needle).empty());
  EXPECT_EQ(black_palette_entries(needle), 1);
}

}  // namespace
