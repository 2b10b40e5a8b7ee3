/*
 * Drawing helpers for gauge artwork on cairo. Canvas owns an opaque ARGB32 surface whose pixels
 * can be read back, and Coverage records which pixels a traced path touches. The free functions
 * take a raw cairo_t and fill metal gradients, shadow rings, screws, bezels and centred text; most
 * build a path and then fill or stroke it, and they expect the caller to have built a path where
 * they only fill. Polar maps angle and radius about a pivot, with 0 degrees straight up and angles
 * growing clockwise on screen. Scale interpolates between sorted stops in that space to trace arcs
 * and place tick marks.
 */
#include "canvas.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace artgen {
namespace {

constexpr double kFullTurn = 2.0 * std::numbers::pi;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }
// Maps 0 to 255 onto cairo's 0.0 to 1.0 colour range.
double channel(std::uint8_t value) { return value / 255.0; }

// How far along a scale's arc each drawn segment reaches, in degrees: fine enough that the
// polyline reads as a smooth curve at any radius a panel gauge has.
constexpr double kArcStepDeg = 0.25;

// Screw heads: the slot's width and length against the head's radius, and the colours of the
// cut and of the lit edge of its far wall.
constexpr double kSlotWidthRatio = 0.28;
constexpr double kSlotLengthRatio = 0.92;
// The arms of a cross drive are shorter than a single slot.
constexpr double kCrossLengthRatio = 0.72;
constexpr Rgb kScrewCut{38, 38, 40};
constexpr double kScrewCutEdgeAlpha = 0.55;
// The screw's sunk shadow spreads this far beyond the head, starting this dark.
constexpr double kScrewSinkDepth = 1.5;
constexpr double kScrewSinkStrength = 0.6;

// Bezels: the width of the inner wall that leads down to the face, and the shadow the ring
// casts on the case.
constexpr double kBezelWallWidth = 3.5;
constexpr double kBezelShadowDepth = 4.0;
constexpr double kBezelShadowStrength = 0.55;
constexpr double kOutlineAlpha = 0.45;

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using ContextPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)>;

// Turns a cairo error status into an exception carrying cairo's own message.
void require_ok(cairo_status_t status, const char* what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string(what) + ": " + cairo_status_to_string(status));
  }
}

void add_stop(cairo_pattern_t* pattern, double offset, Rgb colour, double alpha = 1.0) {
  cairo_pattern_add_color_stop_rgba(pattern, offset, channel(colour.r), channel(colour.g), channel(colour.b), alpha);
}

// A shadow ring: black fading from `inner_alpha` at `inner` to `outer_alpha` at `outer`.
void paint_shadow_ring(cairo_t* cr, Point centre, double inner, double outer, double inner_alpha, double outer_alpha) {
  // A radial gradient between two concentric circles: stop 0 sits at radius inner and stop 1 at
  // radius outer.
  PatternPtr shadow(cairo_pattern_create_radial(centre.x, centre.y, inner, centre.x, centre.y, outer),
                    &cairo_pattern_destroy);
  add_stop(shadow.get(), 0.0, kPureBlack, inner_alpha);
  add_stop(shadow.get(), 1.0, kPureBlack, outer_alpha);
  SavedState saved(cr);
  // With the even-odd rule the two concentric circles fill only the annulus between them, leaving
  // the centre untouched.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  circle_path(cr, centre, outer);
  circle_path(cr, centre, inner);
  cairo_set_source(cr, shadow.get());
  cairo_fill(cr);
}

// The stroke is centred on the radius, so it spreads width / 2 to each side.
void stroke_circle(cairo_t* cr, Point centre, double radius, double width, Rgb colour, double alpha) {
  circle_path(cr, centre, radius);
  set_source(cr, colour, alpha);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

// One straight cut across a screw head: the dark groove, with the lit edge of its far wall.
void cut_screw_drive(cairo_t* cr, Point centre, double length, double width, double angle_deg) {
  SavedState saved(cr);
  // After the translate and rotate, the origin is the screw's centre and x runs along the cut.
  cairo_translate(cr, centre.x, centre.y);
  cairo_rotate(cr, radians(angle_deg));
  cairo_rectangle(cr, -length / 2.0, -width / 2.0, length, width);
  set_source(cr, kScrewCut);
  cairo_fill(cr);
  // The lit edge runs along one long side of the groove, at +width / 2 in the rotated frame.
  cairo_move_to(cr, -length / 2.0, width / 2.0);
  cairo_line_to(cr, length / 2.0, width / 2.0);
  set_source(cr, Rgb{255, 255, 255}, kScrewCutEdgeAlpha);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
}

// At t = 0 this gives from, at t = 1 it gives to; t outside 0 to 1 extrapolates.
double lerp(double from, double to, double t) { return from + (to - from) * t; }

}  // namespace

