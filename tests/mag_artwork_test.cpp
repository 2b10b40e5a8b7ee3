// The magneto/starter switch's bitmaps as the module carries them: the face plate, the key's five
// frames, and what they must agree on with each other and with the mouse areas, where the gauge's
// layout header puts them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "../gauges/mag/mag_layout.h"
#include "artwork_support.h"
#include "mag_table.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

using bench::Bitmap;
using bench::Rgb;
using namespace testing_support;
using layout::mag::kKey;
using layout::mag::kStartArea;

constexpr std::uint32_t kFace = MAG_FACE_BITMAP;

// The bitmap of key frame `i`: AUF, R, L, BEIDE and one step beyond.
constexpr std::uint32_t frame(std::uint32_t i) { return MAG_KEY_FIRST_BITMAP + i * MAG_KEY_FRAME_STEP; }
// Spelled out one by one so that the static_assert below stops the build if MAG_KEY_FRAME_COUNT no
// longer matches this list; frame(2), for example, is MAG_KEY_FIRST_BITMAP plus twice
// MAG_KEY_FRAME_STEP.
constexpr std::uint32_t kFrames[] = {frame(0), frame(1), frame(2), frame(3), frame(4)};
static_assert(std::size(kFrames) == MAG_KEY_FRAME_COUNT);

// The key frames are drawn at this face pixel and turn about the grip.
constexpr int kKeyX = layout::mag::kKeyOrigin.x, kKeyY = layout::mag::kKeyOrigin.y;
// Each holds .5 because the scans below measure from x + 0.5, y + 0.5. The grip is the centre of
// frame pixel (46, 36), the pixel the flood fill starts from.
constexpr double kGripX = 46.5, kGripY = 36.5;  // pixel centre, in the frame
constexpr double kDialX = 55.5, kDialY = 56.5;  // pixel centre, on the face

// Image y grows downwards, so -dy points up. For straight up (dx 0, dy -1), atan2(0, 1) gives 0.
// For right (1, 0) it gives 90. For left (-1, 0) it gives -90, which becomes 270.
double degrees_clockwise_from_up(double dx, double dy) {
  const double degrees = std::atan2(dx, -dy) * 180.0 / std::numbers::pi;
  return degrees < 0.0 ? degrees + 360.0 : degrees;
}

// Grey or white: the channels spread by at most 12, so (200, 195, 190) counts and (200, 150, 150)
// does not.
bool neutral(const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 12; }

// Red must pass 60 and be more than twice green and twice blue: (120, 40, 50) counts, (120, 70,
// 50) does not.
bool red(const Rgb& c) { return c.r > 60 && c.r > 2 * c.g && c.r > 2 * c.b; }

inline constexpr Module kMag = module_named("mag");

class MagArtwork : public ModuleArtwork<kMag> {
 protected:
  // White lettering on the dial, away from the lock under the grip.
  static bool lettering(int x, int y) {
    // The grip is taken in face coordinates (frame grip plus key origin), so light metal of the
    // drawn key near the lock is never counted as lettering.
    const Rgb c = bitmap(kFace).colour(x, y);
    return brightness(c) > 150 && neutral(c) && std::hypot(x + 0.5 - kDialX, y + 0.5 - kDialY) < 39.0 &&
           std::hypot(x + 0.5 - (kGripX + kKeyX), y + 0.5 - (kGripY + kKeyY)) > 12.0;
  }
};

// A set comparison, so an extra bitmap in the module fails as surely as a missing one.
TEST_F(MagArtwork, CarriesTheFaceAndFiveKeyFrames) {
  std::set<std::uint32_t> ids;
  for (const Bitmap& b : image->bitmaps) ids.insert(b.id);
  EXPECT_EQ(ids, (std::set<std::uint32_t>{kFace, frame(0), frame(1), frame(2), frame(3), frame(4)}));
  EXPECT_EQ(std::make_pair(bitmap(kFace).width, bitmap(kFace).height),
            std::make_pair(layout::mag::kFace.width, layout::mag::kFace.height));
  for (std::uint32_t id : kFrames) {
    SCOPED_TRACE(id);
    EXPECT_EQ(std::make_pair(bitmap(id).width, bitmap(id).height), std::make_pair(kKey.width, kKey.height));
  }
}

