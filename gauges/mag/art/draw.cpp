// Artwork of the magneto/starter switch: the face plate (bitmap 200) and the key in its four
// pictured positions (bitmaps 300 to 309; the module shows the BEIDE picture again as 312).
//
// Each key frame is drawn over the part of the face plate it covers and keeps only the pixels the
// key and its shadow touch; everything else is pure black, which the host leaves undrawn. The
// key's anti-aliased edges thus carry the face's own colours and sit on it without a seam.
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "canvas.h"
#include "check.h"
#include "gauge.h"
#include "indexed.h"
#include "mag/mag_layout.h"

namespace artgen {
namespace {

// ---- What the module's records bind to (gauges/mag/mag_layout.h) ---------------------------

namespace layout = ::layout::mag;

constexpr const char* kFaceFile = art_file(MAG_FACE_FILE);
constexpr int kFaceWidth = layout::kFace.width;
constexpr int kFaceHeight = layout::kFace.height;
constexpr int kKeyWidth = layout::kKey.width;
constexpr int kKeyHeight = layout::kKey.height;

// Every key frame is drawn with its top-left corner on this face pixel.
constexpr int kKeyOriginX = layout::kKeyOrigin.x;
constexpr int kKeyOriginY = layout::kKeyOrigin.y;
// The key turns about its grip: this pixel of every frame.
constexpr int kGripX = 46;
constexpr int kGripY = 36;

// The starter's click area; the button must lie inside it.
constexpr PixelRect kStartArea = pixel_rect(layout::kStartArea);

// ---- Layout --------------------------------------------------------------------------------

// The square plate and the mount below it; around them the surround is pure black.
constexpr double kPlateLeft = 1.0;
constexpr double kPlateTop = 2.0;
constexpr double kPlateRight = 110.0;
constexpr double kPlateBottom = 110.0;
constexpr double kPlateCornerRadius = 7.0;
constexpr double kPlateRimWidth = 1.2;
constexpr double kScrewInset = 9.0;
constexpr double kScrewRadius = 4.5;
constexpr std::array kPlateScrewAngles{30.0, 115.0, -20.0, 70.0};

constexpr Point kDialCentre = pixel_centre(55, 56);
constexpr double kDialRadius = 42.5;
constexpr double kBezelRadius = 49.0;
constexpr double kDialRimShadowDepth = 5.0;
constexpr double kDialRimShadowStrength = 0.55;

// The lock under the key's grip.
constexpr Point kLockCentre = pixel_centre(kGripX + kKeyOriginX, kGripY + kKeyOriginY);
constexpr double kLockRadius = 11.0;
constexpr double kLockCoreRadius = 7.5;
constexpr double kKeywayHalfLength = 4.5;
constexpr double kKeywayHalfWidth = 1.2;

constexpr Point kMountCentre{53.5, 136.5};
constexpr double kMountHalfWidth = 44.0;
constexpr double kMountHalfHeight = 20.0;
constexpr double kMountScrewOffset = 33.5;
constexpr double kMountScrewRadius = 4.0;
constexpr std::array kMountScrewAngles{60.0, -35.0};

constexpr Point kButtonCentre = pixel_centre(52, 136);
constexpr double kButtonRadius = 10.0;
constexpr double kButtonRingRadius = 12.5;

// The lettering stands along the dial's lower rim, each letter upright towards the centre, the
// middle of its inked box on this radius.
constexpr double kLetterRadius = 33.5;
constexpr Font kLetterFont{9.0, true};
// The maker's name, small, above the lock.
constexpr Font kMakerFont{6.5, true};
constexpr Point kMakerCentre{55.5, 24.5};

// ---- The key's positions -------------------------------------------------------------------

struct KeyPosition {
  const char* file;
  const char* word;
  double word_angle_deg;  // the middle of the word about the dial's centre, clockwise from up
};

constexpr std::array kPositions{
    KeyPosition{art_file(MAG_KEY_AUF_FILE), "AUF", 229.0},
    KeyPosition{art_file(MAG_KEY_R_FILE), "R", 178.5},
    KeyPosition{art_file(MAG_KEY_L_FILE), "L", 157.0},
    KeyPosition{art_file(MAG_KEY_BEIDE_FILE), "BEIDE", 119.0},
};
// The frame after the last pictured one shows the BEIDE picture again.
static_assert(kPositions.size() + 1 == MAG_KEY_FRAME_COUNT);

// ---- Look ----------------------------------------------------------------------------------

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kDialGrey{64, 66, 69};
constexpr Rgb kLetteringWhite{246, 246, 242};
constexpr Rgb kMakerGrey{176, 178, 180};
constexpr Rgb kPlateRim{52, 54, 58};
constexpr Rgb kKeywayDark{22, 22, 24};

constexpr Metal kPlateMetal{{196, 199, 203}, {146, 149, 154}, {88, 91, 96}};
constexpr Metal kBezelMetal{{236, 238, 240}, {168, 171, 176}, {72, 75, 80}};
constexpr Metal kScrewMetal{{218, 220, 222}, {152, 154, 158}, {84, 86, 90}};
constexpr Metal kLockMetal{{232, 234, 236}, {160, 163, 168}, {70, 73, 78}};
constexpr Metal kMountPaint{{74, 74, 78}, {36, 36, 39}, {17, 17, 19}};
constexpr Metal kKeyMetal{{226, 228, 231}, {170, 173, 178}, {104, 107, 113}};
constexpr Rgb kButtonLight{246, 132, 116};
constexpr Rgb kButtonRed{192, 34, 30};
constexpr Rgb kButtonDeep{104, 14, 14};

// The key's metal is lit from the upper left across this box about its grip, whichever way it
// points.
constexpr Point kKeyLightCentreFromGrip{4.0, 4.0};
constexpr double kKeyLightHalfSize = 22.0;
// The key lies a little above the face and throws its shadow to the lower right.
constexpr Point kKeyShadowOffset{1.3, 1.9};
constexpr double kKeyShadowAlpha = 0.45;

constexpr int kFaceBlackEntry = 0;
constexpr int kKeyBlackEntry = 255;
constexpr int kKeyWhiteEntry = 0;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

const Polar kDial{kDialCentre};
const Polar kGrip{kLockCentre};

Point word_centre(const KeyPosition& position) { return kDial.at(position.word_angle_deg, kLetterRadius); }

// Where the key points in frame `position`: at the middle of its word.
double key_angle(const KeyPosition& position) { return kGrip.angle_of(word_centre(position)); }

// ---- Face plate ----------------------------------------------------------------------------

void trace_plate(cairo_t* cr) {
  rounded_rect_path(cr, kPlateLeft, kPlateTop, kPlateRight, kPlateBottom, kPlateCornerRadius);
}

void trace_mount(cairo_t* cr) {
  SavedState saved(cr);
  cairo_translate(cr, kMountCentre.x, kMountCentre.y);
  cairo_scale(cr, kMountHalfWidth, kMountHalfHeight);
  circle_path(cr, {0.0, 0.0}, 1.0);
}

void trace_face_outline(cairo_t* cr) {
  trace_plate(cr);
  trace_mount(cr);
}

void draw_plate(cairo_t* cr) {
  trace_plate(cr);
  set_source(cr, kPlateRim);
  cairo_fill(cr);
  rounded_rect_path(cr, kPlateLeft + kPlateRimWidth, kPlateTop + kPlateRimWidth, kPlateRight - kPlateRimWidth,
                    kPlateBottom - kPlateRimWidth, kPlateCornerRadius - kPlateRimWidth);
  fill_metal_lit_upper_left(cr, kPlateMetal, kDialCentre, kBezelRadius + 8.0);

  const std::array corners{Point{kPlateLeft + kScrewInset, kPlateTop + kScrewInset},
                           Point{kPlateRight - kScrewInset, kPlateTop + kScrewInset},
                           Point{kPlateLeft + kScrewInset, kPlateBottom - kScrewInset},
                           Point{kPlateRight - kScrewInset, kPlateBottom - kScrewInset}};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    draw_screw(cr, corners[i], kScrewRadius, ScrewDrive::cross, kPlateScrewAngles[i], kScrewMetal);
  }
}

// One word along the lower rim, read from left to right with the letters' tops to the centre.
void draw_word(cairo_t* cr, const KeyPosition& position) {
  cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kLetterFont.size);
  const std::string word = position.word;
  double length = 0.0;
  std::vector<double> advances;
  for (char letter : word) {
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, std::string(1, letter).c_str(), &extents);
    advances.push_back(extents.x_advance);
    length += extents.x_advance;
  }
  const double degrees_per_pixel = 180.0 / (std::numbers::pi * kLetterRadius);
  // Along the lower rim, reading on means turning anticlockwise.
  double angle = position.word_angle_deg + length / 2.0 * degrees_per_pixel;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const double middle = angle - advances[i] / 2.0 * degrees_per_pixel;
    const Point at = kDial.at(middle, kLetterRadius);
    SavedState saved(cr);
    cairo_translate(cr, at.x, at.y);
    cairo_rotate(cr, radians(middle - 180.0));
    draw_text_centred(cr, word.substr(i, 1), kLetterFont, {0.0, 0.0}, kLetteringWhite);
    angle -= advances[i] * degrees_per_pixel;
  }
}

