// The lever areas' mouse handlers: the pointer's height within an area, against the height of the
// background in the host's image record, becomes a lever setting from 0 to 16383 that is sent,
// once per call, with the lever's event.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "../gauges/throttle/throttle_layout.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

using bench::Event;
using bench::ServiceCall;
using layout::throttle::kLeftLeverArea;
using layout::throttle::kMiddleLeverArea;
using layout::throttle::kRightLeverArea;

// The plate's height, the background's height in the host's image record, and half of it.
constexpr std::int32_t kPlateHeight = layout::throttle::kPlate.height;
// 328 / 2 = 164, the second height the host's image record is given below.
constexpr std::int32_t kHalfHeight = kPlateHeight / 2;

constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();

struct Area {
  const char* name;
  // Position in the host's mouse-area list, passed to host->mouse to pick the handler.
  std::size_t record;  // index in the mouse-area list
  std::uint32_t event;
  // At the plate's 328 rows, 0.76 makes the lever range 249.28 rows tall and 0.6 makes it 196.8.
  double factor;        // share of the background's height that the lever range spans
  // How many rows the sweep covers, from -3 to this plus 3.
  std::int32_t height;  // of the area's box
};

constexpr Area kLeft{"left", 1, 0x1011C, 0.76, kLeftLeverArea.height};
constexpr Area kMiddle{"middle", 2, 0x10183, 0.6, kMiddleLeverArea.height};
constexpr Area kRight{"right", 3, 0x1017F, 0.6, kRightLeverArea.height};
// The three areas the tests loop over when every lever should behave alike.
constexpr Area kAreas[] = {kLeft, kMiddle, kRight};

class ThrottleMouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setup() runs first so the root element and its image record exist; the log is cleared last
    // so that nothing setup did counts against the one event per call that `setting` checks.
    host->setup();
    root = host->root_element();
    const std::optional<std::uint32_t> record = host->image_record(root);
    ASSERT_TRUE(record.has_value());
    // The address of the record's height field; set_background_height writes there and the
    // handlers read it there.
    image_height = *record + offsetof(gauge::ImageRecord, height);
    host->clear_log();
  }

  // The background's height as the handlers find it in the host's image record.
  void set_background_height(std::int32_t height) { host->emulator().write<std::int32_t>(image_height, height); }

  // Calls the area's handler for a point `y` below its top and returns the one setting it sent;
  // the handler keeps nothing, so it writes nothing into the module.
  std::uint32_t setting(const Area& area, std::int32_t y, std::int32_t x = 0, std::uint32_t flags = 0) {
    host->clear_log();
    // Any x and flags may be passed: the tests below require them to make no difference.
    const std::uint32_t returned = host->mouse(area.record, x, y, flags);
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(host->emulator().writes().empty()) << "the handler wrote into the module";
    EXPECT_EQ(host->service_calls().size(), 1u);
    EXPECT_EQ(host->events().size(), 1u);
    // Returning ~0u when the count is wrong keeps the event and call lookups below off an empty or
    // longer log, and it can never equal an expected setting, which lies from 0 to 16383.
    if (host->events().size() != 1) return ~0u;
    // The one service call must carry the same id and parameter as the one event.
    EXPECT_EQ(host->service_calls()[0], (ServiceCall{36, {host->events()[0].id, host->events()[0].parameter}}));
    EXPECT_EQ(host->events()[0].id, area.event);
    return host->events()[0].parameter;
  }

  // A fresh host per test, so heights written by one test never reach another.
  std::unique_ptr<bench::Host> host = testing_support::load_dist(testing_support::module_named("throttle").file);
  std::uint32_t root = 0;
  std::uint32_t image_height = 0;
};

// ---- The settings at the bitmap's own height and at half of it --------------------------------