TEST_F(MagArtwork, FacePaletteHasPureBlackOnlyInEntry0) {
  // Counting the entries as well as checking entry 0 makes a second pure-black entry anywhere in
  // the palette fail.
  EXPECT_EQ(black_palette_entries(bitmap(kFace)), 1);
  EXPECT_TRUE(pure_black(bitmap(kFace).palette.at(0)));
}

TEST_F(MagArtwork, FramePalettesHaveWhiteInEntry0AndPureBlackOnlyInEntry255) {
  for (std::uint32_t id : kFrames) {
    SCOPED_TRACE(id);
    const Bitmap& frame = bitmap(id);
    EXPECT_EQ(frame.palette.at(0), (Rgb{255, 255, 255}));
    EXPECT_TRUE(pure_black(frame.palette.at(255)));
    EXPECT_EQ(black_palette_entries(frame), 1);
  }
}

TEST_F(MagArtwork, FrameBeyondBeideIsByteForByteTheBeideFrame) {
  const Bitmap& beide = bitmap(frame(3));
  const Bitmap& beyond = bitmap(frame(4));
  // Raw resource bytes, not decoded pixels, are compared; passing both ends to std::equal makes a
  // size difference fail too.
  const auto a = image->bytes_at(beide.data_rva, beide.data_size, "the BEIDE frame");
  const auto b = image->bytes_at(beyond.data_rva, beyond.data_size, "the frame beyond BEIDE");
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}

TEST_F(MagArtwork, TheFourPicturedPositionsDiffer) {
  const std::uint32_t pictured[] = {frame(0), frame(1), frame(2), frame(3)};
  // With j < i each pair of the four frames is compared once, six comparisons in all.
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(bitmap(pictured[i]).pixels, bitmap(pictured[j]).pixels);
  }
}

TEST_F(MagArtwork, FacePureBlackOnlyAroundThePlateAndTheMount) {
  const Bitmap& face = bitmap(kFace);
  EXPECT_TRUE(enclosed_black(face).empty());
  const int right = layout::mag::kFace.width - 1, bottom = layout::mag::kFace.height - 1;
  for (const auto& [x, y] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}) {
    EXPECT_TRUE(pure_black(face.colour(x, y))) << "corner " << x << ", " << y;
  }
  // Plate and mount stand apart: a pure-black band runs across below the plate.
  int band = -1;
  // Scans rows 100 to 124 and stops at the first row black from edge to edge; if none is found,
  // band stays -1 and the bound below fails.
  for (int y = 100; y < 125 && band < 0; ++y) {
    bool all_black = true;
    for (int x = 0; x < face.width; ++x) all_black = all_black && pure_black(face.colour(x, y));
    if (all_black) band = y;
  }
  EXPECT_GE(band, 105);
  EXPECT_LE(band, 118);
  EXPECT_TRUE(pure_black(face.colour(105, 136))) << "right of the mount";
  EXPECT_TRUE(pure_black(face.colour(3, 136))) << "left of the mount";
}

TEST_F(MagArtwork, DarkDialAbout85PixelsAcrossInsideALighterBezel) {
  const Bitmap& face = bitmap(kFace);
  for (double angle : {-90.0, -60.0, -30.0, 30.0, 60.0, 90.0}) {
    SCOPED_TRACE(angle);
    // Points on a ray from the dial centre at the given angle clockwise from up, truncated to a
    // pixel: dark out to radius 40 and light from 44, so the dial edge lies between, about 85
    // pixels across.
    const double s = std::sin(angle * std::numbers::pi / 180.0), c = std::cos(angle * std::numbers::pi / 180.0);
    const auto at = [&](double r) {
      return face.colour(static_cast<int>(kDialX + r * s), static_cast<int>(kDialY - r * c));
    };
    for (double r : {30.0, 40.0}) EXPECT_LT(brightness(at(r)), 80) << "dial at radius " << r;
    for (double r : {44.0, 46.0}) EXPECT_GT(brightness(at(r)), 100) << "bezel at radius " << r;
  }
}