// ---- Canvas ---------------------------------------------------------------------------------

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), &cairo_surface_destroy),
      cr_(cairo_create(surface_.get()), &cairo_destroy) {
  // cairo_create returns a context in an error state when the surface failed, so this one check
  // covers both.
  require_ok(cairo_status(cr_.get()), "cannot create a canvas");
  // Painting opaque black first sets every pixel's alpha to 255, which pixel() relies on.
  set_source(cr_.get(), kPureBlack);
  cairo_paint(cr_.get());
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr_.get(), options);
  // cairo_set_font_options copies the options, so they can be destroyed straight away.
  cairo_font_options_destroy(options);
}

// Every drawing operator used is OVER on an opaque start, so each pixel stays opaque and its
// premultiplied channels are its colour.
Rgb Canvas::pixel(int x, int y) const {
  // Flushing puts any pending drawing into the memory read below.
  cairo_surface_flush(surface_.get());
  const unsigned char* row =
      cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
  // An ARGB32 pixel is a native 32-bit word with alpha on top, so shifts of 16, 8 and 0 give red,
  // green and blue; x and y must lie inside the surface.
  const std::uint32_t argb = reinterpret_cast<const std::uint32_t*>(row)[x];
  return {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8), static_cast<std::uint8_t>(argb)};
}

// Draws the shape into an 8-bit alpha mask with cairo's default opaque source, so each byte is
// that pixel's coverage; any nonzero coverage, even a faint antialiased edge, counts as touched.
Coverage::Coverage(int width, int height, const PathTracer& shape) : width_(width) {
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height), &cairo_surface_destroy);
  ContextPtr cr(cairo_create(surface.get()), &cairo_destroy);
  require_ok(cairo_status(cr.get()), "cannot create a coverage mask");
  shape(cr.get());
  cairo_fill(cr.get());
  cairo_surface_flush(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  alpha_.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Copies only width bytes per row, dropping the stride padding, so touches() can index y *
    // width + x.
    alpha_.insert(alpha_.end(), data + y * stride, data + y * stride + width);
  }
}

bool Coverage::touches(int x, int y) const { return alpha_[static_cast<std::size_t>(y) * width_ + x] != 0; }

// ---- Paths and plain fills ------------------------------------------------------------------

void set_source(cairo_t* cr, Rgb colour, double alpha) {
  cairo_set_source_rgba(cr, channel(colour.r), channel(colour.g), channel(colour.b), alpha);
}

void circle_path(cairo_t* cr, Point centre, double radius) {
  // A new sub-path keeps the arc from being joined by a line to the current point, so several
  // circles can share one path.
  cairo_new_sub_path(cr);
  cairo_arc(cr, centre.x, centre.y, radius, 0.0, kFullTurn);
  cairo_close_path(cr);
}

void rounded_rect_path(cairo_t* cr, double left, double top, double right, double bottom, double corner_radius) {
  const double r = corner_radius;
  const double quarter = kFullTurn / 4.0;
  cairo_new_sub_path(cr);
  // The corners are traced clockwise from the top right, each a quarter arc centred r in from both
  // of its sides.
  cairo_arc(cr, right - r, top + r, r, -quarter, 0.0);
  cairo_arc(cr, right - r, bottom - r, r, 0.0, quarter);
  cairo_arc(cr, left + r, bottom - r, r, quarter, 2.0 * quarter);
  cairo_arc(cr, left + r, top + r, r, 2.0 * quarter, 3.0 * quarter);
  cairo_close_path(cr);
}

// Fills rows first_row to last_row inclusive across the whole clip width: rows 10 to 12 give a
// band 3 units high.
void fill_rows(cairo_t* cr, int first_row, int last_row, Rgb colour) {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  cairo_clip_extents(cr, &left, &top, &right, &bottom);
  cairo_rectangle(cr, left, first_row, right - left, last_row - first_row + 1);
  set_source(cr, colour);
  cairo_fill(cr);
}

// ---- Metal ----------------------------------------------------------------------------------

void fill_metal(cairo_t* cr, const Metal& metal, Point lit, Point shaded) {
  // The light colour sits at lit, the mid colour halfway and the dark colour at shaded; the
  // caller's current path is what gets filled.
  PatternPtr ramp(cairo_pattern_create_linear(lit.x, lit.y, shaded.x, shaded.y), &cairo_pattern_destroy);
  add_stop(ramp.get(), 0.0, metal.light);
  add_stop(ramp.get(), 0.5, metal.mid);
  add_stop(ramp.get(), 1.0, metal.dark);
  cairo_set_source(cr, ramp.get());
  cairo_fill(cr);
}

