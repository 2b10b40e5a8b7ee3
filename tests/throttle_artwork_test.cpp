// The throttle quadrant's bitmaps as the module carries them: the plate with its two slots, the
// three knobs, and where the knobs stand over the slots as the sliders' records move them; the
// bitmaps' sizes are the gauge's layout header's.
#include <gtest/gtest.h>

#include <cmath>

#include "../gauges/throttle/throttle_layout.h"
#include "artwork_support.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

using bench::Bitmap;
using bench::Rgb;
using namespace testing_support;

// The module under test, looked up by its folder name; the fixtures below read its bitmaps and its
// element chain through it.
inline constexpr Module kThrottle = module_named("throttle");
// The one colour of an open slot on the plate: a slot pixel must equal it exactly, channel by
// channel, not merely be dark.
constexpr Rgb kSlotColour{8, 8, 8};

// A rectangle of pixels, first and last column and row inclusive.
struct Box {
  int left, top, right, bottom;
  // Both edges count as inside, so a box from 44 to 48 spans 5 columns.
  bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// The narrow slot is 5 columns by 210 rows and the wide one 11 columns by 153 rows; the slot and
// travel tests both measure against these boxes.
constexpr Box kLeftSlot{44, 55, 48, 264};
constexpr Box kRightSlot{72, 85, 82, 237};

class ThrottleArtwork : public ModuleArtwork<kThrottle> {
 protected:
  // The columns of row `y` that are not pure black.
  static std::vector<int> picture_columns(const Bitmap& b, int y) {
    // Scans the whole row, so a gap in the picture shows as a jump between neighbouring entries;
    // comparing the count with last minus first plus one tells whether the stretch is unbroken.
    std::vector<int> columns;
    for (int x = 0; x < b.width; ++x) {
      if (!pure_black(b.colour(x, y))) columns.push_back(x);
    }
    return columns;
  }
};

// ---- Every bitmap ----------------------------------------------------------------------------

struct BitmapCase {
  const char* name;
  std::uint32_t id;
  layout::Size size;
};

void PrintTo(const BitmapCase& c, std::ostream* os) { *os << c.name; }

class ThrottleBitmap : public ThrottleArtwork, public ::testing::WithParamInterface<BitmapCase> {};

// With exactly one pure-black palette entry, and that entry at index 0, every pure-black pixel in
// the bitmap is index 0, so the black-pixel tests below test index 0 itself.
TEST_P(ThrottleBitmap, SizeAndItsOwnColourTableWithBlackInEntryZeroOnly) {
  const BitmapCase& c = GetParam();
  const Bitmap& b = bitmap(c.id);
  EXPECT_EQ(std::make_pair(b.width, b.height), std::make_pair(c.size.width, c.size.height));
  ASSERT_EQ(b.palette.size(), 256u);
  EXPECT_TRUE(pure_black(b.palette[0]));
  EXPECT_EQ(black_palette_entries(b), 1);
}

TEST_P(ThrottleBitmap, PureBlackOnlyAroundThePicture) {
  const Bitmap& b = bitmap(GetParam().id);
  const std::vector<std::pair<int, int>> enclosed = enclosed_black(b);
  // The message is streamed only when the expectation fails, so front() is read only when the list
  // has at least one entry.
  EXPECT_TRUE(enclosed.empty()) << enclosed.size() << " pure-black pixels inside the picture, the first at "
                                << enclosed.front().first << ", " << enclosed.front().second;
  // The two opposite corners lie outside the picture, so both must be the pure-black surround.
  EXPECT_TRUE(pure_black(b.colour(0, 0)));
  EXPECT_TRUE(pure_black(b.colour(b.width - 1, b.height - 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, ThrottleBitmap,
    ::testing::Values(BitmapCase{"plate", THROTTLE_PLATE_BITMAP, layout::throttle::kPlate},
                      BitmapCase{"left_knob", THROTTLE_LEFT_KNOB_BITMAP, layout::throttle::kLeftKnob.size},
                      BitmapCase{"middle_knob", THROTTLE_MIDDLE_KNOB_BITMAP, layout::throttle::kMiddleKnob.size},
                      BitmapCase{"right_knob", THROTTLE_RIGHT_KNOB_BITMAP, layout::throttle::kRightKnob.size}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThrottleArtwork, TheFourColourTablesAreEachTheirOwn) {
  const std::uint32_t ids[] = {THROTTLE_PLATE_BITMAP, THROTTLE_LEFT_KNOB_BITMAP, THROTTLE_MIDDLE_KNOB_BITMAP,
                               THROTTLE_RIGHT_KNOB_BITMAP};
  for (std::uint32_t a : ids) {
    for (std::uint32_t b : ids) {
      // Taking only a < b compares each unordered pair once: four bitmaps give six comparisons and
      // no bitmap is compared with itself.
      if (a < b) {
        EXPECT_NE(bitmap(a).palette, bitmap(b).palette) << a << " and " << b;
      }
    }
  }
}

// ---- The plate -------------------------------------------------------------------------------

struct SlotCase {
  const char* name;
  Box open;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class ThrottleSlot : public ThrottleArtwork, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(ThrottleSlot, OpenExactlyOverItsBoxInNearBlack) {
  const Box& open = GetParam().open;
  const Bitmap& plate = bitmap(THROTTLE_PLATE_BITMAP);
  // The scan covers the box grown by one pixel on each side: inside pixels must all be the slot
  // colour, the one-pixel ring around them must hold none of it. For the narrow slot that is 5 ×
  // 210 = 1050 inside pixels and 7 × 212 − 1050 = 434 ring pixels.
  int closed = 0, beyond = 0;
  for (int y = open.top - 1; y <= open.bottom + 1; ++y) {
    for (int x = open.left - 1; x <= open.right + 1; ++x) {
      const bool slot = plate.colour(x, y) == kSlotColour;
      if (open.contains(x, y)) {
        closed += slot ? 0 : 1;
      } else {
        beyond += slot ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(closed, 0) << "pixels of the slot that are not its colour";
  EXPECT_EQ(beyond, 0) << "pixels around the slot in its colour";
}

INSTANTIATE_TEST_SUITE_P(Slots, ThrottleSlot,
                         ::testing::Values(SlotCase{"narrow_left", kLeftSlot}, SlotCase{"wide_right", kRightSlot}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThrottleArtwork, PlateIsWidestAtItsMiddleWithItsSidesBulging) {
  const Bitmap& plate = bitmap(THROTTLE_PLATE_BITMAP);
  // Row 164 is half of the plate's 328 rows.
  const std::vector<int> middle = picture_columns(plate, 164);
  ASSERT_FALSE(middle.empty());
  EXPECT_EQ(middle.front(), 12);
  EXPECT_EQ(middle.back(), 115);
  // 12 to 115 inclusive is 104 columns, so a count of 104 means no gap in the row.
  EXPECT_EQ(middle.size(), 104u) << "the middle row is one unbroken stretch of metal";
  // Row by row towards the middle, from the top and from the bottom, the plate widens.
  const auto width_at = [&](int y) {
    const std::vector<int> row = picture_columns(plate, y);
    return row.empty() ? 0 : row.back() - row.front() + 1;
  };
  // Starting both at zero makes the first pair need only some picture; each later pair must be
  // strictly wider than the one before it.
  int previous_upper = 0, previous_lower = 0;
  // Each pair lies equally far from row 164 (124, 104, 84 and 64 rows), so the top and bottom
  // halves are checked at matching heights.
  for (auto [upper, lower] : {std::pair{40, 288}, {60, 268}, {80, 248}, {100, 228}}) {
    SCOPED_TRACE(std::to_string(upper) + " and " + std::to_string(lower));
    EXPECT_GT(width_at(upper), previous_upper);
    EXPECT_GT(width_at(lower), previous_lower);
    // Every sampled row stays narrower than the 104 columns of the middle row, so the widest point
    // lies between them.
    EXPECT_LT(width_at(upper), 104);
    EXPECT_LT(width_at(lower), 104);
    previous_upper = width_at(upper);
    previous_lower = width_at(lower);
  }
}

TEST_F(ThrottleArtwork, NarrowerMountingTabsAtTheTopAndTheBottom) {
  const Bitmap& plate = bitmap(THROTTLE_PLATE_BITMAP);
  // Row 3 empty and row 4 holding metal fixes the top edge at row 4; rows 321 and 322 fix the
  // bottom edge the same way.
  EXPECT_TRUE(picture_columns(plate, 3).empty()) << "nothing above the top tab";
  EXPECT_TRUE(picture_columns(plate, 322).empty()) << "nothing below the bottom tab";
  for (int y : {4, 16, 27, 300, 311, 321}) {
    SCOPED_TRACE(y);
    const std::vector<int> row = picture_columns(plate, y);
    ASSERT_FALSE(row.empty());
    // Left of column 21 and right of column 107 the tab rows stay black, narrower than the 12 to
    // 115 span of the middle row.
    EXPECT_GT(row.front(), 20);
    EXPECT_LT(row.back(), 108);
    EXPECT_EQ(static_cast<int>(row.size()), row.back() - row.front() + 1) << "one unbroken tab";
  }
}

// ---- The knobs -------------------------------------------------------------------------------

TEST_F(ThrottleArtwork, LeftKnobIsADarkGreyBallWithItsStemShowingAboveAndBelow) {
  const Bitmap& knob = bitmap(THROTTLE_LEFT_KNOB_BITMAP);
  const Rgb middle = knob.colour(22, 22);
  EXPECT_LT(brightness(middle), 128);
  EXPECT_LE(std::abs(middle.r - middle.b), 12) << "grey, not tinted";
  // Rows 0 and 44 are the knob's top and bottom rows, where only the stem reaches past the ball on
  // its right.
  for (int y : {0, 44}) {
    SCOPED_TRACE(y);
    std::vector<int> right_of_ball;
    for (int x : picture_columns(knob, y)) {
      if (x > 30) right_of_ball.push_back(x);
    }
    // Picture columns right of column 30 on those rows must be exactly the four stem columns, 38
    // to 41.
    EXPECT_EQ(right_of_ball, (std::vector<int>{38, 39, 40, 41}));
  }
  // A pixel up and left of the middle must be brighter than one equally far down and right.
  EXPECT_GT(brightness(knob.colour(14, 12)), brightness(knob.colour(30, 32))) << "lit from the upper left";
}

TEST_F(ThrottleArtwork, MiddleKnobIsASlateBlueBall) {
  const Bitmap& knob = bitmap(THROTTLE_MIDDLE_KNOB_BITMAP);
  const Rgb middle = knob.colour(14, 14);
  EXPECT_GT(middle.b, middle.r + 20);
  EXPECT_GT(middle.b, middle.g);
  EXPECT_GT(brightness(knob.colour(9, 8)), brightness(knob.colour(20, 21))) << "lit from the upper left";
  for (int y : {0, 14, 28}) EXPECT_FALSE(picture_columns(knob, y).empty()) << "the ball fills the square, row " << y;
  // On the middle row the ball reaches from column 0 to column 28, the bitmap's full width.
  EXPECT_EQ(picture_columns(knob, 14).front(), 0);
  EXPECT_EQ(picture_columns(knob, 14).back(), 28);
}

TEST_F(ThrottleArtwork, RightKnobIsARedBallOnAGreyStemFromTheLeftEdge) {
  const Bitmap& knob = bitmap(THROTTLE_RIGHT_KNOB_BITMAP);
  const Rgb ball = knob.colour(22, 11);
  EXPECT_GT(ball.r, ball.g + 60);
  EXPECT_GT(ball.r, ball.b + 60);
  // The whole of column 0 stays black, so the stem starts at column 1.
  for (int y = 0; y < knob.height; ++y) EXPECT_TRUE(pure_black(knob.colour(0, y))) << "column 0, row " << y;
  // Rows 9 to 13 are the stem: grey and unbroken for columns 1 to 10.
  for (int y = 9; y <= 13; ++y) {
    for (int x = 1; x <= 10; ++x) {
      const Rgb stem = knob.colour(x, y);
      EXPECT_FALSE(pure_black(stem)) << x << ", " << y;
      EXPECT_LE(std::abs(stem.r - stem.b), 16) << "grey stem at " << x << ", " << y;
    }
  }
  // The black rows just above and below make the stem exactly 5 rows thick.
  for (int y : {8, 14}) {
    for (int x = 0; x <= 8; ++x) EXPECT_TRUE(pure_black(knob.colour(x, y))) << x << ", " << y;
  }
  const std::vector<int> across = picture_columns(knob, 11);
  EXPECT_EQ(across.front(), 1);
  EXPECT_EQ(across.back(), 33);
}

// ---- The knobs over the slots ----------------------------------------------------------------

// Where a knob stands on the plate, as its slider's record places it: its position at value 0,
// moved by value times the y scale.
struct TravelCase {
  const char* name;
  // The index into the host's element chain, whose order the comment gives.
  std::size_t chain_index;  // the plate first, then right, middle, left
  // Adding this row to the knob's top gives the plate row that must fall inside the slot.
  int anchor_row;           // the knob's row where the lever meets it, within the knob
  Box slot;
};

void PrintTo(const TravelCase& c, std::ostream* os) { *os << c.name; }

class ThrottleKnobTravel : public ThrottleArtwork, public ::testing::WithParamInterface<TravelCase> {
 protected:
  // Declared before `slider`, so it is already loaded when the slider's initializer reads through
  // it; each test gets a fresh host.
  std::unique_ptr<bench::Host> host = load_dist(kThrottle.file);
  gauge::Slider slider = host->read<gauge::Slider>(host->elements().at(GetParam().chain_index));

  // The knob's top row on the plate: the record's y plus value times y_scale, rounded to the
  // nearest row.
  int top_at(double value) const { return slider.header.y + static_cast<int>(std::lround(value * slider.y_scale)); }
};

TEST_P(ThrottleKnobTravel, LowerEndOfItsSlotAtZeroAndUpperEndAt16383) {
  const TravelCase& c = GetParam();
  constexpr int kNearTheEnd = 20;
  // The low end must be near the slot's bottom and the high end near its top, both within 20 rows
  // and inside the slot; that can only hold when 16383 × y_scale is negative, so raising the value
  // moves the knob up.
  const int low = top_at(0.0) + c.anchor_row;
  const int high = top_at(16383.0) + c.anchor_row;
  EXPECT_TRUE(low >= c.slot.top && low <= c.slot.bottom) << "row " << low;
  EXPECT_TRUE(high >= c.slot.top && high <= c.slot.bottom) << "row " << high;
  EXPECT_LE(c.slot.bottom - low, kNearTheEnd) << "row " << low;
  EXPECT_LE(high - c.slot.top, kNearTheEnd) << "row " << high;
}

INSTANTIATE_TEST_SUITE_P(Knobs, ThrottleKnobTravel,
                         ::testing::Values(TravelCase{"right_stem", 1, 11, kRightSlot},
                                           TravelCase{"middle_ball", 2, 14, kRightSlot},
                                           TravelCase{"left_ball", 3, 22, kLeftSlot}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThrottleArtwork, StemsLieOverTheirSlots) {
  // Element 0 is the plate; 1, 2 and 3 are the right, middle and left sliders, as in the travel
  // cases.
  auto host = load_dist(kThrottle.file);
  const std::vector<std::uint32_t> chain = host->elements();
  const auto right = host->read<gauge::Slider>(chain[1]).header;
  const auto middle = host->read<gauge::Slider>(chain[2]).header;
  const auto left = host->read<gauge::Slider>(chain[3]).header;
  const Bitmap& plate = bitmap(THROTTLE_PLATE_BITMAP);

  // The left knob's stem columns, 38 to 41, straddle the middle of the narrow slot.
  const int left_stem_middle = left.x + (38 + 41) / 2;
  EXPECT_TRUE(kLeftSlot.contains(left_stem_middle, kLeftSlot.top)) << "column " << left_stem_middle;

  // The right knob's stem row crosses the wide slot's opening, its ball stands right of it.
  const Bitmap& right_knob = bitmap(THROTTLE_RIGHT_KNOB_BITMAP);
  int over_opening = 0;
  for (int x = 0; x < right_knob.width; ++x) {
    const int plate_x = right.x + x;
    // Row 11 is the right knob's stem row; plate row slot top + 50 samples the wide slot's opening
    // well inside its 153 rows.
    if (!pure_black(right_knob.colour(x, 11)) && plate.colour(plate_x, kRightSlot.top + 50) == kSlotColour) {
      ++over_opening;
    }
  }
  EXPECT_GE(over_opening, 3);
  // Knob column 11 is just past the stem's last column, 10, so this places the ball's left edge
  // right of the slot.
  EXPECT_GT(right.x + 11, kRightSlot.right) << "the ball begins right of the slot";

  // The middle knob's right-hand part covers the wide slot's left edge.
  const Bitmap& middle_knob = bitmap(THROTTLE_MIDDLE_KNOB_BITMAP);
  // The knob column that lands on the slot's left edge, on the ball's middle row 14, must be
  // picture, not black surround.
  EXPECT_FALSE(pure_black(middle_knob.colour(kRightSlot.left - middle.x, 14)));
  EXPECT_LT(middle.x + 14, kRightSlot.left) << "the ball's middle stands left of the slot";
}

}  // namespace GAUGE_UNITY_ID