TEST_F(MagArtwork, LetteringRunsAlongTheDialsLowerRim) {
  int count = 0;
  // Only rows from 57 down, below the dial centre at 56.5, are searched, and every lettering pixel
  // must lie beyond radius 26, near the rim.
  for (int y = 57; y < 100; ++y) {
    for (int x = 13; x < 99; ++x) {
      if (!lettering(x, y)) continue;
      ++count;
      EXPECT_GT(std::hypot(x + 0.5 - kDialX, y + 0.5 - kDialY), 26.0) << x << ", " << y;
    }
  }
  EXPECT_GT(count, 100);
}

TEST_F(MagArtwork, StarterButtonIsAbout20AcrossNearItsMiddleInsideItsArea) {
  const Bitmap& face = bitmap(kFace);
  int left = face.width, right = -1, top = face.height, bottom = -1;
  double sum_x = 0.0, sum_y = 0.0;
  int count = 0;
  for (int y = 0; y < face.height; ++y) {
    for (int x = 0; x < face.width; ++x) {
      // The box and the centroid are both taken from the red pixels; the centroid must lie within
      // a pixel of kMagStarterButton, and each side of the box must measure 17 to 23 pixels.
      if (!red(face.colour(x, y))) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      sum_x += x, sum_y += y, ++count;
    }
  }
  ASSERT_GT(count, 0);
  EXPECT_NEAR(sum_x / count, kMagStarterButton.x, 1.0);
  EXPECT_NEAR(sum_y / count, kMagStarterButton.y, 1.0);
  EXPECT_GE(right - left + 1, 17);
  EXPECT_LE(right - left + 1, 23);
  EXPECT_GE(bottom - top + 1, 17);
  EXPECT_LE(bottom - top + 1, 23);
  // Inside the start area.
  EXPECT_GE(left, kStartArea.x);
  EXPECT_LE(right, kStartArea.right());
  EXPECT_GE(top, kStartArea.y);
  EXPECT_LE(bottom, kStartArea.bottom());
}

// ---- The key in each frame -----------------------------------------------------------------

struct KeyFrame {
  const char* name;
  std::uint32_t id;
  // Measured by degrees_clockwise_from_up, so 180 is straight down and values below it lean right
  // on the face.
  double min_angle, max_angle;          // where the shaft points, degrees clockwise from up
  // word_top is only a lower bound on y, because y grows downwards; no bottom edge is checked.
  int word_left, word_right, word_top;  // where on the face the word it points at stands
};

void PrintTo(const KeyFrame& k, std::ostream* os) { *os << k.name; }

class MagKeyFrame : public MagArtwork, public ::testing::WithParamInterface<KeyFrame> {
 protected:
  // From the grip to the middle of the lit metal beyond the bow: the shaft's direction. The key's
  // shadow and the face pixels round its edges are darker than the metal.
  static double shaft_angle(const Bitmap& frame) {
    double sum_x = 0.0, sum_y = 0.0;
    int count = 0;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const double dx = x + 0.5 - kGripX, dy = y + 0.5 - kGripY;
        // Pixels within 15 of the grip (the bow) and pixels of brightness 110 or less (shadow and
        // edges) are skipped. The mean offset of what remains gives the direction.
        if (std::hypot(dx, dy) < 15.0 || brightness(frame.colour(x, y)) <= 110) continue;
        sum_x += dx, sum_y += dy, ++count;
      }
    }
    return degrees_clockwise_from_up(sum_x / count, sum_y / count);
  }
};

