// Artwork of the throttle quadrant: the slotted plate (bitmap 4096) and the three lever knobs
// that slide over it, the left one (8192), the middle one (12288) and the right one (16384).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "canvas.h"
#include "check.h"
#include "gauge.h"
#include "indexed.h"
#include "throttle/throttle_layout.h"

namespace artgen {
namespace {

// ---- What the module's records bind to (gauges/throttle/throttle_layout.h) -----------------

namespace layout = ::layout::throttle;

constexpr const char* kPlateFile = art_file(THROTTLE_PLATE_FILE);
constexpr const char* kLeftKnobFile = art_file(THROTTLE_LEFT_KNOB_FILE);
constexpr const char* kMiddleKnobFile = art_file(THROTTLE_MIDDLE_KNOB_FILE);
constexpr const char* kRightKnobFile = art_file(THROTTLE_RIGHT_KNOB_FILE);

constexpr int kPlateWidth = layout::kPlate.width;
constexpr int kPlateHeight = layout::kPlate.height;

// The open slots, in which the levers run: every pixel of each is the slot colour, and the plate
// around them is not.
constexpr PixelRect kLeftSlot{44, 55, 48, 264};
constexpr PixelRect kRightSlot{72, 85, 82, 237};
constexpr Rgb kSlotBlack{8, 8, 8};

static_assert(layout::kLeftKnob.size.width == layout::kLeftKnob.size.height, "the left knob is a ball");
static_assert(layout::kMiddleKnob.size.width == layout::kMiddleKnob.size.height, "the middle knob is a ball");
constexpr int kLeftKnobSize = layout::kLeftKnob.size.width;
constexpr int kMiddleKnobSize = layout::kMiddleKnob.size.width;
constexpr int kRightKnobWidth = layout::kRightKnob.size.width;
constexpr int kRightKnobHeight = layout::kRightKnob.size.height;

// The left lever's stem shows beside its ball in these columns, over the left slot.
constexpr int kLeftStemFirstColumn = 38;
constexpr int kLeftStemLastColumn = 41;
// The right lever's stem reaches from the bitmap's left edge under its ball, over the right slot.
constexpr PixelRect kRightStem{1, 9, 11, 13};
constexpr int kRightBallFirstColumn = 11;

// Each knob's top-left corner on the plate at lever value 0, and how far up it travels by 16383.
struct Placement {
  int x;
  int y;
  int travel;
};
constexpr Placement placement(const layout::Knob& knob) { return {knob.at_rest.x, knob.at_rest.y, knob.travel}; }
constexpr Placement kLeftPlacement = placement(layout::kLeftKnob);
constexpr Placement kMiddlePlacement = placement(layout::kMiddleKnob);
constexpr Placement kRightPlacement = placement(layout::kRightKnob);

// ---- Look of the plate --------------------------------------------------------------------

// The raised plate: flat ends, long sides bowing out to their widest at the middle row.
constexpr double kBodyTop = 28.0;
constexpr double kBodyBottom = kPlateHeight - kBodyTop;
constexpr double kBodyMiddleLeft = 12.0;
constexpr double kBodyMiddleRight = 116.0;
constexpr double kBodyEndLeft = 20.0;  // where the sides meet the rounded corners
constexpr double kBodyEndRight = 108.0;
constexpr double kBodyFlatLeft = 30.0;  // where the ends meet them
constexpr double kBodyFlatRight = 98.0;
constexpr double kBodyCornerDrop = 10.0;

// The mounting tabs behind the plate's ends, each holding three screws in a row.
constexpr double kTabLeft = 34.0;
constexpr double kTabRight = 94.0;
constexpr double kTopTabTop = 4.0;
constexpr double kBottomTabBottom = 322.0;
constexpr double kTabReach = 16.0;  // how far the tabs run on under the plate
constexpr double kTabCornerRadius = 6.0;
constexpr double kTopScrewRow = 16.0;
constexpr double kBottomScrewRow = 311.0;
constexpr std::array kScrewColumns{44.0, 64.0, 84.0};
constexpr double kScrewRadius = 5.0;
// Screws sit as they were last turned, not lined up.
constexpr std::array kTopScrewAngles{25.0, -40.0, 70.0};
constexpr std::array kBottomScrewAngles{-10.0, 50.0, 15.0};

constexpr Metal kPlateMetal{{214, 216, 219}, {174, 176, 181}, {120, 122, 128}};
constexpr Metal kTabMetal{{168, 170, 174}, {132, 134, 139}, {90, 92, 97}};
constexpr Metal kScrewMetal{{222, 222, 224}, {160, 161, 165}, {86, 87, 92}};
constexpr Rgb kBevelLight{244, 245, 247};
constexpr Rgb kBevelDark{70, 72, 78};
constexpr double kBevelWidth = 3.0;
constexpr double kPlateShadowDepth = 4.0;
constexpr double kPlateShadowStrength = 0.55;

// Brushing: faint light and dark streaks along the plate's length.
constexpr std::uint32_t kGrainSeed = 0x7A11E5u;
constexpr int kGrainStreaks = 1400;
constexpr double kGrainMaxAlpha = 0.08;
constexpr double kGrainMinLength = 20.0;
constexpr double kGrainMaxLength = 160.0;

// The slots' walls: the near wall in shadow, the far wall catching the light.
constexpr double kSlotRimWidth = 2.0;
constexpr double kSlotRimRadius = 3.0;
constexpr Rgb kSlotWallShade{52, 53, 58};
constexpr Rgb kSlotWallLit{226, 228, 232};

// ---- Look of the knobs --------------------------------------------------------------------

// A lacquered ball lit from the upper left: `light` under the lamp, `body` over most of it,
// `shade` towards the lower right and a faint `reflection` of the plate on its lower rim.
struct Ball {
  Rgb light;
  Rgb body;
  Rgb shade;
  Rgb reflection;
};
constexpr Ball kDarkGreyBall{{172, 174, 178}, {82, 84, 88}, {26, 27, 30}, {96, 98, 104}};
constexpr Ball kSlateBlueBall{{198, 212, 236}, {86, 108, 146}, {26, 34, 54}, {104, 120, 150}};
constexpr Ball kRedBall{{255, 168, 150}, {198, 34, 28}, {78, 8, 8}, {170, 70, 64}};
constexpr Metal kStemMetal{{226, 228, 232}, {164, 166, 171}, {84, 86, 92}};
constexpr double kGlintAlpha = 0.85;
constexpr double kReflectionAlpha = 0.5;

constexpr int kBlackEntry = 0;

// ---- Brushing ------------------------------------------------------------------------------

// A small fixed-sequence generator, so that the brushing comes out the same on every run.
class Grain {
 public:
  explicit Grain(std::uint32_t seed) : state_(seed) {}
  // The next number in [0, 1).
  double next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return (state_ & 0xFFFFFFu) / static_cast<double>(0x1000000u);
  }
  double between(double low, double high) { return low + (high - low) * next(); }

