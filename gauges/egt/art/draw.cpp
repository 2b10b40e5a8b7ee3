// Artwork of the exhaust-gas temperature gauge: the dial (bitmap 4096) and the needle (8192),
// of which only the outer blade is drawn.
#include "canvas.h"
#include "check.h"
#include "egt/egt_layout.h"
#include "gauge.h"
#include "indexed.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace artgen {
namespace {

// ---- What the module's records bind to (gauges/egt/egt_layout.h) ---------------------------

namespace layout = ::layout::egt;

constexpr const char* kDialFile = art_file(EGT_DIAL_FILE);
constexpr const char* kNeedleFile = art_file(EGT_NEEDLE_FILE);

constexpr int kDialWidth = layout::kDial.width;
constexpr int kDialHeight = layout::kDial.height;
constexpr int kNeedleWidth = layout::kNeedle.width;
constexpr int kNeedleHeight = layout::kNeedle.height;

// The needle turns about this dial pixel; in the needle bitmap the pivot is on the diagonal and
// its row is the axis, which ends in the blade's tip.
constexpr int kPivotX = layout::kPivot.x;
constexpr int kPivotY = layout::kPivot.y;
static_assert(layout::kNeedlePivot.x == layout::kNeedlePivot.y);
constexpr int kNeedlePivot = layout::kNeedlePivot.y;
constexpr int kNeedleTipX = layout::kNeedleTipX;
// Only the outer blade shows: it fills at most these columns and rows of the needle bitmap.
constexpr PixelRect kBladeBox{79, 1, kNeedleTipX, 9};

// The outer end of each of these major marks lies on the pixel of its dial point; the scale is
// set out in degrees Celsius through them (the module's 0, 8500 and 17000).
struct DialPoint {
  int x;
  int y;
  double celsius;
};
constexpr DialPoint dial_point(int index) {
  const ::layout::DialMark& mark = layout::kDialMarks[index];
  return {mark.x, mark.y, mark.value / layout::kValuePerDegree};
}
constexpr std::array kDialPoints{dial_point(0), dial_point(1), dial_point(2)};
static_assert(kDialPoints.size() == layout::kDialMarkCount);

constexpr double kMajorStep = 40.0;
constexpr double kMediumStep = 20.0;
constexpr double kMinorStep = 10.0;
constexpr double kFaintStep = 5.0;
constexpr double kScaleEnd = kDialPoints.back().celsius;
// The scale is laid out at every degree; between the points the angle about the pivot goes
// linearly with the temperature, as the needle's does between two dial points.
constexpr double kLayoutStep = 1.0;

// ---- Look ----------------------------------------------------------------------------------

constexpr Rgb kFaceBlack{9, 9, 9};
constexpr Rgb kFaceLit{12, 12, 12};
constexpr double kFaceLitRadius = 85.0;
constexpr Rgb kScaleCream{225, 214, 193};
constexpr Rgb kFaintMarking{58, 55, 49};
constexpr Rgb kBladeCream{215, 196, 167};

constexpr Metal kCaseLacquer{{46, 46, 48}, {26, 26, 28}, {13, 13, 14}};
constexpr Rgb kCaseEdge{62, 62, 66};
constexpr Metal kScrewMetal{{150, 148, 142}, {92, 90, 86}, {40, 39, 37}};
constexpr Metal kBezelMetal{{92, 92, 96}, {42, 42, 45}, {16, 16, 18}};
constexpr Metal kHubMetal{{70, 70, 74}, {32, 32, 34}, {14, 14, 15}};
constexpr Metal kButtonCollar{{104, 104, 108}, {44, 44, 47}, {16, 16, 18}};
constexpr Rgb kButtonTop{34, 34, 36};
constexpr Rgb kButtonBottom{10, 10, 11};
constexpr Rgb kHighlight{255, 255, 250};

constexpr double kCaseInset = 1.0;
constexpr double kCaseCornerRadius = 14.0;
constexpr double kCaseEdgeWidth = 1.2;
constexpr double kScrewInset = 16.5;
constexpr double kScrewRadius = 7.0;
// Screws sit as they were last turned, not lined up.
constexpr std::array kScrewCrossAngles{20.0, -10.0, 35.0, 5.0};

constexpr Point kFaceMiddle{150.0, 151.5};
constexpr double kFaceRadius = 122.0;
constexpr double kBezelRadius = 129.0;
constexpr double kFaceRimShadowDepth = 7.0;
constexpr double kFaceRimShadowStrength = 0.6;

constexpr double kArcWidth = 2.0;
constexpr double kMajorLength = 15.0;
constexpr double kMajorWidth = 3.4;
constexpr double kMediumLength = 11.0;
constexpr double kMediumWidth = 2.2;
constexpr double kMinorLength = 7.5;
constexpr double kMinorWidth = 1.6;
constexpr Font kNumeralFont{17.0, true};

// The visible blade reaches from 74 to 132 pixels from the pivot, short of the marks. The
// numerals over the top stand just under their marks, clear of the blade's tip; the end numerals
// stand beyond the ends of the scale, where the needle never goes. `inset` runs from the mark's
// outer end to the numeral's centre, `turn_deg` turns it off the mark's line.
struct Numeral {
  double celsius;
  double turn_deg;
  double inset;
};
constexpr std::array kNumerals{
    Numeral{0.0, -6.0, 18.0},  Numeral{40.0, 0.0, 25.0},  Numeral{80.0, 0.0, 25.0},
    Numeral{120.0, 0.0, 25.0}, Numeral{160.0, 9.5, 32.0},
};

// Fine, dim ticks a little inside the numerals.
constexpr double kFaintInset = 52.0;
constexpr double kFaintLength = 3.0;
constexpr double kFaintWidth = 1.0;

// The lettering stands below the blade's sweep, between it and the hub.
constexpr Font kUnitFont{36.0, true};
constexpr Font kLegendFont{14.0, false};
constexpr Point kUnitCentre{150.0, 172.0};
constexpr Point kPressCentre{150.0, 198.0};
constexpr Point kInletCentre{150.0, 214.0};

constexpr double kHubRadius = 8.0;
constexpr double kHubCapRadius = 3.0;

constexpr Point kButtonCentre{268.0, 48.0};
constexpr double kButtonRadius = 27.5;
constexpr double kButtonCapRadius = 21.5;
constexpr double kButtonShadowDepth = 4.0;
constexpr double kButtonShadowStrength = 0.7;
constexpr Point kHighlightOffset{-7.5, -8.5};
constexpr double kHighlightRadius = 8.0;
constexpr double kHighlightAlpha = 0.55;

// The blade: full height at its back end, parallel to its shoulder, then tapering to a blunt
// point on the tip pixel.
constexpr double kBladeShoulderX = 100.0;
constexpr double kBladeTipHalfWidth = 0.55;
// A pixel well inside the blade, where it shows its colour unblended.
constexpr int kBladeSampleX = 90;
constexpr int kBladeSampleY = 3;

constexpr int kBlackEntry = 0;

// Paints the clip area with a radial ramp from `inner` at `centre` to `outer` at `radius`,
// `outer` beyond.
void paint_radial(cairo_t* cr, Point centre, double radius, Rgb inner, double inner_alpha, Rgb outer,
                  double outer_alpha) {
  const std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)> ramp(
      cairo_pattern_create_radial(centre.x, centre.y, 0.0, centre.x, centre.y, radius), &cairo_pattern_destroy);
  cairo_pattern_add_color_stop_rgba(ramp.get(), 0.0, inner.r / 255.0, inner.g / 255.0, inner.b / 255.0, inner_alpha);
  cairo_pattern_add_color_stop_rgba(ramp.get(), 1.0, outer.r / 255.0, outer.g / 255.0, outer.b / 255.0, outer_alpha);
  cairo_set_source(cr, ramp.get());
  cairo_paint(cr);
}