TEST_P(MagKeyFrame, StandsOnPureBlackAsOnePieceAboutTheGrip) {
  const Bitmap& frame = bitmap(GetParam().id);
  EXPECT_FALSE(pure_black(frame.colour(46, 36))) << "the grip";
  std::vector<char> seen(static_cast<std::size_t>(frame.width) * frame.height, 0);
  // A stack-based fill over the four neighbours from the grip, never entering pure black, counts
  // the pixels joined to it.
  std::vector<std::pair<int, int>> pending{{46, 36}};
  int reached = 0;
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) continue;
    // seen is indexed row by row. Marking a pixel before pushing its neighbours keeps each pixel
    // from being counted twice.
    char& s = seen[static_cast<std::size_t>(y) * frame.width + x];
    if (s || pure_black(frame.colour(x, y))) continue;
    s = 1;
    ++reached;
    pending.insert(pending.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
  }
  int picture = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      if (pure_black(frame.colour(x, y))) continue;
      ++picture;
      EXPECT_LT(std::hypot(x + 0.5 - kGripX, y + 0.5 - kGripY), 40.0) << x << ", " << y;
    }
  }
  // Every non-black pixel is counted in the second pass, so equal counts mean no part of the key
  // stands apart from the grip.
  EXPECT_EQ(reached, picture) << "every pixel of the key joins the grip";
  // Pure black inside the picture only where the face shows through the ring hole of the bow.
  for (const auto& [x, y] : enclosed_black(frame)) {
    // Any black pixel that the picture encloses must lie within 8 of the grip, where the ring hole
    // is.
    EXPECT_LT(std::hypot(x + 0.5 - kGripX, y + 0.5 - kGripY), 8.0) << x << ", " << y;
  }
}

TEST_P(MagKeyFrame, ShaftPointsItsWay) {
  const double angle = shaft_angle(bitmap(GetParam().id));
  EXPECT_GE(angle, GetParam().min_angle);
  EXPECT_LE(angle, GetParam().max_angle);
}

// Drawn at its origin over the face, the key's shaft leads from the grip straight to its word.
TEST_P(MagKeyFrame, PointsAtItsLetteringOnTheFace) {
  const KeyFrame& k = GetParam();
  const double radians = shaft_angle(bitmap(k.id)) * std::numbers::pi / 180.0;
  const double grip_x = kGripX + kKeyX, grip_y = kGripY + kKeyY;
  std::optional<std::pair<int, int>> hit;
  // Steps along the shaft's line in tenths of a pixel, starting 12 out to pass the lock. At each
  // step it tests a 3 by 3 neighbourhood so that a line running between letter strokes still hits.
  // It records the point on the line, not the lettering pixel itself.
  for (double d = 12.0; !hit; d += 0.1) {
    const int x = static_cast<int>(grip_x + d * std::sin(radians));
    const int y = static_cast<int>(grip_y - d * std::cos(radians));
    // Leaving the dial with nothing found breaks out with hit empty, which the assertion below
    // reports.
    if (std::hypot(x + 0.5 - kDialX, y + 0.5 - kDialY) >= 39.0) break;
    for (int dx = -1; dx <= 1 && !hit; ++dx) {
      for (int dy = -1; dy <= 1 && !hit; ++dy) {
        if (lettering(x + dx, y + dy)) hit = std::pair{x, y};
      }
    }
  }
  ASSERT_TRUE(hit.has_value()) << "the shaft's line meets no lettering on the dial";
  EXPECT_GE(hit->first, k.word_left);
  EXPECT_LE(hit->first, k.word_right);
  EXPECT_GE(hit->second, k.word_top);
}

INSTANTIATE_TEST_SUITE_P(Frames, MagKeyFrame,
                         ::testing::Values(KeyFrame{"auf_lower_left", frame(0), 200.0, 235.0, 13, 45, 57},
                                           KeyFrame{"r_straight_down", frame(1), 175.0, 185.0, 51, 61, 80},
                                           KeyFrame{"l_down_and_a_little_right", frame(2), 150.0, 172.0, 62, 75, 78},
                                           KeyFrame{"beide_lower_right", frame(3), 115.0, 150.0, 76, 98, 57},
                                           KeyFrame{"beyond_beide_as_beide", frame(4), 115.0, 150.0, 76, 98, 57}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace GAUGE_UNITY_ID