void draw_lock(cairo_t* cr) {
  draw_bezel(cr, kLockCentre, kLockRadius, kLockCoreRadius - 3.5, kLockMetal);
  circle_path(cr, kLockCentre, kLockCoreRadius);
  fill_metal_lit_lower_right(cr, kLockMetal, kLockCentre, kLockCoreRadius);
  SavedState saved(cr);
  cairo_translate(cr, kLockCentre.x, kLockCentre.y);
  cairo_rectangle(cr, -kKeywayHalfWidth, -kKeywayHalfLength, 2.0 * kKeywayHalfWidth, 2.0 * kKeywayHalfLength);
  set_source(cr, kKeywayDark);
  cairo_fill(cr);
}

void draw_dial(cairo_t* cr) {
  draw_bezel(cr, kDialCentre, kBezelRadius, kDialRadius, kBezelMetal);
  SavedState saved(cr);
  circle_path(cr, kDialCentre, kDialRadius);
  cairo_clip(cr);
  set_source(cr, kDialGrey);
  cairo_paint(cr);
  for (const KeyPosition& position : kPositions) draw_word(cr, position);
  draw_text_centred(cr, "ORVIK", kMakerFont, kMakerCentre, kMakerGrey);
  draw_lock(cr);
  shade_inside_circle(cr, kDialCentre, kDialRadius, kDialRimShadowDepth, kDialRimShadowStrength);
}