// ---- Scale ---------------------------------------------------------------------------------

Polar pivot_polar() { return Polar{pixel_centre(kPivotX, kPivotY)}; }

// The circle through the outer ends of the three marks at the dial points: every mark ends on it.
struct Circle {
  Point centre;
  double radius;
};

Circle scale_circle() {
  const Point a = pixel_centre(kDialPoints[0].x, kDialPoints[0].y);
  const Point b = pixel_centre(kDialPoints[1].x, kDialPoints[1].y);
  const Point c = pixel_centre(kDialPoints[2].x, kDialPoints[2].y);
  const double d = 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
  const double aa = a.x * a.x + a.y * a.y;
  const double bb = b.x * b.x + b.y * b.y;
  const double cc = c.x * c.x + c.y * c.y;
  const Point centre{(aa * (b.y - c.y) + bb * (c.y - a.y) + cc * (a.y - b.y)) / d,
                     (aa * (c.x - b.x) + bb * (a.x - c.x) + cc * (b.x - a.x)) / d};
  return {centre, std::hypot(a.x - centre.x, a.y - centre.y)};
}

// How far from the pivot a ray at `angle_deg` meets the circle; the pivot lies inside it.
double reach(const Polar& polar, const Circle& circle, double angle_deg) {
  const Point unit = polar.at(angle_deg, 1.0);
  const double dx = unit.x - polar.pivot.x;
  const double dy = unit.y - polar.pivot.y;
  const double ox = polar.pivot.x - circle.centre.x;
  const double oy = polar.pivot.y - circle.centre.y;
  const double b = dx * ox + dy * oy;
  const double c = ox * ox + oy * oy - circle.radius * circle.radius;
  return -b + std::sqrt(b * b - c);
}