void fill_metal_lit_upper_left(cairo_t* cr, const Metal& metal, Point centre, double half_size) {
  // The gradient runs corner to corner across the square of half_size about the centre.
  fill_metal(cr, metal, {centre.x - half_size, centre.y - half_size}, {centre.x + half_size, centre.y + half_size});
}

void fill_metal_lit_lower_right(cairo_t* cr, const Metal& metal, Point centre, double half_size) {
  fill_metal(cr, metal, {centre.x + half_size, centre.y + half_size}, {centre.x - half_size, centre.y - half_size});
}

void draw_screw(cairo_t* cr, Point centre, double radius, ScrewDrive drive, double drive_angle_deg,
                const Metal& metal) {
  // The shadow starts just inside the head's edge and fades out over kScrewSinkDepth, so the head
  // looks sunk into the panel.
  paint_shadow_ring(cr, centre, radius - 0.5, radius + kScrewSinkDepth, kScrewSinkStrength, 0.0);
  circle_path(cr, centre, radius);
  fill_metal_lit_upper_left(cr, metal, centre, radius);
  stroke_circle(cr, centre, radius - 0.4, 0.8, metal.dark, kOutlineAlpha);

  const double width = radius * kSlotWidthRatio;
  // A slotted head gets one long cut; any other drive gets two shorter cuts at right angles.
  if (drive == ScrewDrive::slotted) {
    cut_screw_drive(cr, centre, 2.0 * radius * kSlotLengthRatio, width, drive_angle_deg);
  } else {
    cut_screw_drive(cr, centre, 2.0 * radius * kCrossLengthRatio, width, drive_angle_deg);
    cut_screw_drive(cr, centre, 2.0 * radius * kCrossLengthRatio, width, drive_angle_deg + 90.0);
  }
}

void draw_bezel(cairo_t* cr, Point centre, double outer_radius, double inner_radius, const Metal& metal) {
  // Order matters: the shadow goes first, then the ring lit from the upper left, then an inner
  // disc lit from the lower right. The disc covers the ring's middle, leaving a wall
  // kBezelWallWidth wide that is shaded the opposite way.
  shade_outside_circle(cr, centre, outer_radius, kBezelShadowDepth, kBezelShadowStrength);
  circle_path(cr, centre, outer_radius);
  fill_metal_lit_upper_left(cr, metal, centre, outer_radius);
  circle_path(cr, centre, inner_radius + kBezelWallWidth);
  fill_metal_lit_lower_right(cr, metal, centre, inner_radius + kBezelWallWidth);
  stroke_circle(cr, centre, outer_radius - 0.5, 1.0, metal.dark, kOutlineAlpha);
  stroke_circle(cr, centre, inner_radius + kBezelWallWidth, 0.8, metal.light, kOutlineAlpha);
}

// ---- Shading --------------------------------------------------------------------------------

void shade_linear(cairo_t* cr, Point dark_at, Point clear_at, double strength) {
  PatternPtr shadow(cairo_pattern_create_linear(dark_at.x, dark_at.y, clear_at.x, clear_at.y), &cairo_pattern_destroy);
  add_stop(shadow.get(), 0.0, kPureBlack, strength);
  add_stop(shadow.get(), 1.0, kPureBlack, 0.0);
  // With no extend the pattern is transparent beyond its two ends, so cairo_paint, which covers
  // the whole clip, darkens only the band between dark_at and clear_at.
  cairo_pattern_set_extend(shadow.get(), CAIRO_EXTEND_NONE);
  cairo_set_source(cr, shadow.get());
  cairo_paint(cr);
}

void shade_inside_circle(cairo_t* cr, Point centre, double radius, double depth, double strength) {
  // Darkest at the circle's edge, clearing toward the centre over depth.
  paint_shadow_ring(cr, centre, radius - depth, radius, 0.0, strength);
}

void shade_outside_circle(cairo_t* cr, Point centre, double radius, double depth, double strength) {
  paint_shadow_ring(cr, centre, radius, radius + depth, strength, 0.0);
}

// ---- Scales ---------------------------------------------------------------------------------

Point Polar::at(double angle_deg, double radius) const {
  // Screen y grows downward, so angles run clockwise from straight up: radius 10 at 90 degrees
  // about (0, 0) gives (10, 0), and at 0 degrees gives (0, -10).
  const double a = radians(angle_deg);
  return {pivot.x + radius * std::sin(a), pivot.y - radius * std::cos(a)};
}

// Inverts at() under the same convention, giving angles from -180 to 180.
double Polar::angle_of(Point p) const { return degrees(std::atan2(p.x - pivot.x, pivot.y - p.y)); }

double Polar::radius_of(Point p) const { return std::hypot(p.x - pivot.x, p.y - pivot.y); }

