// Rendering values and records that cannot be drawn as they are: NaN and infinite values, slider
// scales that are not numbers, positions and offsets at the ends of the 32-bit range, at every
// scale. Each is drawn at the place render.h names and reported, never undefined behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <numbers>

#include "cli_support.h"
#include "gauge_records.h"
#include "module_files.h"
#include "mutant_support.h"
#include "render.h"

namespace GAUGE_UNITY_ID {

using bench::Rendering;
using bench::RenderOptions;
using bench::Side;
using testing_support::load_dist;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

const std::string kThrottle = "TOVEL_throttle.single_prop.gau";

// Renders `file` after `patch` has changed the loaded module's records in guest memory.
using Patch = std::function<void(bench::Host&, const bench::GaugeRecords&)>;

Rendering render_patched(const std::string& file, const RenderOptions& options, const Patch& patch) {
  auto host = load_dist(file);
  if (patch) patch(*host, bench::read_gauge_records(*host, host->linkage()));
  bench::set_up(*host, {});
  return bench::render(*host, options);
}

struct ValueCase {
  const char* name;
  const char* file;
  std::size_t element;
  Side side;
  double value;
  int scale;
  const char* place;  // where render.h says such a value is drawn
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class UndrawableValue : public ::testing::TestWithParam<ValueCase> {};

// The element is drawn at its stated place, the picture is the one the stated value gives, and the
// element's problem says what could not be drawn and where it went instead.
TEST_P(UndrawableValue, IsDrawnAtItsStatedPlaceAndReported) {
  const ValueCase& c = GetParam();
  RenderOptions options;
  options.scale = c.scale;
  options.values = {{c.element, c.side, c.value}};
  const Rendering odd = render_patched(c.file, options, {});
  const bench::DrawnElement& drawn = odd.elements.at(c.element);
  EXPECT_TRUE(drawn.drawn) << drawn.note;
  EXPECT_NE(drawn.problem.find(c.place), std::string::npos) << drawn.problem;

  auto host = load_dist(c.file);
  const bench::ElementRecords element = bench::read_gauge_records(*host, host->linkage()).elements.at(c.element);
  RenderOptions stated = options;
  if (element.needle) {
    stated.values = {{c.element, c.side, element.dial_points.front().value}};
  } else {
    stated.values = {{c.element, c.side, 0.0}};  // a slider at its position, a frame image in frame 0
  }
  const Rendering expected = render_patched(c.file, stated, {});
  EXPECT_TRUE(expected.elements.at(c.element).problem.empty());
  EXPECT_EQ(drawn.left, expected.elements.at(c.element).left);
  EXPECT_EQ(drawn.top, expected.elements.at(c.element).top);
  EXPECT_EQ(drawn.bitmap, expected.elements.at(c.element).bitmap);
  EXPECT_EQ(drawn.angle, expected.elements.at(c.element).angle);
  EXPECT_TRUE(odd.picture.pixels == expected.picture.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UndrawableValue,
    ::testing::Values(
        // The command line that crashed: the throttle's x side has scale 1 and no callback.
        ValueCase{"throttle_x_nan_scale_2", kThrottle.c_str(), 1, Side::kX, kNaN, 2, "at its position on x"},
        ValueCase{"throttle_x_nan_scale_16", kThrottle.c_str(), 1, Side::kX, kNaN, 16, "at its position on x"},
        ValueCase{"throttle_y_nan", kThrottle.c_str(), 3, Side::kY, kNaN, 2, "at its position on y"},
        ValueCase{"throttle_y_infinity", kThrottle.c_str(), 2, Side::kY, kInf, 3, "at its position on y"},
        ValueCase{"throttle_x_minus_infinity", kThrottle.c_str(), 2, Side::kX, -kInf, 1, "at its position on x"},
        ValueCase{"fuel_needle_nan", "tovel_orvik_fuel.dll", 1, Side::kMain, kNaN, 2, "at the first dial point"},
        ValueCase{"egt_needle_nan_scale_16", "exhaust_temp.gau", 1, Side::kMain, -kNaN, 16, "at the first dial point"},
        ValueCase{"magneto_key_nan", "tovel_orvik_mag.dll", 1, Side::kMain, kNaN, 4, "in frame 0"},
        ValueCase{"magneto_key_infinity", "tovel_orvik_mag.dll", 1, Side::kMain, kInf, 2, "in frame 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A slider scale that is not a number moves nothing: the knob stays at its position, reported.
TEST(UndrawableScale, SliderScaleNotANumberLeavesTheKnobAtItsPosition) {
  for (const double scale : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(scale);
    RenderOptions options;
    options.scale = 2;
    options.values = {{1, Side::kY, 5000.0}};
    const Rendering rendering = render_patched(kThrottle, options, [&](bench::Host& host, const auto& records) {
      host.emulator().write(records.elements.at(1).address + offsetof(gauge::Slider, y_scale), scale);
    });
    const bench::DrawnElement& knob = rendering.elements.at(1);
    EXPECT_EQ(knob.top, 224);  // its position
    EXPECT_NE(knob.problem.find("at its position on y"), std::string::npos) << knob.problem;
  }
}

struct FieldCase {
  const char* name;
  const char* file;
  std::size_t element;
  std::size_t offset;  // of the i32 field in the element header
  std::int32_t value;
  int scale;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FarPosition : public ::testing::TestWithParam<FieldCase> {};

// An element moved to the ends of the 32-bit range lies off the picture: the picture is the one
// drawn without it, at every scale, and no arithmetic on the way overflows.
TEST_P(FarPosition, LeavesTheElementOffThePicture) {
  const FieldCase& c = GetParam();
  const Patch patch = [&](bench::Host& host, const bench::GaugeRecords& records) {
    host.emulator().write(static_cast<std::uint32_t>(records.elements.at(c.element).address + c.offset), c.value);
  };
  RenderOptions options;
  options.scale = c.scale;
  const Rendering far = render_patched(c.file, options, patch);
  options.hidden = {c.element};
  const Rendering without = render_patched(c.file, options, patch);
  EXPECT_TRUE(far.elements.at(c.element).drawn) << far.elements.at(c.element).note;
  EXPECT_TRUE(far.picture.pixels == without.picture.pixels);
}

constexpr std::size_t kX = offsetof(gauge::ElementHeader, x);
constexpr std::size_t kY = offsetof(gauge::ElementHeader, y);
constexpr std::size_t kOffsetX = offsetof(gauge::ElementHeader, offset_x);
constexpr std::size_t kOffsetY = offsetof(gauge::ElementHeader, offset_y);

INSTANTIATE_TEST_SUITE_P(
    Fields, FarPosition,
    ::testing::Values(FieldCase{"slider_x_max_scale_2", kThrottle.c_str(), 1, kX, kMax, 2},
                      FieldCase{"slider_x_min_scale_16", kThrottle.c_str(), 1, kX, kMin, 16},
                      FieldCase{"slider_y_max_scale_16", kThrottle.c_str(), 2, kY, kMax - 5, 16},
                      FieldCase{"slider_offset_x_min_scale_2", kThrottle.c_str(), 3, kOffsetX, kMin, 2},
                      FieldCase{"slider_offset_y_max_scale_7", kThrottle.c_str(), 3, kOffsetY, kMax, 7},
                      FieldCase{"needle_x_max_scale_16", "tovel_orvik_fuel.dll", 1, kX, kMax, 16},
                      FieldCase{"needle_y_min_scale_2", "tovel_orvik_fuel.dll", 1, kY, kMin, 2},
                      FieldCase{"needle_pivot_x_min_scale_16", "exhaust_temp.gau", 1, kOffsetX, kMin, 16},
                      FieldCase{"needle_pivot_y_max_scale_5", "exhaust_temp.gau", 1, kOffsetY, kMax, 5},
                      FieldCase{"frame_x_max_scale_16", "tovel_orvik_mag.dll", 1, kX, kMax, 16},
                      FieldCase{"frame_offset_y_min_scale_3", "tovel_orvik_mag.dll", 1, kOffsetY, kMin, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Dial values whose differences overflow, or that are not numbers, still give a finite direction.
TEST(NeedleAngleHostileTable, IsAlwaysFinite) {
  constexpr double kBig = std::numeric_limits<double>::max();
  const std::vector<std::vector<gauge::DialPoint>> tables{
      {{10, 0, -kBig, 0.0}, {0, 10, kBig, 0.0}},
      {{10, 0, -kInf, 0.0}, {0, 10, 0.0, 0.0}, {-10, 0, kInf, 0.0}},
      {{10, 0, 0.0, 0.0}, {0, 10, kNaN, 0.0}, {-10, 0, 3.0, 0.0}},
      {{kMax, kMin, kNaN, 0.0}, {kMin, kMax, kNaN, 0.0}},
  };
  for (std::size_t t = 0; t < tables.size(); ++t) {
    for (const double value : {-kBig, -1.0, 0.0, 0.5, 2.0, kBig, kInf, -kInf, kNaN}) {
      SCOPED_TRACE("table " + std::to_string(t) + ", value " + std::to_string(value));
      const std::optional<double> angle = bench::needle_angle(tables[t], kMax, kMin, value);
      ASSERT_TRUE(angle.has_value());
      EXPECT_TRUE(std::isfinite(*angle));
    }
  }
  // Halfway between -max and +max is 0: a quarter turn from the first point towards the second.
  const std::optional<double> middle = bench::needle_angle(tables[0], 0, 0, 0.0);
  EXPECT_NEAR(*middle, std::numbers::pi / 4, 1e-9);
}

TEST(RenderLimits, RefusesScalesAndPicturesBeyondItsLimits) {
  RenderOptions options;
  options.scale = bench::kMaxScale + 1;
  EXPECT_THROW(render_patched(kThrottle, options, {}), std::invalid_argument);
  options.scale = 0;
  EXPECT_THROW(render_patched(kThrottle, options, {}), std::invalid_argument);
  // 146 x 328 at scale 64 is some 196 million pixels.
  options.scale = bench::kMaxScale;
  EXPECT_THROW(render_patched(kThrottle, options, {}), bench::HostError);
}

// The throttle module with its first lever at x = 2^31 - 1 and a y scale that is not a number, its
// second lever's offset at -2^31: validate warns about it at most, and preview and render draw it
// at every scale without crashing.
TEST(HostileModuleFile, IsPreviewedAndRenderedAtEveryScale) {
  testing_support::ModuleBytes bytes = testing_support::read_bytes(testing_support::dist_file(kThrottle));
  {
    auto host = load_dist(kThrottle);
    const bench::GaugeRecords records = bench::read_gauge_records(*host, host->linkage());
    auto offset = [&](std::size_t element, std::size_t field) {
      const std::uint32_t rva = records.elements.at(element).address - host->base() + static_cast<std::uint32_t>(field);
      return host->image().file_offset(rva, 8, "element");
    };
    testing_support::put<std::int32_t>(bytes, offset(1, offsetof(gauge::ElementHeader, x)), kMax);
    testing_support::put<double>(bytes, offset(1, offsetof(gauge::Slider, y_scale)), kNaN);
    testing_support::put<std::int32_t>(bytes, offset(2, offsetof(gauge::ElementHeader, offset_y)), kMin);
  }
  const std::filesystem::path file = testing_support::write_mutant(bytes, kThrottle);
  const std::filesystem::path folder = file.parent_path();
  const testing_support::ProgramRun preview =
      testing_support::run_gaugebench({"preview", folder.string(), "-o", (folder / "out").string(), "--scale", "8"});
  EXPECT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_NE(preview.out.find("previewed 1 of 1 module(s)"), std::string::npos) << preview.out;
  for (const char* scale : {"1", "2", "16"}) {
    const testing_support::ProgramRun render = testing_support::run_gaugebench(
        {"render", file.string(), "--scale", scale, "--value", "2.y=nan", "-o", (folder / "x.png").string()});
    EXPECT_EQ(render.exit_code, 0) << render.err;
    EXPECT_NE(render.out.find("element 1 (slider)"), std::string::npos) << render.out;
    EXPECT_NE(render.out.find("drawn at its position on y"), std::string::npos) << render.out;
  }
}

}  // namespace