Scale egt_scale() {
  const Polar polar = pivot_polar();
  std::vector<ScaleStop> points;
  for (const DialPoint& p : kDialPoints) {
    points.push_back(Scale::stop_through(polar, p.celsius, pixel_centre(p.x, p.y)));
  }
  const Scale through_points(polar, points);
  const Circle circle = scale_circle();
  std::vector<ScaleStop> stops;
  for (double celsius = 0.0; celsius <= kScaleEnd; celsius += kLayoutStep) {
    const double angle = through_points.angle_at(celsius);
    stops.push_back({celsius, angle, reach(polar, circle, angle)});
  }
  return Scale(polar, std::move(stops));
}

bool is_multiple(double value, double step) { return std::abs(std::remainder(value, step)) < 1e-9; }

void draw_scale(cairo_t* cr) {
  const Scale scale = egt_scale();
  scale.draw_arc(cr, kArcWidth, kScaleCream);
  for (double celsius = 0.0; celsius <= kScaleEnd; celsius += kMinorStep) {
    if (is_multiple(celsius, kMajorStep)) {
      scale.draw_mark(cr, celsius, kMajorLength, kMajorWidth, kScaleCream);
    } else if (is_multiple(celsius, kMediumStep)) {
      scale.draw_mark(cr, celsius, kMediumLength, kMediumWidth, kScaleCream);
    } else {
      scale.draw_mark(cr, celsius, kMinorLength, kMinorWidth, kScaleCream);
    }
  }
  for (const Numeral& n : kNumerals) {
    const Point at = scale.polar().at(scale.angle_at(n.celsius) + n.turn_deg, scale.radius_at(n.celsius) - n.inset);
    draw_text_centred(cr, std::to_string(static_cast<int>(n.celsius)), kNumeralFont, at, kScaleCream);
  }
}

// Dim ticks at every five degrees a little inside the numerals, and a dot at every ten.
void draw_faint_markings(cairo_t* cr) {
  const Scale scale = egt_scale();
  for (double celsius = 0.0; celsius <= kScaleEnd; celsius += kFaintStep) {
    const double angle = scale.angle_at(celsius);
    const double radius = scale.radius_at(celsius) - kFaintInset;
    const Point outer = scale.polar().at(angle, radius);
    if (is_multiple(celsius, kMinorStep)) {
      circle_path(cr, outer, kFaintWidth);
      set_source(cr, kFaintMarking);
      cairo_fill(cr);
      continue;
    }
    const Point inner = scale.polar().at(angle, radius - kFaintLength);
    cairo_move_to(cr, outer.x, outer.y);
    cairo_line_to(cr, inner.x, inner.y);
    set_source(cr, kFaintMarking);
    cairo_set_line_width(cr, kFaintWidth);
    cairo_stroke(cr);
  }
}

// ---- Dial ----------------------------------------------------------------------------------

void trace_case(cairo_t* cr) {
  rounded_rect_path(cr, kCaseInset, kCaseInset, kDialWidth - kCaseInset, kDialHeight - kCaseInset, kCaseCornerRadius);
}

