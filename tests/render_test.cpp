// The gauges as the bench draws them: needle tips on their scale marks, sliders where value times
// scale puts them, frame images showing the frame their value picks, pure black transparent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "../gauges/fuel/fuel_layout.h"
#include "../gauges/mag/mag_layout.h"
#include "cli_support.h"
#include "gauge_records.h"
#include "module_files.h"
#include "png_codec.h"
#include "render.h"

namespace GAUGE_UNITY_ID {

using bench::Picture;
using bench::Rendering;
using bench::RenderOptions;
using bench::Side;
using testing_support::load_dist;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Rendering render(const std::string& file, const RenderOptions& options, const bench::GaugeState& state = {}) {
  auto host = load_dist(file);
  bench::set_up(*host, state);
  return bench::render(*host, options);
}

struct Point {
  double x, y;
};

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool differs(const bench::Rgba& a, const bench::Rgba& b) {
  return std::abs(a.r - b.r) > 24 || std::abs(a.g - b.g) > 24 || std::abs(a.b - b.b) > 24 || std::abs(a.a - b.a) > 24;
}

// The tip of a needle drawn over `from`: the mean of its points that lie within 3 pixels of its
// farthest one. A mean, not the farthest point, because a blunt or shadowed tip has its farthest
// pixel off its axis.
Point tip_of(const std::vector<Point>& points, Point from) {
  double farthest = 0;
  for (const Point& p : points) farthest = std::max(farthest, distance(p, from));
  Point sum{0, 0};
  int count = 0;
  for (const Point& p : points) {
    if (distance(p, from) < farthest - 3) continue;
    sum.x += p.x;
    sum.y += p.y;
    ++count;
  }
  return {sum.x / count, sum.y / count};
}

// The centres of the pixels where drawing the needle changed the picture.
std::vector<Point> changed_pixels(const Picture& with, const Picture& without) {
  std::vector<Point> points;
  for (int y = 0; y < with.height; ++y) {
    for (int x = 0; x < with.width; ++x) {
      if (differs(with.at(x, y), without.at(x, y))) points.push_back({x + 0.5, y + 0.5});
    }
  }
  return points;
}

// Where the needle bitmap's pixels that are not pure black land when it is turned by `angle` about
// its pivot, which stands on `pivot`.
std::vector<Point> turned_needle(const bench::Bitmap& needle, int pivot_x, int pivot_y, Point pivot, double angle) {
  std::vector<Point> points;
  for (int y = 0; y < needle.height; ++y) {
    for (int x = 0; x < needle.width; ++x) {
      const bench::Rgb c = needle.colour(x, y);
      if (c.r == 0 && c.g == 0 && c.b == 0) continue;
      const double u = x - pivot_x;
      const double v = y - pivot_y;
      points.push_back(
          {pivot.x + u * std::cos(angle) - v * std::sin(angle), pivot.y + u * std::sin(angle) + v * std::cos(angle)});
    }
  }
  return points;
}

struct NeedleCase {
  const char* name;
  const char* file;
  std::size_t point;  // the dial point the needle is set to; with `between`, the one before it
  bool between;       // halfway in value to the next point
};

void PrintTo(const NeedleCase& c, std::ostream* os) { *os << c.name; }

class NeedleTip : public ::testing::TestWithParam<NeedleCase> {};

// The needle's tip found in the picture (where drawing the needle changed it, farthest from the
// pivot) stands where the needle bitmap's tip lands when the bitmap is turned to point from its
// position at the dial point of its value, or, between two points, in the direction interpolated
// linearly in value.
TEST_P(NeedleTip, LiesOnTheDirectionOfItsValue) {
  const NeedleCase& c = GetParam();
  auto host = load_dist(c.file);
  const bench::GaugeRecords records = bench::read_gauge_records(*host, host->linkage());
  const bench::ElementRecords& needle = records.elements.at(1);
  ASSERT_TRUE(needle.needle.has_value());
  const std::vector<gauge::DialPoint>& table = needle.dial_points;
  const gauge::DialPoint& a = table.at(c.point);
  const gauge::DialPoint& b = table.at(c.between ? c.point + 1 : c.point);
  const double value = (a.value + b.value) / 2;

  RenderOptions options;
  options.values = {{1, Side::kMain, value}};
  const Picture with = render(c.file, options).picture;
  options.hidden = {1};
  const Picture without = render(c.file, options).picture;

  const Point pivot{needle.header.x + 0.5, needle.header.y + 0.5};
  const double angle_a = std::atan2(a.y - needle.header.y, a.x - needle.header.x);
  double turn = std::atan2(b.y - needle.header.y, b.x - needle.header.x) - angle_a;
  if (turn > std::numbers::pi) turn -= 2 * std::numbers::pi;
  if (turn < -std::numbers::pi) turn += 2 * std::numbers::pi;
  const double angle = angle_a + turn / 2;
  const bench::Bitmap& bitmap = *host->image().bitmap(needle.header.bitmap_id);
  const Point expected =
      tip_of(turned_needle(bitmap, needle.header.offset_x, needle.header.offset_y, pivot, angle), pivot);

  const std::vector<Point> changed = changed_pixels(with, without);
  ASSERT_FALSE(changed.empty());
  const Point tip = tip_of(changed, pivot);
  EXPECT_LE(distance(tip, expected), 1.5)
      << "tip at (" << tip.x << ", " << tip.y << "), expected near (" << expected.x << ", " << expected.y << ")";
}

INSTANTIATE_TEST_SUITE_P(DialPoints, NeedleTip,
                         ::testing::Values(NeedleCase{"fuel_at_0", "tovel_orvik_fuel.dll", 0, false},
                                           NeedleCase{"fuel_at_1", "tovel_orvik_fuel.dll", 1, false},
                                           NeedleCase{"fuel_at_2", "tovel_orvik_fuel.dll", 2, false},
                                           NeedleCase{"fuel_at_2_3", "tovel_orvik_fuel.dll", 3, false},
                                           NeedleCase{"fuel_between_0_and_1", "tovel_orvik_fuel.dll", 0, true},
                                           NeedleCase{"fuel_between_1_and_2", "tovel_orvik_fuel.dll", 1, true},
                                           NeedleCase{"egt_at_0", "exhaust_temp.gau", 0, false},
                                           NeedleCase{"egt_at_80", "exhaust_temp.gau", 1, false},
                                           NeedleCase{"egt_at_160", "exhaust_temp.gau", 2, false},
                                           NeedleCase{"egt_between_80_and_160", "exhaust_temp.gau", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NeedleTip, FollowsTheHostVariablesThroughTheCallback) {
  // 26.42 US gallons are about 1.0 hundred litres: the callback's value, not an override.
  bench::GaugeState state;
  state.variables = {{304, std::bit_cast<std::array<std::uint8_t, 8>>(26.42)}};
  const Rendering rendering = render("tovel_orvik_fuel.dll", {}, state);
  EXPECT_EQ(rendering.elements.at(1).value, 26.42 * 0.03785);
  const auto fuel = load_dist("tovel_orvik_fuel.dll");
  const std::optional<double> at_one =
      bench::needle_angle(bench::read_gauge_records(*fuel, fuel->linkage()).elements.at(1).dial_points,
                          layout::fuel::kPivot.x, layout::fuel::kPivot.y, 1.0);
  ASSERT_TRUE(at_one.has_value());
  EXPECT_NEAR(rendering.elements.at(1).angle, *at_one, 0.001);
}

// Pure black pixels of the needle, well inside its black parts, leave the dial as it was.
TEST(NeedleTip, ItsPureBlackIsTransparent) {
  auto host = load_dist("exhaust_temp.gau");
  const bench::ElementRecords needle = bench::read_gauge_records(*host, host->linkage()).elements.at(1);
  const bench::Bitmap& bitmap = *host->image().bitmap(needle.header.bitmap_id);
  RenderOptions options;
  options.values = {{1, Side::kMain, needle.dial_points.at(1).value}};
  const Rendering with = render("exhaust_temp.gau", options);
  options.hidden = {1};
  const Picture without = render("exhaust_temp.gau", options).picture;
  auto black = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) return true;
    const bench::Rgb c = bitmap.colour(x, y);
    return c.r == 0 && c.g == 0 && c.b == 0;
  };
  const double angle = with.elements.at(1).angle;
  int checked = 0;
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < bitmap.width; ++x) {
      bool deep = true;
      for (int dy = -3; dy <= 3 && deep; ++dy) {
        for (int dx = -3; dx <= 3 && deep; ++dx) deep = black(x + dx, y + dy);
      }
      if (!deep) continue;
      const double u = x - needle.header.offset_x;
      const double v = y - needle.header.offset_y;
      const int px = static_cast<int>(std::floor(needle.header.x + 0.5 + u * std::cos(angle) - v * std::sin(angle)));
      const int py = static_cast<int>(std::floor(needle.header.y + 0.5 + u * std::sin(angle) + v * std::cos(angle)));
      if (px < 0 || py < 0 || px >= without.width || py >= without.height) continue;
      EXPECT_EQ(with.picture.at(px, py), without.at(px, py)) << "needle pixel (" << x << ", " << y << ")";
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

struct AngleCase {
  const char* name;
  double value;
  double expected;  // radians
};

void PrintTo(const AngleCase& c, std::ostream* os) { *os << c.name; }

class NeedleAngle : public ::testing::TestWithParam<AngleCase> {};

// A table pointing right (value 0), down (1) and left (3) from (0, 0), y downward.
TEST_P(NeedleAngle, InterpolatesLinearlyInValueAndHoldsAtTheEnds) {
  const std::vector<gauge::DialPoint> table{{10, 0, 0.0, 0.0}, {0, 10, 1.0, 0.0}, {-10, 0, 3.0, 0.0}};
  const std::optional<double> angle = bench::needle_angle(table, 0, 0, GetParam().value);
  ASSERT_TRUE(angle.has_value());
  EXPECT_NEAR(*angle, GetParam().expected, 1e-12);
}

constexpr double kPi = std::numbers::pi;

INSTANTIATE_TEST_SUITE_P(
    Table, NeedleAngle,
    ::testing::Values(AngleCase{"at_first_point", 0.0, 0.0}, AngleCase{"at_second_point", 1.0, kPi / 2},
                      AngleCase{"at_last_point", 3.0, kPi}, AngleCase{"halfway_in_the_first_step", 0.5, kPi / 4},
                      // The second step is twice as long in value.
                      AngleCase{"halfway_in_the_second_step", 2.0, 3 * kPi / 4},
                      AngleCase{"below_the_table", -5.0, 0.0}, AngleCase{"above_the_table", 7.0, kPi},
                      AngleCase{"not_a_number", kNaN, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NeedleAngleTable, TurnsTheShorterWayRoundAcrossTheLeft) {
  // From 170 degrees to -170 degrees is 20 degrees through 180, not 340 through 0.
  const double r = 100;
  const std::vector<gauge::DialPoint> table{{static_cast<int>(std::lround(r * std::cos(170 * kPi / 180))),
                                             static_cast<int>(std::lround(r * std::sin(170 * kPi / 180))), 0.0, 0.0},
                                            {static_cast<int>(std::lround(r * std::cos(-170 * kPi / 180))),
                                             static_cast<int>(std::lround(r * std::sin(-170 * kPi / 180))), 1.0, 0.0}};
  const double halfway = *bench::needle_angle(table, 0, 0, 0.5);
  EXPECT_NEAR(std::abs(halfway), kPi, 0.01);
  EXPECT_FALSE(bench::needle_angle({table[0]}, 0, 0, 0.5).has_value());
}

// Whether `bitmap`'s pixels that are not pure black stand in `picture` at (left, top).
::testing::AssertionResult shows_at(const Picture& picture, const bench::Bitmap& bitmap, int left, int top) {
  int pixels = 0;
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < bitmap.width; ++x) {
      const bench::Rgb c = bitmap.colour(x, y);
      if (c.r == 0 && c.g == 0 && c.b == 0) continue;
      const bench::Rgba& seen = picture.at(left + x, top + y);
      if (seen != bench::Rgba{c.r, c.g, c.b, 255}) {
        return ::testing::AssertionFailure() << "bitmap " << bitmap.id << " pixel (" << x << ", " << y
                                             << ") is not at (" << left + x << ", " << top + y << ")";
      }
      ++pixels;
    }
  }
  if (pixels == 0) return ::testing::AssertionFailure() << "bitmap " << bitmap.id << " is all black";
  return ::testing::AssertionSuccess();
}

struct SliderCase {
  const char* name;
  std::size_t element;
  std::uint32_t token;
  double value;
  int top;  // where the knob's top row stands
};

void PrintTo(const SliderCase& c, std::ostream* os) { *os << c.name; }

class ThrottleKnob : public ::testing::TestWithParam<SliderCase> {};

// The levers' variables go through their callbacks; each knob stands value times its scale above
// its position, the others hidden so that nothing covers it.
TEST_P(ThrottleKnob, StandsWhereValueTimesScalePutsIt) {
  const SliderCase& c = GetParam();
  const std::string file = "TOVEL_throttle.single_prop.gau";
  bench::GaugeState state;
  state.variables = {{c.token, std::bit_cast<std::array<std::uint8_t, 8>>(c.value)}};
  RenderOptions options;
  for (std::size_t other : {1, 2, 3}) {
    if (other != c.element) options.hidden.insert(other);
  }
  auto host = load_dist(file);
  bench::set_up(*host, state);
  const Rendering rendering = bench::render(*host, options);
  const bench::DrawnElement& knob = rendering.elements.at(c.element);
  EXPECT_EQ(knob.top, c.top);
  EXPECT_TRUE(shows_at(rendering.picture, *host->image().bitmap(knob.bitmap), knob.left, c.top));
}

INSTANTIATE_TEST_SUITE_P(
    Levers, ThrottleKnob,
    ::testing::Values(SliderCase{"left_at_rest", 3, 128, 0.0, 225}, SliderCase{"left_full", 3, 128, 16383.0, 49},
                      SliderCase{"left_midway", 3, 128, 16383.0 / 2, 137},
                      // 16384 moves it 176.011 pixels: still row 49.
                      SliderCase{"left_beyond_full", 3, 128, 16384.0, 49},
                      SliderCase{"left_held_above", 3, 128, 1e9, 49}, SliderCase{"left_held_below", 3, 128, -50.0, 225},
                      SliderCase{"middle_at_rest", 2, 129, 0.0, 221}, SliderCase{"middle_full", 2, 129, 16383.0, 74},
                      SliderCase{"right_at_rest", 1, 130, 0.0, 224}, SliderCase{"right_full", 1, 130, 16383.0, 77}),
    [](const auto& info) { return std::string(info.param.name); });

struct FrameCase {
  const char* name;
  std::vector<std::pair<std::int32_t, std::int32_t>> clicks;
  std::optional<double> value;  // drawn with this value instead of the callback's
  std::uint32_t bitmap;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class MagnetoKey : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MagnetoKey, ShowsTheFrameItsValuePicks) {
  const FrameCase& c = GetParam();
  bench::GaugeState state;
  state.clicks = c.clicks;
  RenderOptions options;
  if (c.value) options.values = {{1, Side::kMain, *c.value}};
  auto host = load_dist("tovel_orvik_mag.dll");
  bench::set_up(*host, state);
  const Rendering rendering = bench::render(*host, options);
  const bench::DrawnElement& key = rendering.elements.at(1);
  EXPECT_EQ(key.bitmap, c.bitmap);
  EXPECT_TRUE(shows_at(rendering.picture, *host->image().bitmap(c.bitmap), layout::mag::kKeyOrigin.x,
                       layout::mag::kKeyOrigin.y));
}

// A click right of the key's middle, below the threshold, turns it one step on.
const std::pair<std::int32_t, std::int32_t> kRight{80, 80};
const std::pair<std::int32_t, std::int32_t> kLeft{30, 80};

INSTANTIATE_TEST_SUITE_P(
    Frames, MagnetoKey,
    ::testing::Values(
        FrameCase{"as_loaded_auf", {}, std::nullopt, 300}, FrameCase{"one_step_r", {kRight}, std::nullopt, 303},
        FrameCase{"two_steps_l", {kRight, kRight}, std::nullopt, 306},
        FrameCase{"four_steps_beyond_beide", {kRight, kRight, kRight, kRight}, std::nullopt, 312},
        FrameCase{"six_steps_held_at_the_end", {kRight, kRight, kRight, kRight, kRight, kRight}, std::nullopt, 312},
        FrameCase{"two_on_one_back", {kRight, kRight, kLeft}, std::nullopt, 303},
        FrameCase{"value_truncated", {}, 2.7, 306}, FrameCase{"value_held_below", {}, -3.0, 300},
        FrameCase{"value_held_above", {}, 9.0, 312}, FrameCase{"value_not_a_number", {}, kNaN, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderedPicture, PureBlackOfTheBackgroundIsTransparent) {
  const Picture picture = render("tovel_orvik_fuel.dll", {}).picture;
  auto host = load_dist("tovel_orvik_fuel.dll");
  const bench::Bitmap& dial = *host->image().bitmap(200);
  int black = 0;
  for (int y = 0; y < dial.height; ++y) {
    for (int x = 0; x < dial.width; ++x) {
      const bench::Rgb c = dial.colour(x, y);
      if (c.r != 0 || c.g != 0 || c.b != 0) continue;
      // The needle and plate cover none of the corners, where the dial's pure black lies.
      if (x > 20 && x < dial.width - 20) continue;
      EXPECT_EQ(picture.at(x, y).a, 0) << "(" << x << ", " << y << ")";
      ++black;
    }
  }
  EXPECT_GT(black, 0);
}

TEST(RenderedPicture, ScaleEnlargesEveryPixel) {
  RenderOptions options;
  options.hidden = {1};  // the needle alone is drawn anew at each scale
  const Picture one = render("tovel_orvik_fuel.dll", options).picture;
  options.scale = 3;
  const Picture three = render("tovel_orvik_fuel.dll", options).picture;
  ASSERT_EQ(three.width, 3 * one.width);
  ASSERT_EQ(three.height, 3 * one.height);
  for (int y = 0; y < three.height; ++y) {
    for (int x = 0; x < three.width; ++x) {
      ASSERT_EQ(three.at(x, y), one.at(x / 3, y / 3)) << "(" << x << ", " << y << ")";
    }
  }
}

TEST(RenderedPicture, PngFilesKeepEveryPixel) {
  const Picture picture = render("tovel_orvik_mag.dll", {}).picture;
  const std::filesystem::path path = testing_support::scratch_folder() / "mag.png";
  bench::write_png(path, picture);
  const Picture back = bench::read_png(path);
  EXPECT_EQ(back.width, picture.width);
  EXPECT_EQ(back.height, picture.height);
  EXPECT_TRUE(back.pixels == picture.pixels);
}

// The needle of a module that takes SSE2 by CPUID stands at its value on every machine; SSE2 taken
// unasked, behind AMD's prefetch, stops the drawing on a machine without it, and runs where both run.
struct MachineRenderCase {
  const char* name;
  const char* file;
  const char* cpu;
  const char* windows;
  bool draws;
};

void PrintTo(const MachineRenderCase& c, std::ostream* os) { *os << c.name; }

class RenderOnMachines : public testing::TestWithParam<MachineRenderCase> {};

TEST_P(RenderOnMachines, DrawTheValueOrStopWhereTheMachineLacksAnInstruction) {
  const MachineRenderCase& c = GetParam();
  constexpr double kValue = 0.25;
  constexpr std::uint32_t kNeedleVariable = 7;
  auto host = bench::Host::load(testing_support::fixture_file(c.file), std::nullopt,
                                bench::Machine::named(c.cpu, c.windows));
  bench::GaugeState state;
  state.variables = {{kNeedleVariable, std::bit_cast<std::array<std::uint8_t, 8>>(kValue)}};
  bench::set_up(*host, state);
  if (!c.draws) {
    try {
      bench::render(*host, {});
      ADD_FAILURE() << "drawn";
    } catch (const bench::GuestFault& fault) {
      EXPECT_EQ(fault.kind(), bench::FaultKind::kUnsupportedInstruction) << fault.what();
    }
    return;
  }
  const Rendering rendering = bench::render(*host, {});
  ASSERT_EQ(rendering.elements.size(), 2u);
  EXPECT_EQ(rendering.elements[1].value, kValue);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RenderOnMachines,
    testing::Values(
        MachineRenderCase{"cpuid_x87_on_a_pentium", "fixture_flaw_cpuid_sse2.dll", "pentium", "95", true},
        MachineRenderCase{"cpuid_x87_on_a_pentium3", "fixture_flaw_cpuid_sse2.dll", "pentium3", "98se", true},
        MachineRenderCase{"cpuid_sse2_on_a_pentium4", "fixture_flaw_cpuid_sse2.dll", "pentium4", "98se", true},
        MachineRenderCase{"hidden_sse2_on_a_pentium", "fixture_flaw_hidden_sse2.dll", "pentium", "95", false},
        MachineRenderCase{"hidden_sse2_on_a_pentium4", "fixture_flaw_hidden_sse2.dll", "pentium4", "98se", false},
        MachineRenderCase{"hidden_sse2_on_an_athlon64", "fixture_flaw_hidden_sse2.dll", "athlon64", "xp", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