struct SettingCase {
  const char* name;
  Area area;
  std::int32_t background_height;
  std::int32_t y;
  std::uint32_t expected;
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class ThrottleSetting : public ThrottleMouseTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(ThrottleSetting, SentWithTheLeversEvent) {
  const SettingCase& c = GetParam();
  set_background_height(c.background_height);
  EXPECT_EQ(setting(c.area, c.y), c.expected);
}

// The top rows give 16364 and 16316: both steps truncate, neither rounds to nearest.
INSTANTIATE_TEST_SUITE_P(PlateHeight, ThrottleSetting,
                         ::testing::Values(SettingCase{"left_above_the_area", kLeft, kPlateHeight, -1, 16383},
                                           SettingCase{"left_top_row", kLeft, kPlateHeight, 0, 16364},
                                           SettingCase{"left_second_row", kLeft, kPlateHeight, 1, 16298},
                                           SettingCase{"left_middle", kLeft, kPlateHeight, 124, 8215},
                                           SettingCase{"left_second_last_row_of_range", kLeft, kPlateHeight, 248, 65},
                                           SettingCase{"left_foot_of_range", kLeft, kPlateHeight, 249, 0},
                                           SettingCase{"left_last_row", kLeft, kPlateHeight, 250, 0},
                                           SettingCase{"left_below_the_area", kLeft, kPlateHeight, 251, 0},
                                           SettingCase{"middle_above_the_area", kMiddle, kPlateHeight, -1, 16383},
                                           SettingCase{"middle_top_row", kMiddle, kPlateHeight, 0, 16316},
                                           SettingCase{"middle_second_row", kMiddle, kPlateHeight, 1, 16233},
                                           SettingCase{"middle_middle", kMiddle, kPlateHeight, 98, 8158},
                                           SettingCase{"middle_second_last_row", kMiddle, kPlateHeight, 195, 83},
                                           SettingCase{"middle_last_row", kMiddle, kPlateHeight, 196, 0},
                                           SettingCase{"middle_below_the_area", kMiddle, kPlateHeight, 197, 0},
                                           SettingCase{"right_above_the_area", kRight, kPlateHeight, -1, 16383},
                                           SettingCase{"right_top_row", kRight, kPlateHeight, 0, 16316},
                                           SettingCase{"right_second_row", kRight, kPlateHeight, 1, 16233},
                                           SettingCase{"right_middle", kRight, kPlateHeight, 98, 8158},
                                           SettingCase{"right_second_last_row", kRight, kPlateHeight, 195, 83},
                                           SettingCase{"right_last_row", kRight, kPlateHeight, 196, 0},
                                           SettingCase{"right_below_the_area", kRight, kPlateHeight, 197, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// At 164 rows the left range is 124.64 rows: y = 0 gives 124 × 16383 / 124.64 = 16298.9, sent as
// 16298, and y = 124 leaves 0.64, which truncates to 0.
INSTANTIATE_TEST_SUITE_P(HalfHeight, ThrottleSetting,
                         ::testing::Values(SettingCase{"left_above_the_area", kLeft, kHalfHeight, -1, 16383},
                                           SettingCase{"left_top_row", kLeft, kHalfHeight, 0, 16298},
                                           SettingCase{"left_second_row", kLeft, kHalfHeight, 1, 16167},
                                           SettingCase{"left_last_row_above_zero", kLeft, kHalfHeight, 123, 131},
                                           SettingCase{"left_foot_of_range", kLeft, kHalfHeight, 124, 0},
                                           SettingCase{"left_last_row", kLeft, kHalfHeight, 249, 0},
                                           SettingCase{"middle_above_the_area", kMiddle, kHalfHeight, -1, 16383},
                                           SettingCase{"middle_top_row", kMiddle, kHalfHeight, 0, 16316},
                                           SettingCase{"middle_second_row", kMiddle, kHalfHeight, 1, 16149},
                                           SettingCase{"middle_foot_of_range", kMiddle, kHalfHeight, 98, 0},
                                           SettingCase{"right_top_row", kRight, kHalfHeight, 0, 16316},
                                           SettingCase{"right_second_row", kRight, kHalfHeight, 1, 16149},
                                           SettingCase{"right_foot_of_range", kRight, kHalfHeight, 98, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Far outside the area, and heights the host should never give ------------------------------

// Where the steps taken as 32-bit integers would overflow (from about y = -130,800 at height 328)
// or convert an out-of-range double, a point above the area still sends 16383 and a point below it
// 0; a background without height sends 0 whatever the point.
INSTANTIATE_TEST_SUITE_P(
    FarOutside, ThrottleSetting,
    ::testing::Values(SettingCase{"left_where_the_product_still_fits", kLeft, kPlateHeight, -130'800, 16383},
                      SettingCase{"left_where_the_product_would_wrap", kLeft, kPlateHeight, -130'900, 16383},
                      SettingCase{"left_million_above", kLeft, kPlateHeight, -1'000'000, 16383},
                      SettingCase{"left_million_below", kLeft, kPlateHeight, 1'000'000, 0},
                      SettingCase{"left_lowest_y", kLeft, kPlateHeight, kI32Min, 16383},
                      SettingCase{"left_highest_y", kLeft, kPlateHeight, kI32Max, 0},
                      SettingCase{"middle_where_the_product_would_wrap", kMiddle, kPlateHeight, -131'000, 16383},
                      SettingCase{"middle_lowest_y", kMiddle, kPlateHeight, kI32Min, 16383},
                      SettingCase{"middle_highest_y", kMiddle, kPlateHeight, kI32Max, 0},
                      SettingCase{"right_lowest_y", kRight, kPlateHeight, kI32Min, 16383},
                      SettingCase{"right_highest_y", kRight, kPlateHeight, kI32Max, 0},
                      SettingCase{"left_half_height_lowest_y", kLeft, kHalfHeight, kI32Min, 16383},
                      SettingCase{"right_half_height_highest_y", kRight, kHalfHeight, kI32Max, 0},
                      SettingCase{"left_tallest_background_lowest_y", kLeft, kI32Max, kI32Min, 16383},
                      SettingCase{"left_tallest_background_highest_y", kLeft, kI32Max, kI32Max, 0},
                      SettingCase{"middle_tallest_background_above", kMiddle, kI32Max, -1, 16383},
                      SettingCase{"right_tallest_background_lowest_y", kRight, kI32Max, kI32Min, 16383},
                      SettingCase{"left_one_pixel_background_above", kLeft, 1, -1, 16383},
                      SettingCase{"left_one_pixel_background_top_row", kLeft, 1, 0, 0},
                      SettingCase{"right_one_pixel_background_lowest_y", kRight, 1, kI32Min, 16383}),
    [](const auto& info) { return std::string(info.param.name); });

// With zero or negative height, or 0.6 of the lowest height, the range has no rows, and every
// point, above or below, must send 0.
INSTANTIATE_TEST_SUITE_P(NoHeight, ThrottleSetting,
                         ::testing::Values(SettingCase{"left_zero_height_top_row", kLeft, 0, 0, 0},
                                           SettingCase{"left_zero_height_above", kLeft, 0, -1, 0},
                                           SettingCase{"left_zero_height_lowest_y", kLeft, 0, kI32Min, 0},
                                           SettingCase{"middle_zero_height_top_row", kMiddle, 0, 0, 0},
                                           SettingCase{"right_zero_height_highest_y", kRight, 0, kI32Max, 0},
                                           SettingCase{"left_negative_height_top_row", kLeft, -kPlateHeight, 0, 0},
                                           SettingCase{"left_negative_height_far_below", kLeft, -kPlateHeight,
                                                       1'000'000, 0},
                                           SettingCase{"middle_negative_height_far_above", kMiddle, -1, -1'000'000, 0},
                                           SettingCase{"right_lowest_height_lowest_y", kRight, kI32Min, kI32Min, 0},
                                           SettingCase{"right_lowest_height_highest_y", kRight, kI32Min, kI32Max, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThrottleMouseTest, WithoutAnImageRecordEachAreaSendsZero) {
  // Clearing the root's pointer to its image record leaves the handlers no background height to
  // read.
  host->emulator().write<std::uint32_t>(root + offsetof(gauge::StaticImage, image_record), 0);
  for (const Area& area : kAreas) {
    SCOPED_TRACE(area.name);
    for (std::int32_t y : {kI32Min, -1, 0, 100, kI32Max}) {
      SCOPED_TRACE(y);
      EXPECT_EQ(setting(area, y), 0u);
    }
  }
}

// ---- What does not matter ------------------------------------------------------------------------

TEST_F(ThrottleMouseTest, NeitherXNorFlagsChangeTheSetting) {
  const std::int32_t xs[] = {0, 5, -40, 1'000, kI32Min, kI32Max};
  const std::uint32_t flags[] = {0, 1, 0x20000000, 0x20800000, 0xFFFFFFFF};
  for (const Area& area : kAreas) {
    SCOPED_TRACE(area.name);
    // -1 is above every area, 0 is the top row, 57 is inside, and 196 is the middle and right
    // areas' last row.
    for (std::int32_t y : {-1, 0, 57, 196}) {
      SCOPED_TRACE(y);
      const std::uint32_t plain = setting(area, y);
      for (std::int32_t x : xs) EXPECT_EQ(setting(area, y, x, 0), plain) << "x " << x;
      for (std::uint32_t f : flags) EXPECT_EQ(setting(area, y, 0, f), plain) << "flags " << f;
    }
  }
}

TEST_F(ThrottleMouseTest, TheHeightIsReadAfreshAtEveryCall) {
  // 16364 at 328 rows, 16298 at 164, then 16364 again: a handler that kept the first height it
  // read would repeat 16364 at 164 rows.
  EXPECT_EQ(setting(kLeft, 0), 16364u);
  set_background_height(kHalfHeight);
  EXPECT_EQ(setting(kLeft, 0), 16298u);
  set_background_height(kPlateHeight);
  EXPECT_EQ(setting(kLeft, 0), 16364u);
}

// ---- Over the whole of each area -----------------------------------------------------------------

// The steps as they read, with 32-bit integers, for points where no step overflows.
std::int32_t setting_by_the_steps(std::int32_t background_height, double factor, std::int32_t y) {
  const double a = background_height * factor;
  const double d = a - y;
  // Truncation toward zero: 0.28 left below the left range becomes 0, so the row where the range
  // runs out already sends 0.
  const auto t = static_cast<std::int32_t>(d);
  const std::int32_t m = t * 16383;
  const double q = m / a;
  auto v = static_cast<std::int32_t>(q);
  if (v > 16383) v = 16383;
  if (v < 0) v = 0;
  return v;
}

struct SweepCase {
  const char* name;
  Area area;
  std::int32_t background_height;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class ThrottleSweep : public ThrottleMouseTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(ThrottleSweep, FallsFromTheTopRowToZeroAsTheStepsRead) {
  const SweepCase& c = GetParam();
  set_background_height(c.background_height);
  // Starting at 16383 lets the first row above the area be checked like any other: each row may
  // equal the row above it or be lower, never higher.
  std::uint32_t previous = 16383;
  std::int32_t first_zero = -1;
  for (std::int32_t y = -3; y <= c.area.height + 3; ++y) {
    SCOPED_TRACE(y);
    const std::uint32_t sent = setting(c.area, y);
    EXPECT_EQ(static_cast<std::int32_t>(sent), setting_by_the_steps(c.background_height, c.area.factor, y));
    EXPECT_LE(sent, previous);
    if (y < 0) {
      EXPECT_EQ(sent, 16383u);
    }
    // Only the first row that sends 0 is kept; rows below it must stay 0 by the non-increasing
    // check.
    if (sent == 0 && first_zero < 0) first_zero = y;
    previous = sent;
  }
  // The range's foot lies within the area's box at the bitmap's own height.
  if (c.background_height == kPlateHeight) {
    EXPECT_EQ(first_zero, c.area.height - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Areas, ThrottleSweep,
                         ::testing::Values(SweepCase{"left_plate_height", kLeft, kPlateHeight},
                                           SweepCase{"middle_plate_height", kMiddle, kPlateHeight},
                                           SweepCase{"right_plate_height", kRight, kPlateHeight},
                                           SweepCase{"left_half_height", kLeft, kHalfHeight},
                                           SweepCase{"middle_half_height", kMiddle, kHalfHeight},
                                           SweepCase{"right_half_height", kRight, kHalfHeight},
                                           SweepCase{"left_1000", kLeft, 1000}, SweepCase{"right_57", kRight, 57}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Through the host's hit test, in background pixels -------------------------------------------

struct ClickCase {
  const char* name;
  std::int32_t x, y;
  std::uint32_t event;
  std::uint32_t expected;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class ThrottleClick : public ThrottleMouseTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ThrottleClick, ReachesTheLeverUnderThePointer) {
  const ClickCase& c = GetParam();
  // Points are in background pixels; the host finds the area under them and passes the handler y
  // measured from that area's top, so an area's top row gives its top-row setting.
  const std::optional<std::uint32_t> returned = host->click(c.x, c.y);
  // An empty result means no area was under the point.
  ASSERT_TRUE(returned.has_value());
  EXPECT_EQ(*returned, 0u);
  EXPECT_EQ(host->events(), (std::vector<Event>{{c.event, c.expected}}));
}

INSTANTIATE_TEST_SUITE_P(
    Points, ThrottleClick,
    ::testing::Values(
        ClickCase{"left_area_top_left_corner", kLeftLeverArea.x, kLeftLeverArea.y, 0x1011C, 16364},
        ClickCase{"left_area_bottom_right_corner", kLeftLeverArea.right(), kLeftLeverArea.bottom(), 0x1011C, 0},
        ClickCase{"left_area_second_last_row", 30, kLeftLeverArea.bottom() - 1, 0x1011C, 65},
        ClickCase{"middle_area_top_left_corner", kMiddleLeverArea.x, kMiddleLeverArea.y, 0x10183, 16316},
        ClickCase{"middle_area_second_last_row", kMiddleLeverArea.right(), kMiddleLeverArea.bottom() - 1, 0x10183, 83},
        ClickCase{"right_area_top_right_corner", kRightLeverArea.right(), kRightLeverArea.y, 0x1017F, 16316},
        ClickCase{"right_area_second_row", kRightLeverArea.x, kRightLeverArea.y + 1, 0x1017F, 16233},
        ClickCase{"right_area_last_row", 100, kRightLeverArea.bottom(), 0x1017F, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThrottleMouseTest, PointsBetweenAndAroundTheAreasReachNoLever) {
  // One pixel beyond each edge of each area, and in the gaps between them: none of these points
  // may be taken by any handler.
  for (auto [x, y] : {std::pair{kLeftLeverArea.right() + 1, 100},
                      {kMiddleLeverArea.x - 1, 100},
                      {kMiddleLeverArea.right() + 1, 100},
                      {kRightLeverArea.x - 1, 100},
                      {kRightLeverArea.right() + 1, 100},
                      {30, kLeftLeverArea.y - 1},
                      {30, kLeftLeverArea.bottom() + 1},
                      {60, kMiddleLeverArea.y - 1},
                      {60, kMiddleLeverArea.bottom() + 1},
                      {100, kRightLeverArea.y - 1},
                      {100, kRightLeverArea.bottom() + 1},
                      {kLeftLeverArea.x - 1, 100}}) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    EXPECT_FALSE(host->click(x, y).has_value());
  }
  // No click sent an event, so nothing reached a lever.
  EXPECT_TRUE(host->events().empty());
}

}  // namespace GAUGE_UNITY_ID