void draw_case(cairo_t* cr) {
  trace_case(cr);
  set_source(cr, kCaseEdge);
  cairo_fill(cr);
  const double near = kCaseInset + kCaseEdgeWidth;
  rounded_rect_path(cr, near, near, kDialWidth - near, kDialHeight - near, kCaseCornerRadius - kCaseEdgeWidth);
  fill_metal_lit_upper_left(cr, kCaseLacquer, kFaceMiddle, kDialWidth / 2.0);

  const double left = kScrewInset;
  const double right = kDialWidth - kScrewInset;
  const double top = kScrewInset;
  const double bottom = kDialHeight - kScrewInset;
  const std::array corners{Point{left, top}, Point{right, top}, Point{left, bottom}, Point{right, bottom}};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    draw_screw(cr, corners[i], kScrewRadius, ScrewDrive::cross, kScrewCrossAngles[i], kScrewMetal);
  }
}

void draw_face(cairo_t* cr) {
  SavedState saved(cr);
  circle_path(cr, kFaceMiddle, kFaceRadius);
  cairo_clip(cr);
  // Near-black, a shade lighter towards the middle as an enamelled face catches the light.
  paint_radial(cr, kFaceMiddle, kFaceLitRadius, kFaceLit, 1.0, kFaceBlack, 1.0);
  draw_faint_markings(cr);
  shade_inside_circle(cr, kFaceMiddle, kFaceRadius, kFaceRimShadowDepth, kFaceRimShadowStrength);
}

void draw_lettering(cairo_t* cr) {
  draw_text_centred(cr, "°C", kUnitFont, kUnitCentre, kScaleCream);
  draw_text_centred(cr, "drücken:", kLegendFont, kPressCentre, kScaleCream);
  draw_text_centred(cr, "Eintr.-Temp.", kLegendFont, kInletCentre, kScaleCream);
}

// The boss the needle turns on; the needle's own shaft is not drawn.
void draw_hub(cairo_t* cr) {
  const Point centre = pixel_centre(kPivotX, kPivotY);
  shade_outside_circle(cr, centre, kHubRadius, 2.5, 0.8);
  circle_path(cr, centre, kHubRadius);
  fill_metal_lit_upper_left(cr, kHubMetal, centre, kHubRadius);
  circle_path(cr, centre, kHubCapRadius);
  fill_metal_lit_lower_right(cr, kHubMetal, centre, kHubCapRadius);
}

void draw_button(cairo_t* cr) {
  shade_outside_circle(cr, kButtonCentre, kButtonRadius, kButtonShadowDepth, kButtonShadowStrength);
  circle_path(cr, kButtonCentre, kButtonRadius);
  fill_metal_lit_upper_left(cr, kButtonCollar, kButtonCentre, kButtonRadius);
  shade_outside_circle(cr, kButtonCentre, kButtonCapRadius, 2.0, 0.6);

  circle_path(cr, kButtonCentre, kButtonCapRadius);
  fill_metal(cr, Metal{kButtonTop, kButtonBottom, kButtonBottom},
             {kButtonCentre.x - kButtonCapRadius, kButtonCentre.y - kButtonCapRadius},
             {kButtonCentre.x + kButtonCapRadius, kButtonCentre.y + kButtonCapRadius});

  // The light falls from the upper left onto the domed cap.
  const Point spot{kButtonCentre.x + kHighlightOffset.x, kButtonCentre.y + kHighlightOffset.y};
  SavedState saved(cr);
  circle_path(cr, kButtonCentre, kButtonCapRadius);
  cairo_clip(cr);
  paint_radial(cr, spot, kHighlightRadius, kHighlight, kHighlightAlpha, kHighlight, 0.0);
}

Canvas draw_dial() {
  Canvas canvas(kDialWidth, kDialHeight);
  cairo_t* cr = canvas.cr();
  draw_case(cr);
  draw_bezel(cr, kFaceMiddle, kBezelRadius, kFaceRadius, kBezelMetal);
  draw_face(cr);
  draw_scale(cr);
  draw_lettering(cr);
  draw_hub(cr);
  draw_button(cr);
  return canvas;
}