Scale::Scale(Polar polar, std::vector<ScaleStop> stops) : polar_(polar), stops_(std::move(stops)) {
  if (stops_.size() < 2 || !std::is_sorted(stops_.begin(), stops_.end(),
                                           [](const ScaleStop& a, const ScaleStop& b) { return a.value < b.value; })) {
    throw std::invalid_argument("a scale needs two or more stops in increasing value");
  }
}

// The stop's angle and radius are read off outer_end about polar's pivot, so the scale passes
// through that point.
ScaleStop Scale::stop_through(const Polar& polar, double value, Point outer_end) {
  return {value, polar.angle_of(outer_end), polar.radius_of(outer_end)};
}

ScaleStop Scale::stop_at(double value) const {
  // Finds the first stop above value; the clamp keeps a valid pair, so values outside the stops
  // extrapolate along the end segment. With stops at 0, 10 and 20, value 15 pairs 10 with 20 at t
  // = 0.5, and value 25 pairs them at t = 1.5.
  auto upper =
      std::upper_bound(stops_.begin(), stops_.end(), value, [](double v, const ScaleStop& s) { return v < s.value; });
  upper = std::clamp(upper, stops_.begin() + 1, stops_.end() - 1);
  const ScaleStop& a = *(upper - 1);
  const ScaleStop& b = *upper;
  const double t = (value - a.value) / (b.value - a.value);
  return {value, lerp(a.angle_deg, b.angle_deg, t), lerp(a.radius, b.radius, t)};
}

double Scale::angle_at(double value) const { return stop_at(value).angle_deg; }

double Scale::radius_at(double value) const { return stop_at(value).radius; }

void Scale::draw_arc(cairo_t* cr, double line_width, Rgb colour) const {
  const double first = stops_.front().value;
  const double last = stops_.back().value;
  const double sweep = std::abs(stops_.back().angle_deg - stops_.front().angle_deg);
  // One segment for each kArcStepDeg of the angle between the end stops: a 270 degree sweep gives
  // 1080 segments and 1081 points, spaced evenly in value rather than in angle.
  const int segments = std::max(1, static_cast<int>(std::ceil(sweep / kArcStepDeg)));
  // With no current point the first cairo_line_to acts as a move.
  cairo_new_path(cr);
  for (int i = 0; i <= segments; ++i) {
    const ScaleStop s = stop_at(lerp(first, last, static_cast<double>(i) / segments));
    const Point p = polar_.at(s.angle_deg, s.radius);
    cairo_line_to(cr, p.x, p.y);
  }
  set_source(cr, colour);
  cairo_set_line_width(cr, line_width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
}

void Scale::draw_mark(cairo_t* cr, double value, double length, double line_width, Rgb colour) const {
  const ScaleStop s = stop_at(value);
  // The tick starts half a unit outside the stop's radius and runs inward by length.
  const Point outer = polar_.at(s.angle_deg, s.radius + 0.5);
  const Point inner = polar_.at(s.angle_deg, s.radius - length);
  cairo_move_to(cr, outer.x, outer.y);
  cairo_line_to(cr, inner.x, inner.y);
  set_source(cr, colour);
  cairo_set_line_width(cr, line_width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
}

// ---- Lettering ------------------------------------------------------------------------------

void require_font_family() {
  // Fontconfig always offers its best match, even for a missing family, so the matched family name
  // must be compared exactly with kFontFamily.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFontFamily));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* family = nullptr;
  const bool found = match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
                     std::string_view(reinterpret_cast<const char*>(family)) == kFontFamily;
  // The name is copied before the match is destroyed, because family points into the match.
  const std::string resolved = family ? reinterpret_cast<const char*>(family) : "nothing";
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  if (!found) {
    throw std::runtime_error(std::string("font family \"") + kFontFamily + "\" is not installed (fontconfig offers " +
                             resolved + "); install fonts-dejavu-core");
  }
}

void draw_text_centred(cairo_t* cr, std::string_view text, const Font& font, Point centre, Rgb colour) {
  const std::string line(text);
  cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                         font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font.size);
  cairo_text_extents_t ink{};
  cairo_text_extents(cr, line.c_str(), &ink);
  // Centres the ink box rather than the advance: subtracting the bearing and half the extent puts
  // the middle of the drawn glyphs on centre.
  cairo_move_to(cr, centre.x - (ink.x_bearing + ink.width / 2.0), centre.y - (ink.y_bearing + ink.height / 2.0));
  set_source(cr, colour);
  cairo_show_text(cr, line.c_str());
  // Showing text leaves a current point at the end of the text; clearing it keeps the next path
  // from starting there.
  cairo_new_path(cr);
}

}  // namespace artgen