void draw_button(cairo_t* cr) {
  draw_bezel(cr, kButtonCentre, kButtonRingRadius, kButtonRadius - 3.5, kBezelMetal);
  const Point light{kButtonCentre.x - 3.5, kButtonCentre.y - 4.0};
  cairo_pattern_t* dome =
      cairo_pattern_create_radial(light.x, light.y, 0.5, kButtonCentre.x, kButtonCentre.y, kButtonRadius);
  cairo_pattern_add_color_stop_rgb(dome, 0.0, kButtonLight.r / 255.0, kButtonLight.g / 255.0, kButtonLight.b / 255.0);
  cairo_pattern_add_color_stop_rgb(dome, 0.45, kButtonRed.r / 255.0, kButtonRed.g / 255.0, kButtonRed.b / 255.0);
  cairo_pattern_add_color_stop_rgb(dome, 1.0, kButtonDeep.r / 255.0, kButtonDeep.g / 255.0, kButtonDeep.b / 255.0);
  circle_path(cr, kButtonCentre, kButtonRadius);
  cairo_set_source(cr, dome);
  cairo_fill(cr);
  cairo_pattern_destroy(dome);
}

void draw_mount(cairo_t* cr) {
  trace_mount(cr);
  fill_metal_lit_upper_left(cr, kMountPaint, kMountCentre, kMountHalfWidth);
  {
    SavedState saved(cr);
    trace_mount(cr);
    cairo_clip(cr);
    shade_linear(cr, {0.0, kMountCentre.y + kMountHalfHeight}, {0.0, kMountCentre.y + kMountHalfHeight - 4.0}, 0.5);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const double side = i == 0 ? -1.0 : 1.0;
    draw_screw(cr, {kMountCentre.x + side * kMountScrewOffset, kMountCentre.y}, kMountScrewRadius, ScrewDrive::slotted,
               kMountScrewAngles[i], kScrewMetal);
  }
  draw_button(cr);
}