// ---- Needle --------------------------------------------------------------------------------

void trace_blade(cairo_t* cr) {
  const double axis = kNeedlePivot + 0.5;
  const double back = kBladeBox.left;
  const double top = kBladeBox.top;
  const double bottom = kBladeBox.bottom + 1.0;
  const double tip = kNeedleTipX + 1.0;  // the tip pixel's far edge
  cairo_move_to(cr, back, top);
  cairo_line_to(cr, kBladeShoulderX, top);
  cairo_line_to(cr, tip, axis - kBladeTipHalfWidth);
  cairo_line_to(cr, tip, axis + kBladeTipHalfWidth);
  cairo_line_to(cr, kBladeShoulderX, bottom);
  cairo_line_to(cr, back, bottom);
  cairo_close_path(cr);
}

Canvas draw_needle() {
  Canvas canvas(kNeedleWidth, kNeedleHeight);
  cairo_t* cr = canvas.cr();
  trace_blade(cr);
  set_source(cr, kBladeCream);
  cairo_fill(cr);
  return canvas;
}

// ---- The gauge's artwork -------------------------------------------------------------------

ArtSet draw_egt_art() {
  require_font_family();
  const Coverage case_outline(kDialWidth, kDialHeight, trace_case);
  IndexedBitmap dial = quantise(
      draw_dial(), [&](int x, int y) { return !case_outline.touches(x, y); },
      PaletteLayout{kBlackEntry, {{kFaceBlack, {}}, {kScaleCream, {}}}});

  const Coverage blade(kNeedleWidth, kNeedleHeight, trace_blade);
  IndexedBitmap needle = quantise(
      draw_needle(), [&](int x, int y) { return !blade.touches(x, y); },
      PaletteLayout{kBlackEntry, {{kBladeCream, {}}}});

  return {{kDialFile, std::move(dial)}, {kNeedleFile, std::move(needle)}};
}

bool is_light(Rgb c) {
  constexpr int kLightChannel = 160;
  return c.r >= kLightChannel && c.g >= kLightChannel && c.b >= kLightChannel;
}

void check_dial(ArtChecker& checker) {
  checker.expect_size(kDialFile, kDialWidth, kDialHeight);
  checker.expect_black_entry(kDialFile, kBlackEntry);
  const Coverage case_outline(kDialWidth, kDialHeight, trace_case);
  checker.expect_black_confined(kDialFile, [&](int x, int y) { return !case_outline.touches(x, y); });
  const IndexedBitmap& dial = checker.bitmap(kDialFile);
  for (const DialPoint& p : kDialPoints) {
    checker.expect(is_light(dial.colour_at(p.x, p.y)), kDialFile,
                   "the mark of " + std::to_string(static_cast<int>(p.celsius)) + " must end on its dial point");
  }
  checker.expect_colour(kDialFile, 0, 0, kPureBlack);
  checker.expect_not_black(kDialFile, kPivotX, kPivotY);
}

void check_needle(ArtChecker& checker) {
  checker.expect_size(kNeedleFile, kNeedleWidth, kNeedleHeight);
  checker.expect_black_entry(kNeedleFile, kBlackEntry);
  checker.expect_not_black(kNeedleFile, kNeedleTipX, kNeedlePivot);
  checker.expect_colour(kNeedleFile, kBladeSampleX, kBladeSampleY, kBladeCream);
  checker.expect_every_pixel(
      kNeedleFile, [](int x, int y, Rgb colour) { return kBladeBox.contains(x, y) || colour == kPureBlack; },
      "pure black outside the blade, the shaft and the pivot included");
}

void check_dial_and_needle_palettes(ArtChecker& checker) {
  checker.expect(checker.bitmap(kDialFile).palette != checker.bitmap(kNeedleFile).palette, kNeedleFile,
                 "must have a colour table of its own");
}

void check_egt_art(const ArtSet& art) {
  ArtChecker checker(art);
  check_dial(checker);
  check_needle(checker);
  check_dial_and_needle_palettes(checker);
  checker.finish();
}

}  // namespace

// Found by artgen without a list: every gauge's art/draw.cpp registers its artwork.
const Registration kRegistration{Gauge{"egt", &draw_egt_art, &check_egt_art}};

}  // namespace artgen