 private:
  std::uint32_t state_;
};

// ---- Plate ---------------------------------------------------------------------------------

// The two long sides are cubic curves whose farthest point is the middle row.
double bow_control(double end, double middle) { return end + (middle - end) * 4.0 / 3.0; }

void trace_body(cairo_t* cr) {
  const double side_top = kBodyTop + kBodyCornerDrop;
  const double side_bottom = kBodyBottom - kBodyCornerDrop;
  const double third = (side_bottom - side_top) / 3.0;
  const double right_bow = bow_control(kBodyEndRight, kBodyMiddleRight);
  const double left_bow = bow_control(kBodyEndLeft, kBodyMiddleLeft);
  cairo_new_sub_path(cr);
  cairo_move_to(cr, kBodyFlatLeft, kBodyTop);
  cairo_line_to(cr, kBodyFlatRight, kBodyTop);
  cairo_curve_to(cr, kBodyEndRight - 3.0, kBodyTop, kBodyEndRight - 1.0, kBodyTop + 3.0, kBodyEndRight, side_top);
  cairo_curve_to(cr, right_bow, side_top + third, right_bow, side_bottom - third, kBodyEndRight, side_bottom);
  cairo_curve_to(cr, kBodyEndRight - 1.0, kBodyBottom - 3.0, kBodyEndRight - 3.0, kBodyBottom, kBodyFlatRight,
                 kBodyBottom);
  cairo_line_to(cr, kBodyFlatLeft, kBodyBottom);
  cairo_curve_to(cr, kBodyEndLeft + 3.0, kBodyBottom, kBodyEndLeft + 1.0, kBodyBottom - 3.0, kBodyEndLeft, side_bottom);
  cairo_curve_to(cr, left_bow, side_bottom - third, left_bow, side_top + third, kBodyEndLeft, side_top);
  cairo_curve_to(cr, kBodyEndLeft + 1.0, kBodyTop + 3.0, kBodyEndLeft + 3.0, kBodyTop, kBodyFlatLeft, kBodyTop);
  cairo_close_path(cr);
}

void trace_top_tab(cairo_t* cr) {
  rounded_rect_path(cr, kTabLeft, kTopTabTop, kTabRight, kBodyTop + kTabReach, kTabCornerRadius);
}

void trace_bottom_tab(cairo_t* cr) {
  rounded_rect_path(cr, kTabLeft, kBodyBottom - kTabReach, kTabRight, kBottomTabBottom, kTabCornerRadius);
}

void trace_plate_outline(cairo_t* cr) {
  trace_top_tab(cr);
  trace_bottom_tab(cr);
  trace_body(cr);
}

void draw_tab(cairo_t* cr, void (*trace)(cairo_t*), double screw_row, const std::array<double, 3>& screw_angles) {
  trace(cr);
  fill_metal(cr, kTabMetal, {kTabLeft, screw_row - 12.0}, {kTabRight, screw_row + 12.0});
  for (std::size_t i = 0; i < kScrewColumns.size(); ++i) {
    draw_screw(cr, {kScrewColumns[i], screw_row}, kScrewRadius, ScrewDrive::slotted, screw_angles[i], kScrewMetal);
  }
}

// The raised plate darkens the tabs just beyond its ends.
void shade_tabs_at_the_body(cairo_t* cr) {
  SavedState saved(cr);
  trace_top_tab(cr);
  trace_bottom_tab(cr);
  cairo_clip(cr);
  shade_linear(cr, {0.0, kBodyTop}, {0.0, kBodyTop - kPlateShadowDepth}, kPlateShadowStrength);
  shade_linear(cr, {0.0, kBodyBottom}, {0.0, kBodyBottom + kPlateShadowDepth}, kPlateShadowStrength);
}

void draw_brushing(cairo_t* cr) {
  Grain grain(kGrainSeed);
  cairo_set_line_width(cr, 1.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < kGrainStreaks; ++i) {
    const double x = static_cast<int>(grain.between(kBodyMiddleLeft, kBodyMiddleRight)) + 0.5;
    const double length = grain.between(kGrainMinLength, kGrainMaxLength);
    const double top = grain.between(kBodyTop - length, kBodyBottom);
    const bool light = grain.next() < 0.5;
    const double alpha = grain.between(0.2, 1.0) * kGrainMaxAlpha;
    cairo_move_to(cr, x, top);
    cairo_line_to(cr, x, top + length);
    set_source(cr, light ? Rgb{255, 255, 255} : kPureBlack, alpha);
    cairo_stroke(cr);
  }
}

// The plate's edge: lit along its upper and left sides, in shadow along the others.
void draw_bevel(cairo_t* cr) {
  SavedState saved(cr);
  trace_body(cr);
  cairo_clip(cr);
  trace_body(cr);
  cairo_pattern_t* edge = cairo_pattern_create_linear(kBodyMiddleLeft, kBodyTop, kBodyMiddleRight, kBodyBottom);
  cairo_pattern_add_color_stop_rgba(edge, 0.0, kBevelLight.r / 255.0, kBevelLight.g / 255.0, kBevelLight.b / 255.0,
                                    0.9);
  cairo_pattern_add_color_stop_rgba(edge, 0.45, kBevelLight.r / 255.0, kBevelLight.g / 255.0, kBevelLight.b / 255.0,
                                    0.25);
  cairo_pattern_add_color_stop_rgba(edge, 0.55, kBevelDark.r / 255.0, kBevelDark.g / 255.0, kBevelDark.b / 255.0, 0.3);
  cairo_pattern_add_color_stop_rgba(edge, 1.0, kBevelDark.r / 255.0, kBevelDark.g / 255.0, kBevelDark.b / 255.0, 0.9);
  cairo_set_source(cr, edge);
  cairo_set_line_width(cr, 2.0 * kBevelWidth);
  cairo_stroke(cr);
  cairo_pattern_destroy(edge);
}

// A slot cut through the plate: its walls, then the opening, exactly the slot's pixels.
void draw_slot(cairo_t* cr, const PixelRect& slot) {
  const double left = slot.left - kSlotRimWidth;
  const double top = slot.top - kSlotRimWidth;
  const double right = slot.right + 1.0 + kSlotRimWidth;
  const double bottom = slot.bottom + 1.0 + kSlotRimWidth;
  rounded_rect_path(cr, left, top, right, bottom, kSlotRimRadius);
  fill_metal(cr, Metal{kSlotWallShade, kSlotWallShade, kSlotWallLit}, {left, top}, {right, top + (right - left)});
  // Along the slot's length the lit far wall is the right one, the shaded near wall the left.
  cairo_rectangle(cr, left, top + kSlotRimWidth, kSlotRimWidth, bottom - top - 2.0 * kSlotRimWidth);
  set_source(cr, kSlotWallShade);
  cairo_fill(cr);
  cairo_rectangle(cr, right - kSlotRimWidth, top + kSlotRimWidth, kSlotRimWidth, bottom - top - 2.0 * kSlotRimWidth);
  set_source(cr, kSlotWallLit);
  cairo_fill(cr);
  cairo_rectangle(cr, slot.left, slot.top, slot.width(), slot.height());
  set_source(cr, kSlotBlack);
  cairo_fill(cr);
}

void draw_body(cairo_t* cr) {
  {
    SavedState saved(cr);
    trace_body(cr);
    cairo_clip(cr);
    trace_body(cr);
    fill_metal(cr, kPlateMetal, {kBodyMiddleLeft + 20.0, kBodyTop}, {kBodyMiddleRight + 10.0, kBodyBottom - 40.0});
    draw_brushing(cr);
  }
  draw_bevel(cr);
  draw_slot(cr, kLeftSlot);
  draw_slot(cr, kRightSlot);
}

Canvas draw_plate() {
  Canvas canvas(kPlateWidth, kPlateHeight);
  cairo_t* cr = canvas.cr();
  draw_tab(cr, trace_top_tab, kTopScrewRow, kTopScrewAngles);
  draw_tab(cr, trace_bottom_tab, kBottomScrewRow, kBottomScrewAngles);
  shade_tabs_at_the_body(cr);
  draw_body(cr);
  return canvas;
}

// ---- Knobs ---------------------------------------------------------------------------------

struct Stop {
  double offset;
  Rgb colour;
  double alpha;
};

// Paints the clip area with a radial gradient from the circle (from, from_radius) out to the
// circle (to, to_radius).
void paint_radial(cairo_t* cr, Point from, double from_radius, Point to, double to_radius,
                  std::initializer_list<Stop> stops) {
  cairo_pattern_t* pattern = cairo_pattern_create_radial(from.x, from.y, from_radius, to.x, to.y, to_radius);
  for (const Stop& stop : stops) {
    cairo_pattern_add_color_stop_rgba(pattern, stop.offset, stop.colour.r / 255.0, stop.colour.g / 255.0,
                                      stop.colour.b / 255.0, stop.alpha);
  }
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  cairo_pattern_destroy(pattern);
}

// A ball lit from the upper left, with a glint where the lamp shows in its lacquer.
void draw_ball(cairo_t* cr, Point centre, double radius, const Ball& ball) {
  SavedState saved(cr);
  circle_path(cr, centre, radius);
  cairo_clip(cr);
  const Point lit{centre.x - 0.38 * radius, centre.y - 0.42 * radius};
  paint_radial(cr, lit, 0.0, centre, radius,
               {{0.0, ball.light, 1.0}, {0.35, ball.body, 1.0}, {0.8, ball.shade, 1.0}, {1.0, ball.shade, 1.0}});
  // The plate below throws a little light back onto the lower right of the ball.
  const Point back{centre.x + 0.5 * radius, centre.y + 0.6 * radius};
  paint_radial(cr, back, 0.0, back, 0.65 * radius,
               {{0.0, ball.reflection, kReflectionAlpha}, {1.0, ball.reflection, 0.0}});
  paint_radial(cr, lit, 0.0, lit, 0.3 * radius,
               {{0.0, Rgb{255, 255, 255}, kGlintAlpha}, {1.0, Rgb{255, 255, 255}, 0.0}});
}

// A round metal rod, lengthwise along x or y, lit from the upper left.
void draw_rod(cairo_t* cr, double left, double top, double right, double bottom, bool upright) {
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  if (upright) {
    fill_metal(cr, kStemMetal, {left, 0.0}, {right, 0.0});
  } else {
    fill_metal(cr, kStemMetal, {0.0, top}, {0.0, bottom});
  }
}

Point left_ball_centre() { return {kLeftKnobSize / 2.0, kLeftKnobSize / 2.0}; }
double left_ball_radius() { return kLeftKnobSize / 2.0; }
Point middle_ball_centre() { return {kMiddleKnobSize / 2.0, kMiddleKnobSize / 2.0}; }
double middle_ball_radius() { return kMiddleKnobSize / 2.0; }
double right_ball_radius() { return kRightKnobHeight / 2.0; }
Point right_ball_centre() { return {kRightBallFirstColumn + right_ball_radius(), kRightKnobHeight / 2.0}; }

void trace_left_knob(cairo_t* cr) {
  cairo_rectangle(cr, kLeftStemFirstColumn, 0.0, kLeftStemLastColumn + 1 - kLeftStemFirstColumn, kLeftKnobSize);
  circle_path(cr, left_ball_centre(), left_ball_radius());
}

void trace_middle_knob(cairo_t* cr) { circle_path(cr, middle_ball_centre(), middle_ball_radius()); }

void trace_right_knob(cairo_t* cr) {
  cairo_rectangle(cr, kRightStem.left, kRightStem.top, kRightStem.width(), kRightStem.height());
  circle_path(cr, right_ball_centre(), right_ball_radius());
}

Canvas draw_left_knob() {
  Canvas canvas(kLeftKnobSize, kLeftKnobSize);
  cairo_t* cr = canvas.cr();
  draw_rod(cr, kLeftStemFirstColumn, 0.0, kLeftStemLastColumn + 1.0, kLeftKnobSize, true);
  draw_ball(cr, left_ball_centre(), left_ball_radius(), kDarkGreyBall);
  return canvas;
}

Canvas draw_middle_knob() {
  Canvas canvas(kMiddleKnobSize, kMiddleKnobSize);
  draw_ball(canvas.cr(), middle_ball_centre(), middle_ball_radius(), kSlateBlueBall);
  return canvas;
}

Canvas draw_right_knob() {
  Canvas canvas(kRightKnobWidth, kRightKnobHeight);
  cairo_t* cr = canvas.cr();
  draw_rod(cr, kRightStem.left, kRightStem.top, kRightStem.right + 1.0, kRightStem.bottom + 1.0, false);
  draw_ball(cr, right_ball_centre(), right_ball_radius(), kRedBall);
  return canvas;
}

// ---- The gauge's artwork -------------------------------------------------------------------

IndexedBitmap quantise_picture(const Canvas& canvas, const PathTracer& outline, std::vector<FixedColour> fixed) {
  const Coverage picture(canvas.width(), canvas.height(), outline);
  return quantise(
      canvas, [&](int x, int y) { return !picture.touches(x, y); }, PaletteLayout{kBlackEntry, std::move(fixed)});
}

ArtSet draw_throttle_art() {
  return {
      {kPlateFile, quantise_picture(draw_plate(), trace_plate_outline, {{kSlotBlack, {}}})},
      {kLeftKnobFile, quantise_picture(draw_left_knob(), trace_left_knob, {})},
      {kMiddleKnobFile, quantise_picture(draw_middle_knob(), trace_middle_knob, {})},
      {kRightKnobFile, quantise_picture(draw_right_knob(), trace_right_knob, {})},
  };
}

// Each picture: its size, black in entry 0 only, and pure black nowhere inside its outline.
bool check_picture(ArtChecker& checker, const char* file, int width, int height, const PathTracer& outline) {
  if (!checker.expect_size(file, width, height)) return false;
  checker.expect_black_entry(file, kBlackEntry);
  const Coverage picture(width, height, outline);
  checker.expect_black_confined(file, [&](int x, int y) { return !picture.touches(x, y); });
  return true;
}

void check_slot(ArtChecker& checker, const PixelRect& slot, const std::string& name) {
  const IndexedBitmap& plate = checker.bitmap(kPlateFile);
  int open = 0;
  int rim = 0;
  for (int y = slot.top - 1; y <= slot.bottom + 1; ++y) {
    for (int x = slot.left - 1; x <= slot.right + 1; ++x) {
      const bool slot_colour = plate.colour_at(x, y) == kSlotBlack;
      if (slot.contains(x, y)) {
        open += slot_colour ? 0 : 1;
      } else {
        rim += slot_colour ? 1 : 0;
      }
    }
  }
  checker.expect(open == 0, kPlateFile, std::to_string(open) + " pixels of the " + name + " slot are not its colour");
  checker.expect(rim == 0, kPlateFile, std::to_string(rim) + " pixels around the " + name + " slot are in its colour");
}

// Where a knob stands at the ends of its travel, its anchor row must lie inside its slot's rows.
void check_travel(ArtChecker& checker, const char* file, const Placement& placement, int anchor_row,
                  const PixelRect& slot) {
  for (int top : {placement.y, placement.y - placement.travel}) {
    const int row = top + anchor_row;
    checker.expect(row >= slot.top && row <= slot.bottom, file,
                   "stands with its stem at plate row " + std::to_string(row) + ", outside its slot's rows");
  }
}

void check_throttle_art(const ArtSet& art) {
  ArtChecker checker(art);
  if (check_picture(checker, kPlateFile, kPlateWidth, kPlateHeight, trace_plate_outline)) {
    check_slot(checker, kLeftSlot, "left");
    check_slot(checker, kRightSlot, "right");
  }
  if (check_picture(checker, kLeftKnobFile, kLeftKnobSize, kLeftKnobSize, trace_left_knob)) {
    for (int x = kLeftStemFirstColumn; x <= kLeftStemLastColumn; ++x) {
      checker.expect_not_black(kLeftKnobFile, x, 0);
      checker.expect_not_black(kLeftKnobFile, x, kLeftKnobSize - 1);
    }
    checker.expect_colour(kLeftKnobFile, 0, 0, kPureBlack);
  }
  if (check_picture(checker, kMiddleKnobFile, kMiddleKnobSize, kMiddleKnobSize, trace_middle_knob)) {
    checker.expect_colour(kMiddleKnobFile, 0, 0, kPureBlack);
  }
  if (check_picture(checker, kRightKnobFile, kRightKnobWidth, kRightKnobHeight, trace_right_knob)) {
    for (int y = kRightStem.top; y <= kRightStem.bottom; ++y) {
      checker.expect_not_black(kRightKnobFile, kRightStem.left, y);
      checker.expect_colour(kRightKnobFile, 0, y, kPureBlack);
    }
  }
  const int left_stem_middle = kLeftPlacement.x + (kLeftStemFirstColumn + kLeftStemLastColumn) / 2;
  checker.expect(kLeftSlot.contains(left_stem_middle, kLeftSlot.top), kLeftKnobFile,
                 "its stem must run over the left slot");
  checker.expect(kRightPlacement.x + kRightStem.left <= kRightSlot.right, kRightKnobFile,
                 "its stem must run over the right slot");
  check_travel(checker, kLeftKnobFile, kLeftPlacement, kLeftKnobSize / 2, kLeftSlot);
  check_travel(checker, kMiddleKnobFile, kMiddlePlacement, kMiddleKnobSize / 2, kRightSlot);
  check_travel(checker, kRightKnobFile, kRightPlacement, (kRightStem.top + kRightStem.bottom) / 2, kRightSlot);
  checker.finish();
}

}  // namespace

// Found by artgen without a list: every gauge's art/draw.cpp registers its artwork.
const Registration kRegistration{Gauge{"throttle", &draw_throttle_art, &check_throttle_art}};

}  // namespace artgen