Canvas draw_face() {
  Canvas canvas(kFaceWidth, kFaceHeight);
  cairo_t* cr = canvas.cr();
  draw_plate(cr);
  draw_dial(cr);
  draw_mount(cr);
  return canvas;
}

// ---- Key -----------------------------------------------------------------------------------

// The key's outline about its grip with the shaft pointing down, in pixels: a round bow with a
// ring hole, a shoulder, and a blade cut with bits on one side.
constexpr double kBowRadius = 9.0;
constexpr Point kBowHole{0.0, -4.0};
constexpr double kBowHoleRadius = 2.2;
constexpr double kShoulderHalfWidth = 4.3;
constexpr double kShoulderBottom = 12.0;
constexpr double kBladeHalfWidth = 2.7;
constexpr double kGrooveEnd = 28.5;
constexpr std::array kBladeRightSide{
    Point{2.7, 29.5}, Point{4.5, 28.0}, Point{4.5, 26.0}, Point{3.2, 24.8}, Point{4.5, 23.4},
    Point{4.5, 21.2}, Point{3.1, 20.0}, Point{4.5, 18.6}, Point{4.5, 16.6}, Point{2.7, 15.0},
};
constexpr std::array kBladeTip{Point{-2.7, 29.5}, Point{-1.0, 32.0}, Point{1.0, 32.0}};

// Traces the key on `cr` turned to `angle_deg` (clockwise from up) about `grip`; the bow's hole
// is a second sub-path, so the key must be filled even-odd.
void trace_key(cairo_t* cr, Point grip, double angle_deg) {
  SavedState saved(cr);
  cairo_translate(cr, grip.x, grip.y);
  cairo_rotate(cr, radians(angle_deg - 180.0));
  const double shoulder_top = std::sqrt(kBowRadius * kBowRadius - kShoulderHalfWidth * kShoulderHalfWidth);
  const double joint = std::atan2(shoulder_top, kShoulderHalfWidth);
  cairo_new_sub_path(cr);
  cairo_arc_negative(cr, 0.0, 0.0, kBowRadius, joint, std::numbers::pi - joint);
  cairo_line_to(cr, -kShoulderHalfWidth, kShoulderBottom);
  cairo_line_to(cr, -kBladeHalfWidth, kShoulderBottom);
  for (const Point& p : kBladeTip) cairo_line_to(cr, p.x, p.y);
  for (const Point& p : kBladeRightSide) cairo_line_to(cr, p.x, p.y);
  cairo_line_to(cr, kBladeHalfWidth, kShoulderBottom);
  cairo_line_to(cr, kShoulderHalfWidth, kShoulderBottom);
  cairo_close_path(cr);
  circle_path(cr, kBowHole, kBowHoleRadius);
}

Point frame_grip() { return pixel_centre(kGripX, kGripY); }
Point shadow_grip() { return {frame_grip().x + kKeyShadowOffset.x, frame_grip().y + kKeyShadowOffset.y}; }

