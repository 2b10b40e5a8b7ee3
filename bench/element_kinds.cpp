// The table of the element kinds the bench knows, and the frame and slider arithmetic that every
// reader of elements shares.
#include "element_kinds.h"

#include <cmath>

namespace bench {
namespace {

using gauge::ElementHeader;
using gauge::FrameImage;
using gauge::Needle;
using gauge::Slider;
using gauge::StaticImage;

// A static image has no value side and no pointer beyond the header; its image_record and
// host_words fields both belong to the host.
constexpr FieldLayout kStaticHostWords[] = {
    {offsetof(StaticImage, image_record), 4, "image record"},
    {offsetof(StaticImage, host_words), sizeof(StaticImage::host_words), "host words 64 to 79"},
};

// These asserts let needles and frame images share one side layout, kMainSide, which is read at
// Needle's offsets.
static_assert(offsetof(Needle, var) == offsetof(FrameImage, var));
static_assert(offsetof(Needle, callback) == offsetof(FrameImage, callback));
// The main side's callback is required. A slider's two sides each have a scale and an optional
// callback.
constexpr ValueSideLayout kMainSide[] = {
    {Side::kMain, offsetof(Needle, var), offsetof(Needle, callback), std::nullopt, "callback", false},
};
constexpr FieldLayout kNeedlePointers[] = {
    {offsetof(Needle, callback), 4, "callback"},
    {offsetof(Needle, dial_points), 4, "dial_points"},
};
constexpr FieldLayout kNeedleHostWords[] = {
    {offsetof(Needle, host_words), sizeof(Needle::host_words), "host words 124 to 223"},
};

constexpr ValueSideLayout kSliderSides[] = {
    {Side::kX, offsetof(Slider, x_var), offsetof(Slider, x_callback), offsetof(Slider, x_scale), "x_callback", true},
    {Side::kY, offsetof(Slider, y_var), offsetof(Slider, y_callback), offsetof(Slider, y_scale), "y_callback", true},
};
constexpr FieldLayout kSliderPointers[] = {
    {offsetof(Slider, x_callback), 4, "x_callback"},
    {offsetof(Slider, y_callback), 4, "y_callback"},
};
constexpr FieldLayout kSliderHostWords[] = {
    {offsetof(Slider, host_words), sizeof(Slider::host_words), "host words 144 to 167"},
};

constexpr FieldLayout kFramePointers[] = {
    {offsetof(FrameImage, callback), 4, "callback"},
};

// Kept in kind order, as element_kinds() promises. element_kind() searches linearly, so the order
// does not change what it finds.
constexpr ElementKind kKinds[] = {
    {gauge::kStaticImage,
     "static image",
     sizeof(StaticImage),
     gauge::kStaticImageFlags,
     Drawing::kStill,
     {},
     {},
     kStaticHostWords},
    {gauge::kNeedle, "needle", sizeof(Needle), gauge::kMovingImageFlags, Drawing::kTurned, kMainSide, kNeedlePointers,
     kNeedleHostWords},
    {gauge::kSlider, "slider", sizeof(Slider), gauge::kMovingImageFlags, Drawing::kMoved, kSliderSides, kSliderPointers,
     kSliderHostWords},
    {gauge::kFrameImage,
     "frame image",
     sizeof(FrameImage),
     gauge::kMovingImageFlags,
     Drawing::kFramed,
     kMainSide,
     kFramePointers,
     {}},
};

}  // namespace

const char* side_name(Side side) {
  switch (side) {
    case Side::kMain:
      return "";
    case Side::kX:
      return "x";
    case Side::kY:
      return "y";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// Returns nullptr when the kind has no such side, e.g. a needle asked for Side::kX or a static
// image asked for any side.
const ValueSideLayout* ElementKind::side(Side which) const {
  for (const ValueSideLayout& layout : sides) {
    if (layout.side == which) return &layout;
  }
  return nullptr;
}

std::span<const ElementKind> element_kinds() { return kKinds; }

const ElementKind* element_kind(std::uint32_t kind) {
  for (const ElementKind& known : kKinds) {
    if (known.kind == kind) return &known;
  }
  return nullptr;
}

const char* element_kind_name(std::uint32_t kind) {
  const ElementKind* known = element_kind(kind);
  return known != nullptr ? known->name : "unknown";
}

std::uint32_t element_record_size(std::uint32_t kind) {
  const ElementKind* known = element_kind(kind);
  return known != nullptr ? known->size : 0;
}

// Unsigned arithmetic: base 100, step 2, frame 3 gives 106, and a product past 32 bits wraps
// modulo 2^32.
std::uint32_t frame_bitmap(std::uint32_t base, std::uint32_t step, std::uint32_t frame) { return base + step * frame; }

bool picks_frame(double value, std::uint32_t count) {
  const double frame = std::trunc(value);
  // Values between -1 and 0 truncate to zero and pick frame 0, and a count of 0 picks nothing.
  // E.g. 2.7 with 3 frames gives 2, true; 3.0 gives 3, false.
  return frame >= 0 && frame < count;  // false for NaN
}

std::uint32_t shown_frame(double value, std::uint32_t count) {
  // A count of 0 answers 0 here, which also keeps count - 1 below from wrapping. E.g. 7.9 with 5
  // frames truncates to 7 and is held at 4; -3.2 gives 0.
  if (!std::isfinite(value) || count == 0) return 0;
  const double frame = std::trunc(value);
  if (frame <= 0) return 0;
  if (frame >= count - 1) return count - 1;
  return static_cast<std::uint32_t>(frame);
}

// Adding 0.5 before floor rounds halves upward: 2.5 times 3 is 7.5, which gives 8, and -0.5 times
// 1 gives 0.
double slider_travel(double value, double scale) { return std::floor(value * scale + 0.5); }

}  // namespace bench
