// Drawing surface and the drawing helpers that panel instruments share: case metal, screws,
// bezels, scales with marks and numerals, lettering and shading.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace artgen {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend constexpr bool operator==(Rgb, Rgb) = default;
};

// The colour the host shows as "no picture here"; where it may stand is each gauge's decision.
inline constexpr Rgb kPureBlack{0, 0, 0};

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// Cairo addresses pixel edges; a pixel position quoted for a gauge means the pixel's centre.
constexpr Point pixel_centre(int x, int y) { return {x + 0.5, y + 0.5}; }

// A rectangle of pixels given by its first and last column and row, both inclusive.
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  constexpr int width() const { return right - left + 1; }
  constexpr int height() const { return bottom - top + 1; }
  constexpr bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Traces a path on a cairo context without filling or stroking it.
using PathTracer = std::function<void(cairo_t*)>;

// An opaque RGB picture being drawn; it starts out pure black.
class Canvas {
 public:
  Canvas(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  cairo_t* cr() const { return cr_.get(); }

  // The colour of a pixel as drawn so far.
  Rgb pixel(int x, int y) const;

 private:
  int width_;
  int height_;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr_;
};

// The pixels that a filled shape touches at all, its anti-aliased fringe included.
class Coverage {
 public:
  Coverage(int width, int height, const PathTracer& shape);
  bool touches(int x, int y) const;

 private:
  int width_;
  std::vector<std::uint8_t> alpha_;
};

// Saves the context's state and restores it when the scope ends.
class SavedState {
 public:
  explicit SavedState(cairo_t* cr) : cr_(cr) { cairo_save(cr_); }
  ~SavedState() { cairo_restore(cr_); }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  cairo_t* cr_;
};

// ---- Paths and plain fills ------------------------------------------------------------------

void set_source(cairo_t* cr, Rgb colour, double alpha = 1.0);
void circle_path(cairo_t* cr, Point centre, double radius);
void rounded_rect_path(cairo_t* cr, double left, double top, double right, double bottom, double corner_radius);
// Fills whole pixel rows [first_row, last_row] across the context's current clip.
void fill_rows(cairo_t* cr, int first_row, int last_row, Rgb colour);

// ---- Metal ----------------------------------------------------------------------------------

// The colour ramp of a lit metal surface: light where the light falls, dark where it does not.
struct Metal {
  Rgb light;
  Rgb mid;
  Rgb dark;
};

// Fills the current path with a linear metal ramp running from `lit` to `shaded`.
void fill_metal(cairo_t* cr, const Metal& metal, Point lit, Point shaded);
// Fills the current path with the ramp lit from the upper left across the box around `centre`.
void fill_metal_lit_upper_left(cairo_t* cr, const Metal& metal, Point centre, double half_size);
// The same ramp lit from the lower right: a recess or the far wall of a raised rim.
void fill_metal_lit_lower_right(cairo_t* cr, const Metal& metal, Point centre, double half_size);

enum class ScrewDrive { slotted, cross };

// A round screw head sunk in the case, with its drive cut at `drive_angle_deg`.
void draw_screw(cairo_t* cr, Point centre, double radius, ScrewDrive drive, double drive_angle_deg, const Metal& metal);

// A raised round bezel ring between `inner_radius` and `outer_radius`, casting a soft shadow on
// the case around it.
void draw_bezel(cairo_t* cr, Point centre, double outer_radius, double inner_radius, const Metal& metal);

// ---- Shading --------------------------------------------------------------------------------

// Darkens the clip area with a shadow of `strength` at `dark_at` that fades out by `clear_at`.
void shade_linear(cairo_t* cr, Point dark_at, Point clear_at, double strength);
// Darkens a band `depth` pixels wide just inside a circle, as the rim above the circle would.
void shade_inside_circle(cairo_t* cr, Point centre, double radius, double depth, double strength);
// Darkens a band `depth` pixels wide just outside a circle: the shadow that a raised ring casts.
void shade_outside_circle(cairo_t* cr, Point centre, double radius, double depth, double strength);

// ---- Scales ---------------------------------------------------------------------------------

// Places things about a pivot: angles in degrees clockwise from straight up, radii in pixels.
struct Polar {
  Point pivot;

  Point at(double angle_deg, double radius) const;
  double angle_of(Point p) const;
  double radius_of(Point p) const;
};

// Where the outer end of a value's scale mark stands.
struct ScaleStop {
  double value = 0.0;
  double angle_deg = 0.0;
  double radius = 0.0;
};

// A dial scale through given stops; between stops, angle and radius go linearly with the value,
// so an uneven scale keeps its unevenness.
class Scale {
 public:
  Scale(Polar polar, std::vector<ScaleStop> stops);

  // The stop whose mark ends on the centre of pixel `outer_end`.
  static ScaleStop stop_through(const Polar& polar, double value, Point outer_end);

  const Polar& polar() const { return polar_; }
  const std::vector<ScaleStop>& stops() const { return stops_; }
  double angle_at(double value) const;
  double radius_at(double value) const;

  // The arc through the outer ends of all marks, from the first stop to the last.
  void draw_arc(cairo_t* cr, double line_width, Rgb colour) const;
  // A mark reaching inward from the outer end for `value`; its outer end covers that end's
  // pixel fully.
  void draw_mark(cairo_t* cr, double value, double length, double line_width, Rgb colour) const;

 private:
  ScaleStop stop_at(double value) const;

  Polar polar_;
  std::vector<ScaleStop> stops_;
};

// ---- Lettering ------------------------------------------------------------------------------

// Every letter of the artwork is set in this family, picked through fontconfig.
inline constexpr const char* kFontFamily = "DejaVu Sans";

struct Font {
  double size = 12.0;
  bool bold = false;
};

// Fails unless fontconfig resolves kFontFamily to that family itself rather than a substitute.
void require_font_family();

// Sets `text` upright with the centre of its inked box on `centre`.
void draw_text_centred(cairo_t* cr, std::string_view text, const Font& font, Point centre, Rgb colour);

}  // namespace artgen