// The engraved groove along the blade and the ring round the bow's hole.
void draw_key_details(cairo_t* cr, Point grip, double angle_deg) {
  SavedState saved(cr);
  cairo_translate(cr, grip.x, grip.y);
  cairo_rotate(cr, radians(angle_deg - 180.0));
  cairo_move_to(cr, -0.6, kShoulderBottom + 1.0);
  cairo_line_to(cr, -0.6, kGrooveEnd);
  set_source(cr, kKeyMetal.dark, 0.8);
  cairo_set_line_width(cr, 0.9);
  cairo_stroke(cr);
  cairo_move_to(cr, -kShoulderHalfWidth, kShoulderBottom - 0.5);
  cairo_line_to(cr, kShoulderHalfWidth, kShoulderBottom - 0.5);
  set_source(cr, kKeyMetal.dark, 0.6);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
  circle_path(cr, kBowHole, kBowHoleRadius + 0.6);
  set_source(cr, kKeyMetal.dark, 0.7);
  cairo_set_line_width(cr, 0.9);
  cairo_stroke(cr);
}

PathTracer key_outline(Point grip, double angle_deg) {
  return [=](cairo_t* cr) {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    trace_key(cr, grip, angle_deg);
  };
}

// The pixels a key frame keeps: those the key or its shadow touch.
class KeyPixels {
 public:
  explicit KeyPixels(double angle_deg)
      : key_(kKeyWidth, kKeyHeight, key_outline(frame_grip(), angle_deg)),
        shadow_(kKeyWidth, kKeyHeight, key_outline(shadow_grip(), angle_deg)) {}
  bool holds(int x, int y) const { return key_.touches(x, y) || shadow_.touches(x, y); }

 private:
  Coverage key_;
  Coverage shadow_;
};

// Paints pure black over every pixel that `keep` does not hold.
void black_out(const Canvas& canvas, const KeyPixels& keep) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, canvas.width(), canvas.height());
  cairo_surface_flush(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) data[y * stride + x] = keep.holds(x, y) ? 0 : 255;
  }
  cairo_surface_mark_dirty(mask);
  set_source(canvas.cr(), kPureBlack);
  cairo_mask_surface(canvas.cr(), mask, 0.0, 0.0);
  cairo_surface_destroy(mask);
}

Canvas draw_key(const Canvas& face, double angle_deg) {
  Canvas canvas(kKeyWidth, kKeyHeight);
  cairo_t* cr = canvas.cr();
  cairo_set_source_surface(cr, cairo_get_target(face.cr()), -kKeyOriginX, -kKeyOriginY);
  cairo_paint(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);

  trace_key(cr, shadow_grip(), angle_deg);
  set_source(cr, kPureBlack, kKeyShadowAlpha);
  cairo_fill(cr);

  const Point grip = frame_grip();
  trace_key(cr, grip, angle_deg);
  const Point light{grip.x + kKeyLightCentreFromGrip.x, grip.y + kKeyLightCentreFromGrip.y};
  fill_metal_lit_upper_left(cr, kKeyMetal, light, kKeyLightHalfSize);
  draw_key_details(cr, grip, angle_deg);
  trace_key(cr, grip, angle_deg);
  set_source(cr, kKeyMetal.dark);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);

  black_out(canvas, KeyPixels(angle_deg));
  return canvas;
}

// ---- The gauge's artwork -------------------------------------------------------------------

ArtSet draw_mag_art() {
  require_font_family();
  const Canvas face = draw_face();
  const Coverage face_outline(kFaceWidth, kFaceHeight, trace_face_outline);
  IndexedBitmap face_bitmap = quantise(
      face, [&](int x, int y) { return !face_outline.touches(x, y); },
      PaletteLayout{kFaceBlackEntry, {{kDialGrey, {}}, {kLetteringWhite, {}}}});
  ArtSet art{{kFaceFile, std::move(face_bitmap)}};

  std::vector<Canvas> keys;
  std::vector<KeyPixels> kept;
  for (const KeyPosition& position : kPositions) {
    keys.push_back(draw_key(face, key_angle(position)));
    kept.emplace_back(key_angle(position));
  }
  std::vector<QuantiseInput> inputs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    inputs.push_back({&keys[i], [&kept, i](int x, int y) { return !kept[i].holds(x, y); }});
  }
  const PaletteLayout key_layout{kKeyBlackEntry, {{kWhite, kKeyWhiteEntry}, {kDialGrey, {}}}};
  std::vector<IndexedBitmap> frames = quantise_shared(inputs, key_layout);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    art.push_back({kPositions[i].file, std::move(frames[i])});
  }
  return art;
}

