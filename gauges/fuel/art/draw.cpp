// Artwork of the fuel quantity gauge: the dial (bitmap 200), the needle (300) and the label plate
// (400) that is drawn over the needle's hub.
#include <array>
#include <memory>
#include <string>

#include "canvas.h"
#include "check.h"
#include "fuel/fuel_layout.h"
#include "gauge.h"
#include "indexed.h"

namespace artgen {
namespace {

// ---- What the module's records bind to (gauges/fuel/fuel_layout.h) -------------------------

namespace layout = ::layout::fuel;

constexpr const char* kDialFile = art_file(FUEL_DIAL_FILE);
constexpr const char* kNeedleFile = art_file(FUEL_NEEDLE_FILE);
constexpr const char* kPlateFile = art_file(FUEL_LABEL_PLATE_FILE);

static_assert(layout::kDial.width == layout::kDial.height, "the dial is square");
constexpr int kDialSize = layout::kDial.width;
constexpr int kNeedleWidth = layout::kNeedle.width;
constexpr int kNeedleHeight = layout::kNeedle.height;

// The label plate element covers this part of the dial and must repeat it exactly.
constexpr PixelRect kPlateArea = pixel_rect(layout::kLabelPlate);
// The black upper face ends just above this row; the plate's grey edge fills it to the last row.
constexpr int kPlateEdgeFirstRow = layout::kLabelPlate.y;
constexpr int kPlateEdgeLastRow = kPlateEdgeFirstRow + 3;

// The needle turns about this dial pixel; in the needle bitmap its pivot is the hub's centre
// and its tip the last pixel of the axis row.
constexpr int kPivotX = layout::kPivot.x;
constexpr int kPivotY = layout::kPivot.y;
static_assert(layout::kNeedlePivot.x == layout::kNeedlePivot.y, "the hub is centred on the diagonal");
constexpr int kHubPixel = layout::kNeedlePivot.x;
constexpr int kNeedleAxisRow = layout::kNeedlePivot.y;
constexpr int kNeedleTipX = layout::kNeedleTipX;
static_assert(kNeedleTipX == kNeedleWidth - 1, "the tip is the axis row's last pixel");
constexpr double kHubRadius = 6.5;

// Inside the case, pure black may also stand in the hole of the numeral 0; this artwork keeps
// the hole in face colour, so the allowance is only honoured, not used.
constexpr PixelRect kZeroHole{49, 89, 53, 101};

// The outer end of each major mark lies on the pixel of its dial point. Its numeral stands
// inside the scale at `numeral_radius` from the pivot, turned off the mark's line by
// `numeral_turn_deg` where the needle at rest or the next numeral would cover it.
struct MajorMark {
  int x;
  int y;
  double value;
  const char* numeral;
  double numeral_turn_deg;
  double numeral_radius;
};
constexpr MajorMark major_mark(int index, const char* numeral, double numeral_turn_deg, double numeral_radius) {
  const ::layout::DialMark& point = layout::kDialMarks[index];
  return {point.x, point.y, point.value, numeral, numeral_turn_deg, numeral_radius};
}
constexpr std::array kMajorMarks{
    major_mark(0, "0", -5.0, 78.0),
    major_mark(1, "1", 0.0, 73.0),
    major_mark(2, "2", 0.0, 73.0),
    major_mark(3, "2.3", 14.0, 70.0),
};
static_assert(kMajorMarks.size() == layout::kDialMarkCount);
// Minor divisions between neighbouring major marks: quarters up to 2, tenths beyond.
constexpr std::array kDivisions{4, 4, 3};

// ---- Look ----------------------------------------------------------------------------------

constexpr Rgb kFaceBlack{24, 16, 24};
constexpr Rgb kPlateBlue{33, 41, 57};
constexpr Rgb kScaleWhite{244, 244, 238};
constexpr Rgb kLetteringWhite{226, 228, 226};
constexpr Rgb kNeedleWhite{248, 248, 242};
constexpr Rgb kNeedleShadow{104, 106, 112};
constexpr Rgb kCaseRim{62, 64, 68};
// The plate's edge, top row first: a lit bevel falling off into the plate.
constexpr std::array kPlateEdgeRows{Rgb{206, 208, 210}, Rgb{168, 170, 174}, Rgb{132, 134, 138}, Rgb{88, 90, 96}};
static_assert(kPlateEdgeRows.size() == kPlateEdgeLastRow - kPlateEdgeFirstRow + 1);

constexpr Metal kCaseMetal{{190, 193, 197}, {142, 145, 150}, {86, 89, 94}};
constexpr Metal kBezelMetal{{232, 234, 236}, {164, 167, 172}, {70, 73, 78}};
constexpr Metal kScrewMetal{{214, 216, 218}, {150, 152, 156}, {84, 86, 90}};
constexpr Metal kHubMetal{{206, 208, 212}, {146, 149, 154}, {82, 85, 90}};

constexpr double kCaseInset = 1.0;
constexpr double kCaseCornerRadius = 18.0;
constexpr double kCaseRimWidth = 1.5;
constexpr double kScrewInset = 17.5;
constexpr double kScrewRadius = 7.5;
// Screws sit as they were last turned, not lined up.
constexpr std::array kScrewSlotAngles{35.0, -15.0, 80.0, 10.0};

constexpr Point kFaceCentre{104.5, 104.5};
constexpr double kFaceRadius = 81.0;
constexpr double kBezelRadius = 97.0;
constexpr double kFaceRimShadowDepth = 6.0;
constexpr double kFaceRimShadowStrength = 0.55;
constexpr double kPlateShadowDepth = 3.0;
constexpr double kPlateShadowStrength = 0.4;

constexpr double kArcWidth = 1.6;
constexpr double kMajorLength = 13.0;
constexpr double kMajorWidth = 2.6;
constexpr double kMinorLength = 7.0;
constexpr double kMinorWidth = 1.4;
constexpr Font kNumeralFont{16.0, true};
constexpr Font kUnitFont{13.0, true};
constexpr Font kNameFont{13.0, false};
constexpr Point kUnitCentre{104.5, 137.0};
constexpr Point kNameCentre{104.5, 158.0};

// The needle's blade: its half-width at the hub, where its point begins, and at the tip.
constexpr double kBladeRootHalfWidth = 2.5;
constexpr double kBladeShoulderX = 86.0;
constexpr double kBladeShoulderHalfWidth = 1.6;
constexpr double kBladeTipHalfWidth = 0.6;
constexpr double kNeedleShadowDrop = 1.5;
constexpr double kHubCapRadius = 2.0;

// The one pure-black entry of both colour tables.
constexpr int kBlackEntry = 0;

// ---- Dial ----------------------------------------------------------------------------------

void trace_case(cairo_t* cr) {
  const double far = kDialSize - kCaseInset;
  rounded_rect_path(cr, kCaseInset, kCaseInset, far, far, kCaseCornerRadius);
}

// Pure black may stand outside the case outline and in the hole of the numeral 0.
BlackAllowed dial_black_allowed() {
  auto case_outline = std::make_shared<const Coverage>(kDialSize, kDialSize, trace_case);
  return [case_outline](int x, int y) { return !case_outline->touches(x, y) || kZeroHole.contains(x, y); };
}

void draw_case(cairo_t* cr) {
  trace_case(cr);
  set_source(cr, kCaseRim);
  cairo_fill(cr);
  const double near = kCaseInset + kCaseRimWidth;
  const double far = kDialSize - near;
  rounded_rect_path(cr, near, near, far, far, kCaseCornerRadius - kCaseRimWidth);
  fill_metal_lit_upper_left(cr, kCaseMetal, kFaceCentre, kDialSize / 2.0);

  const double low = kScrewInset;
  const double high = kDialSize - kScrewInset;
  const std::array corners{Point{low, low}, Point{high, low}, Point{low, high}, Point{high, high}};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    draw_screw(cr, corners[i], kScrewRadius, ScrewDrive::slotted, kScrewSlotAngles[i], kScrewMetal);
  }
}

// The lower plate: the lit edge rows, then the blue-grey plate, in shadow just under the edge.
void draw_plate(cairo_t* cr) {
  for (std::size_t i = 0; i < kPlateEdgeRows.size(); ++i) {
    const int row = kPlateEdgeFirstRow + static_cast<int>(i);
    fill_rows(cr, row, row, kPlateEdgeRows[i]);
  }
  fill_rows(cr, kPlateEdgeLastRow + 1, kDialSize - 1, kPlateBlue);

  const double top = kPlateEdgeLastRow + 1;
  shade_linear(cr, {0.0, top}, {0.0, top + kPlateShadowDepth}, kPlateShadowStrength);

  draw_text_centred(cr, "X 100", kUnitFont, kUnitCentre, kLetteringWhite);
  draw_text_centred(cr, "Liter", kNameFont, kNameCentre, kLetteringWhite);
}

void draw_face(cairo_t* cr) {
  SavedState saved(cr);
  circle_path(cr, kFaceCentre, kFaceRadius);
  cairo_clip(cr);
  set_source(cr, kFaceBlack);
  cairo_paint(cr);
  draw_plate(cr);
  shade_inside_circle(cr, kFaceCentre, kFaceRadius, kFaceRimShadowDepth, kFaceRimShadowStrength);
}

Scale fuel_scale() {
  const Polar polar{pixel_centre(kPivotX, kPivotY)};
  std::vector<ScaleStop> stops;
  for (const MajorMark& mark : kMajorMarks) {
    stops.push_back(Scale::stop_through(polar, mark.value, pixel_centre(mark.x, mark.y)));
  }
  return Scale(polar, std::move(stops));
}

void draw_scale(cairo_t* cr) {
  const Scale scale = fuel_scale();
  scale.draw_arc(cr, kArcWidth, kScaleWhite);
  for (std::size_t i = 0; i + 1 < kMajorMarks.size(); ++i) {
    const double from = kMajorMarks[i].value;
    const double step = (kMajorMarks[i + 1].value - from) / kDivisions[i];
    for (int d = 1; d < kDivisions[i]; ++d) {
      scale.draw_mark(cr, from + d * step, kMinorLength, kMinorWidth, kScaleWhite);
    }
  }
  for (const MajorMark& mark : kMajorMarks) {
    scale.draw_mark(cr, mark.value, kMajorLength, kMajorWidth, kScaleWhite);
    const Point at = scale.polar().at(scale.angle_at(mark.value) + mark.numeral_turn_deg, mark.numeral_radius);
    draw_text_centred(cr, mark.numeral, kNumeralFont, at, kScaleWhite);
  }
}

Canvas draw_dial() {
  Canvas canvas(kDialSize, kDialSize);
  cairo_t* cr = canvas.cr();
  draw_case(cr);
  draw_bezel(cr, kFaceCentre, kBezelRadius, kFaceRadius, kBezelMetal);
  draw_face(cr);
  draw_scale(cr);
  return canvas;
}

// ---- Needle --------------------------------------------------------------------------------

void trace_blade(cairo_t* cr, double drop) {
  const Point hub = pixel_centre(kHubPixel, kNeedleAxisRow);
  const double axis = hub.y + drop;
  const double tip = kNeedleTipX + 1.0;  // the tip pixel's far edge
  cairo_move_to(cr, hub.x, axis - kBladeRootHalfWidth);
  cairo_line_to(cr, kBladeShoulderX, axis - kBladeShoulderHalfWidth);
  cairo_line_to(cr, tip, axis - kBladeTipHalfWidth);
  cairo_line_to(cr, tip, axis + kBladeTipHalfWidth);
  cairo_line_to(cr, kBladeShoulderX, axis + kBladeShoulderHalfWidth);
  cairo_line_to(cr, hub.x, axis + kBladeRootHalfWidth);
  cairo_close_path(cr);
}

void trace_needle_outline(cairo_t* cr) {
  trace_blade(cr, 0.0);
  trace_blade(cr, kNeedleShadowDrop);
  circle_path(cr, pixel_centre(kHubPixel, kHubPixel), kHubRadius);
}

// Pure black may stand wherever the needle's outline does not reach, and must stand there.
BlackAllowed needle_black_allowed() {
  auto outline = std::make_shared<const Coverage>(kNeedleWidth, kNeedleHeight, trace_needle_outline);
  return [outline](int x, int y) { return !outline->touches(x, y); };
}

void draw_hub(cairo_t* cr) {
  const Point centre = pixel_centre(kHubPixel, kHubPixel);
  circle_path(cr, centre, kHubRadius);
  fill_metal_lit_upper_left(cr, kHubMetal, centre, kHubRadius);
  circle_path(cr, centre, kHubCapRadius);
  fill_metal_lit_lower_right(cr, kHubMetal, centre, kHubCapRadius);
}

Canvas draw_needle() {
  Canvas canvas(kNeedleWidth, kNeedleHeight);
  cairo_t* cr = canvas.cr();
  trace_blade(cr, kNeedleShadowDrop);
  set_source(cr, kNeedleShadow);
  cairo_fill(cr);
  trace_blade(cr, 0.0);
  set_source(cr, kNeedleWhite);
  cairo_fill(cr);
  draw_hub(cr);
  return canvas;
}

// ---- The gauge's artwork -------------------------------------------------------------------

ArtSet draw_fuel_art() {
  require_font_family();
  PaletteLayout dial_layout{kBlackEntry, {{kFaceBlack, {}}, {kPlateBlue, {}}}};
  for (const Rgb& edge : kPlateEdgeRows) dial_layout.fixed.push_back({edge, {}});
  IndexedBitmap dial = quantise(draw_dial(), dial_black_allowed(), dial_layout);
  IndexedBitmap plate = crop(dial, kPlateArea);

  IndexedBitmap needle = quantise(draw_needle(), needle_black_allowed(), PaletteLayout{kBlackEntry, {}});

  return {{kDialFile, std::move(dial)}, {kNeedleFile, std::move(needle)}, {kPlateFile, std::move(plate)}};
}

bool is_light(Rgb c) {
  constexpr int kLightChannel = 160;
  return c.r >= kLightChannel && c.g >= kLightChannel && c.b >= kLightChannel;
}

void check_dial(ArtChecker& checker) {
  if (!checker.expect_size(kDialFile, kDialSize, kDialSize)) return;
  checker.expect_black_entry(kDialFile, kBlackEntry);
  checker.expect_black_confined(kDialFile, dial_black_allowed());
  const IndexedBitmap& dial = checker.bitmap(kDialFile);
  for (const MajorMark& mark : kMajorMarks) {
    checker.expect(is_light(dial.colour_at(mark.x, mark.y)), kDialFile,
                   std::string("the mark of ") + mark.numeral + " must end on its dial point");
  }
  checker.expect_colour(kDialFile, kPivotX, kPlateEdgeFirstRow - 1, kFaceBlack);
  checker.expect(dial.colour_at(kPivotX, kPlateEdgeFirstRow) == kPlateEdgeRows.front(), kDialFile,
                 "the plate's edge must begin at row " + std::to_string(kPlateEdgeFirstRow));
}

void check_plate(ArtChecker& checker) {
  if (!checker.expect_size(kPlateFile, kPlateArea.width(), kPlateArea.height())) return;
  checker.expect_copy_of(kPlateFile, kDialFile, kPlateArea);
  checker.expect_black_confined(kPlateFile, [](int, int) { return false; });
}

void check_needle(ArtChecker& checker) {
  if (!checker.expect_size(kNeedleFile, kNeedleWidth, kNeedleHeight)) return;
  checker.expect_black_entry(kNeedleFile, kBlackEntry);
  checker.expect_not_black(kNeedleFile, kNeedleTipX, kNeedleAxisRow);
  checker.expect_not_black(kNeedleFile, kHubPixel, kHubPixel);
  checker.expect_every_pixel(
      kNeedleFile,
      [allowed = needle_black_allowed()](int x, int y, Rgb colour) { return !allowed(x, y) || colour == kPureBlack; },
      "pure black around the needle");
}

void check_fuel_art(const ArtSet& art) {
  ArtChecker checker(art);
  check_dial(checker);
  check_plate(checker);
  check_needle(checker);
  checker.finish();
}

}  // namespace

// Found by artgen without a list: every gauge's art/draw.cpp registers its artwork.
const Registration kRegistration{Gauge{"fuel", &draw_fuel_art, &check_fuel_art}};

}  // namespace artgen
