// The artwork of a round needle gauge from its layout: the dial (case, screws, bezel, face, scale,
// lettering, hub) and the needle, in the look the panel's other gauges share, and its checks.
#include "needle_dial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "canvas.h"
#include "check.h"
#include "indexed.h"

namespace artgen {
namespace {

// ---- Look: the EGT gauge's materials ----------------------------------------------------------

constexpr Rgb kFaceBlack{9, 9, 9};
constexpr Rgb kFaceLit{14, 14, 14};
constexpr Rgb kScaleCream{225, 214, 193};
constexpr Rgb kBladeCream{215, 196, 167};
constexpr Rgb kCaseEdge{62, 62, 66};
constexpr Metal kCaseLacquer{{46, 46, 48}, {26, 26, 28}, {13, 13, 14}};
constexpr Metal kScrewMetal{{150, 148, 142}, {92, 90, 86}, {40, 39, 37}};
constexpr Metal kBezelMetal{{92, 92, 96}, {42, 42, 45}, {16, 16, 18}};
constexpr Metal kHubMetal{{70, 70, 74}, {32, 32, 34}, {14, 14, 15}};
constexpr std::array kScrewCrossAngles{20.0, -10.0, 35.0, 5.0};

// ---- Proportions, in pixels -------------------------------------------------------------------

constexpr double kCaseInset = 1.0;
constexpr double kCaseCornerRadius = 14.0;
constexpr double kCaseEdgeWidth = 1.2;
constexpr double kScrewInset = 16.5;
constexpr double kScrewRadius = 7.0;
constexpr double kFaceBeyondMarks = 12.0;   // the face's edge beyond the marks' outer ends
constexpr double kBezelWidth = 7.0;
constexpr double kArcWidth = 2.0;
constexpr double kMajorLength = 15.0;
constexpr double kMajorWidth = 3.4;
constexpr double kMinorLength = 8.0;
constexpr double kMinorWidth = 1.6;
constexpr double kNumeralInset = 30.0;      // from the marks' outer ends to the numerals' centres
constexpr Font kNumeralFont{17.0, true};
constexpr Font kUnitFont{22.0, true};
constexpr Font kLegendFont{14.0, false};
constexpr double kUnitBelowPivot = 0.36;    // of the marks' radius
constexpr double kLegendBelowPivot = 0.56;
constexpr double kHubRadius = 9.0;
constexpr double kHubCapRadius = 3.0;
constexpr double kNeedleTailHalfWidth = 2.0;
constexpr double kNeedleShoulder = 8.0;     // from the needle's pivot to its widest place
constexpr double kNeedleShoulderHalfWidth = 3.5;
constexpr double kNeedleTipHalfWidth = 0.55;
constexpr int kBlackEntry = 0;

// Every distance and angle on the dial is measured about the centre of the pivot pixel, not its
// corner.
Polar polar_of(const NeedleDial& g) { return Polar{pixel_centre(g.pivot.x, g.pivot.y)}; }

// The scale through the dial points. Each angle is taken the shorter way round from the one before,
// as the bench turns the needle between neighbouring points.
Scale scale_of(const NeedleDial& g) {
  // Example of the unwrapping below: if the previous stop lies at 170 degrees and this one comes
  // back as -170, the difference of -340 gets 360 added, giving 190, so the scale keeps turning
  // the same way across the seam.
  const Polar polar = polar_of(g);
  std::vector<ScaleStop> stops;
  for (const ::layout::DialMark& mark : g.marks) {
    ScaleStop stop = Scale::stop_through(polar, mark.value, pixel_centre(mark.x, mark.y));
    // The first stop keeps the angle stop_through returned; each later one is moved by whole turns
    // only.
    if (!stops.empty()) {
      while (stop.angle_deg - stops.back().angle_deg > 180.0) stop.angle_deg -= 360.0;
      while (stop.angle_deg - stops.back().angle_deg < -180.0) stop.angle_deg += 360.0;
    }
    stops.push_back(stop);
  }
  return Scale(polar, std::move(stops));
}

// Averages the dial points' distances from the pivot; it divides by the count, so it needs at
// least one mark, which require_layout ensures before draw_needle_dial draws anything.
double marks_radius(const NeedleDial& g) {
  double sum = 0.0;
  for (const ::layout::DialMark& mark : g.marks) sum += polar_of(g).radius_of(pixel_centre(mark.x, mark.y));
  return sum / static_cast<double>(g.marks.size());
}

// std::remainder leaves the distance to the nearest multiple, signed and at most half a step, and
// the tolerance of a billionth of the step absorbs the drift that repeated addition in draw_scale
// builds up.
bool is_multiple(double value, double step) { return std::abs(std::remainder(value, step)) < step * 1e-9; }

// %g drops trailing zeros, so 30.0 is lettered "30" and 2.5 stays "2.5".
std::string numeral(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Only traces the path, so the same outline serves both for filling the case and for the Coverage
// masks that say where black may stand.
void trace_case(const NeedleDial& g, cairo_t* cr) {
  rounded_rect_path(cr, kCaseInset, kCaseInset, g.dial.width - kCaseInset, g.dial.height - kCaseInset,
                    kCaseCornerRadius);
}

// The whole outline is filled with the edge colour first, then an outline inset by the edge width
// gets the lacquer, leaving a ring kCaseEdgeWidth wide; its corner radius shrinks by the same
// amount so the two corners stay concentric.
void draw_case(const NeedleDial& g, cairo_t* cr) {
  trace_case(g, cr);
  set_source(cr, kCaseEdge);
  cairo_fill(cr);
  const double near = kCaseInset + kCaseEdgeWidth;
  rounded_rect_path(cr, near, near, g.dial.width - near, g.dial.height - near, kCaseCornerRadius - kCaseEdgeWidth);
  const Point middle{g.dial.width / 2.0, g.dial.height / 2.0};
  fill_metal_lit_upper_left(cr, kCaseLacquer, middle, g.dial.width / 2.0);
  const double right = g.dial.width - kScrewInset;
  const double bottom = g.dial.height - kScrewInset;
  // The corners run top-left, top-right, bottom-left, bottom-right, and each takes the cross angle
  // at its own index in kScrewCrossAngles.
  const std::array corners{Point{kScrewInset, kScrewInset}, Point{right, kScrewInset}, Point{kScrewInset, bottom},
                           Point{right, bottom}};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    draw_screw(cr, corners[i], kScrewRadius, ScrewDrive::cross, kScrewCrossAngles[i], kScrewMetal);
  }
}

void draw_scale(const NeedleDial& g, cairo_t* cr) {
  const Scale scale = scale_of(g);
  scale.draw_arc(cr, kArcWidth, kScaleCream);
  const double low = g.marks.front().value;
  const double high = g.marks.back().value;
  // With major_step 1000 and minor_marks 5 the step is 200. A first dial point of 150 starts the
  // loop at ceil(0.75) times 200, which is 200, so marks fall only on multiples of the step.
  const double minor_step = g.major_step / g.minor_marks;
  // The small allowance on the bound lets the last point's value still be reached after the
  // accumulated rounding of value += minor_step.
  for (double value = std::ceil(low / minor_step) * minor_step; value <= high + minor_step * 1e-9; value += minor_step) {
    const bool major = is_multiple(value, g.major_step);
    scale.draw_mark(cr, value, major ? kMajorLength : kMinorLength, major ? kMajorWidth : kMinorWidth, kScaleCream);
    if (major) {
      // Numerals sit kNumeralInset pixels inward from the radius the scale has at that value, on
      // the mark's own angle.
      const Point at = scale.polar().at(scale.angle_at(value), scale.radius_at(value) - kNumeralInset);
      draw_text_centred(cr, numeral(value / g.numeral_divisor), kNumeralFont, at, kScaleCream);
    }
  }
  // Every dial point has its mark, numbered or not: the needle's records point at it.
  for (const ::layout::DialMark& mark : g.marks) scale.draw_mark(cr, mark.value, kMajorLength, kMajorWidth, kScaleCream);
}

Canvas draw_dial(const NeedleDial& g) {
  Canvas canvas(g.dial.width, g.dial.height);
  cairo_t* cr = canvas.cr();
  draw_case(g, cr);
  const Point centre = pixel_centre(g.pivot.x, g.pivot.y);
  // The face's radius follows from the marks: marks 100 px out give a face of 112 px and a bezel
  // out to 119 px.
  const double face = marks_radius(g) + kFaceBeyondMarks;
  draw_bezel(cr, centre, face + kBezelWidth, face, kBezelMetal);
  {
    // The clip confines the face's paint to its circle, leaving the bezel ring untouched; the clip
    // ends with this scope, so the scale, lettering and hub after it are not clipped.
    SavedState saved(cr);
    circle_path(cr, centre, face);
    cairo_clip(cr);
    set_source(cr, kFaceBlack);
    cairo_paint(cr);
    // A lighter disc at seven tenths of the face radius, blended at 0.6 opacity over the black.
    circle_path(cr, centre, face * 0.7);
    set_source(cr, kFaceLit, 0.6);
    cairo_fill(cr);
    shade_inside_circle(cr, centre, face, 7.0, 0.6);
  }
  draw_scale(g, cr);
  const double r = marks_radius(g);
  // The unit sits 0.36 of the marks' radius below the pivot, 36 px for marks 100 px out; the
  // legend goes at 0.56, below it.
  if (!g.unit.empty()) draw_text_centred(cr, g.unit, kUnitFont, {centre.x, centre.y + kUnitBelowPivot * r}, kScaleCream);
  if (!g.legend.empty()) {
    draw_text_centred(cr, g.legend, kLegendFont, {centre.x, centre.y + kLegendBelowPivot * r}, kScaleCream);
  }
  // The hub is drawn last so it covers the pivot pixel, which check_needle_dial expects not to be
  // black. Its cap is lit from the opposite corner to the hub.
  shade_outside_circle(cr, centre, kHubRadius, 2.5, 0.8);
  circle_path(cr, centre, kHubRadius);
  fill_metal_lit_upper_left(cr, kHubMetal, centre, kHubRadius);
  circle_path(cr, centre, kHubCapRadius);
  fill_metal_lit_lower_right(cr, kHubMetal, centre, kHubCapRadius);
  return canvas;
}

// The blade: narrow at its tail, widest a little beyond the pivot, tapering to a blunt point on the
// tip pixel.
void trace_needle(const NeedleDial& g, cairo_t* cr) {
  // Adding 0.5 puts the axis through the middle of the pivot row's pixels. The tip edge at
  // needle_tip_x + 1 is the right edge of the tip column, so that column is covered. The tail
  // starts at the bitmap's left edge.
  const double axis = g.needle_pivot.y + 0.5;
  const double shoulder = g.needle_pivot.x + 0.5 + kNeedleShoulder;
  const double tip = g.needle_tip_x + 1.0;
  cairo_move_to(cr, 0.0, axis - kNeedleTailHalfWidth);
  cairo_line_to(cr, shoulder, axis - kNeedleShoulderHalfWidth);
  cairo_line_to(cr, tip, axis - kNeedleTipHalfWidth);
  cairo_line_to(cr, tip, axis + kNeedleTipHalfWidth);
  cairo_line_to(cr, shoulder, axis + kNeedleShoulderHalfWidth);
  cairo_line_to(cr, 0.0, axis + kNeedleTailHalfWidth);
  cairo_close_path(cr);
}

void require_layout(const NeedleDial& g) {
  // The pivot row must be the middle row, so the height is odd: a height of 9 needs needle_pivot.y
  // of 4.
  if (g.marks.size() < 2 || g.major_step <= 0.0 || g.minor_marks < 1 || g.numeral_divisor <= 0.0 ||
      g.needle_pivot.y * 2 + 1 != g.needle.height || g.needle_tip_x >= g.needle.width) {
    throw std::invalid_argument("a needle dial needs two or more dial points, positive steps, and a needle bitmap "
                                "whose pivot row is its middle row and whose tip lies inside it");
  }
}

}  // namespace

ArtSet draw_needle_dial(const NeedleDial& g) {
  require_layout(g);
  require_font_family();
  // The predicates handed to quantise and the checker come from the same traced paths as the
  // drawing, so the drawing and its check agree on where black may stand.
  const Coverage case_outline(g.dial.width, g.dial.height, [&](cairo_t* cr) { trace_case(g, cr); });
  IndexedBitmap dial = quantise(
      draw_dial(g), [&](int x, int y) { return !case_outline.touches(x, y); },
      PaletteLayout{kBlackEntry, {{kFaceBlack, {}}, {kScaleCream, {}}}});
  Canvas needle_canvas(g.needle.width, g.needle.height);
  trace_needle(g, needle_canvas.cr());
  set_source(needle_canvas.cr(), kBladeCream);
  cairo_fill(needle_canvas.cr());
  // The blade's coverage is taken from the same path that was just filled.
  const Coverage blade(g.needle.width, g.needle.height, [&](cairo_t* cr) { trace_needle(g, cr); });
  IndexedBitmap needle = quantise(
      needle_canvas, [&](int x, int y) { return !blade.touches(x, y); }, PaletteLayout{kBlackEntry, {{kBladeCream, {}}}});
  // Each bitmap is keyed by its file name within the art folder.
  return {{g.dial_file, std::move(dial)}, {g.needle_file, std::move(needle)}};
}

void check_needle_dial(const NeedleDial& g, const ArtSet& art) {
  ArtChecker checker(art);
  // A bitmap's pixel checks run only when its size matched, since they read pixels at the layout's
  // coordinates.
  if (checker.expect_size(g.dial_file, g.dial.width, g.dial.height)) {
    checker.expect_black_entry(g.dial_file, kBlackEntry);
    const Coverage case_outline(g.dial.width, g.dial.height, [&](cairo_t* cr) { trace_case(g, cr); });
    checker.expect_black_confined(g.dial_file, [&](int x, int y) { return !case_outline.touches(x, y); });
    const IndexedBitmap& dial = checker.bitmap(g.dial_file);
    for (const ::layout::DialMark& mark : g.marks) {
      const Rgb c = dial.colour_at(mark.x, mark.y);
      // Each component must be at least 160: the scale cream clears that and the face black does
      // not, so a dial point that misses its mark fails.
      checker.expect(c.r >= 160 && c.g >= 160 && c.b >= 160, g.dial_file,
                     "the mark of " + numeral(mark.value) + " must end on its dial point (" + std::to_string(mark.x) +
                         ", " + std::to_string(mark.y) + ")");
    }
    checker.expect_not_black(g.dial_file, g.pivot.x, g.pivot.y);
  }
  if (checker.expect_size(g.needle_file, g.needle.width, g.needle.height)) {
    checker.expect_black_entry(g.needle_file, kBlackEntry);
    checker.expect_not_black(g.needle_file, g.needle_tip_x, g.needle_pivot.y);
    checker.expect_not_black(g.needle_file, g.needle_pivot.x, g.needle_pivot.y);
    const Coverage blade(g.needle.width, g.needle.height, [&](cairo_t* cr) { trace_needle(g, cr); });
    checker.expect_black_confined(g.needle_file, [&](int x, int y) { return !blade.touches(x, y); });
  }
  // Failures are gathered by the checks above and reported together here.
  checker.finish();
}

}  // namespace artgen