// The direction of a key frame's shaft: from the grip to the middle of the lit metal beyond the
// bow, in degrees clockwise from up. The shadow and the face round the key are darker.
constexpr double kBeyondBow = kBowRadius + 6.0;
constexpr int kLitMetal = 110;

double measured_key_angle(const IndexedBitmap& frame, int black_entry) {
  const Polar grip{pixel_centre(kGripX, kGripY)};
  double sum_x = 0.0;
  double sum_y = 0.0;
  int count = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const Point p = pixel_centre(x, y);
      const Rgb c = frame.colour_at(x, y);
      const bool lit = frame.index_at(x, y) != black_entry && (c.r + c.g + c.b) / 3 > kLitMetal;
      if (!lit || grip.radius_of(p) < kBeyondBow) continue;
      sum_x += p.x;
      sum_y += p.y;
      ++count;
    }
  }
  if (count == 0) return std::nan("");
  return grip.angle_of({sum_x / count, sum_y / count});
}

double turn_between(double a, double b) { return std::abs(std::remainder(a - b, 360.0)); }

void check_face(ArtChecker& checker) {
  checker.expect_black_entry(kFaceFile, kFaceBlackEntry);
  if (!checker.expect_size(kFaceFile, kFaceWidth, kFaceHeight)) return;
  const Coverage outline(kFaceWidth, kFaceHeight, trace_face_outline);
  checker.expect_black_confined(kFaceFile, [&](int x, int y) { return !outline.touches(x, y); });
  for (const auto& [x, y] :
       {std::pair{0, 0}, {kFaceWidth - 1, 0}, {0, kFaceHeight - 1}, {kFaceWidth - 1, kFaceHeight - 1}}) {
    checker.expect_colour(kFaceFile, x, y, kPureBlack);
  }
  const IndexedBitmap& face = checker.bitmap(kFaceFile);
  const Rgb button = face.colour_at(52, 136);
  checker.expect(button.r > 2 * button.g && button.r > 2 * button.b, kFaceFile,
                 "the starter button must be red at (52, 136)");
  for (int x = kStartArea.left - 3; x <= kStartArea.right + 3; ++x) {
    for (int y = kStartArea.top - 3; y <= kStartArea.bottom + 3; ++y) {
      const Rgb c = face.colour_at(x, y);
      if (c.r > 2 * c.g && c.r > 2 * c.b && c.r > 60) {
        checker.expect(kStartArea.contains(x, y), kFaceFile, "the starter button must lie inside its click area");
      }
    }
  }
}

void check_keys(ArtChecker& checker) {
  for (const KeyPosition& position : kPositions) {
    checker.expect_black_entry(position.file, kKeyBlackEntry);
    const IndexedBitmap& frame = checker.bitmap(position.file);
    checker.expect(frame.palette[kKeyWhiteEntry] == kWhite, position.file, "colour-table entry 0 must be white");
    if (!checker.expect_size(position.file, kKeyWidth, kKeyHeight)) continue;
    checker.expect_not_black(position.file, kGripX, kGripY);
    const KeyPixels kept(key_angle(position));
    checker.expect_black_confined(position.file, [&](int x, int y) { return !kept.holds(x, y); });
    const double measured = measured_key_angle(frame, kKeyBlackEntry);
    checker.expect(turn_between(measured, key_angle(position)) < 4.0, position.file,
                   "the key must point at " + std::string(position.word) + " (" + std::to_string(key_angle(position)) +
                       " degrees), not " + std::to_string(measured));
  }
}

void check_mag_art(const ArtSet& art) {
  ArtChecker checker(art);
  check_face(checker);
  check_keys(checker);
  checker.finish();
}

}  // namespace

// Found by artgen without a list: every gauge's art/draw.cpp registers its artwork.
const Registration kRegistration{Gauge{"mag", &draw_mag_art, &check_mag_art}};

}  // namespace artgen
