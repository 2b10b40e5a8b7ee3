// Draws a gauge as the host would: asks every element's value callback and draws the element tree
// in order over the background. `set_up` brings a freshly loaded module to the state to draw
// (variables, set-up, clicks); `render` itself runs nothing else, so that it can draw the same host
// again and again, as a panel does.
//
// - A static image stands with its offset point at its position.
// - A needle is turned about its pivot (its offset point, placed at its position). Its direction
//   is interpolated linearly in value between the directions from the position to the two dial
//   points whose values enclose the value; at a dial value it points at that dial point. The
//   needle bitmap points to +x from its pivot. Values outside the table are held at its ends.
// - A slider stands moved from its position by value times scale, on x and on y, rounded to the
//   nearest pixel and held within 2^40 pixels either way.
// - A frame image shows the bitmap of its frame: the base id plus the frame step times the value
//   truncated, held within 0 to the frame count less one.
//
// Values that cannot be drawn as they are, are drawn at a fixed place and reported in the element's
// `problem`: a needle with value NaN at its first dial point (infinities are held at the table's
// ends like any value beyond them); a slider side whose value times scale is not finite (NaN, or
// infinity) at its position on that axis; a frame image with a value that is not finite in frame 0.
// Positions, offsets and dial points of any 32-bit value are drawn without overflow: whatever lies
// off the picture is left out.
// - Pure black (RGB 0, 0, 0) is transparent in every bitmap.
//
// The picture is RGBA: transparent where no element covers it. Needles are antialiased by
// supersampling; every other bitmap is drawn pixel for pixel, enlarged by `scale`.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gauge_records.h"
#include "host.h"
#include "picture.h"
#include "records.h"

namespace bench {

// The value an element is drawn with instead of asking its callback.
struct ValueOverride {
  std::size_t element = 0;  // index in drawing order
  Side side = Side::kMain;  // kX or kY for a slider
  double value = 0;
};

// The state of a gauge to draw: host variables, placed before set-up, then clicks.
struct GaugeState {
  std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 8>>> variables;
  std::vector<std::pair<std::int32_t, std::int32_t>> clicks;  // in background pixels
};

struct RenderOptions {
  std::vector<ValueOverride> values;
  std::set<std::size_t> hidden;  // elements not drawn, by index
  int scale = 1;                 // 1 to kMaxScale
};

inline constexpr int kMaxScale = 64;
// compose() refuses a picture larger than this, 128 MiB of RGBA (a 5792 x 5792 picture); the
// exhaust-gas temperature gauge at scale 16 takes 23 million pixels.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 25;

// How one element was drawn.
struct DrawnElement {
  std::size_t index = 0;
  std::uint32_t kind = 0;
  std::uint32_t bitmap = 0;        // the bitmap drawn (a frame image's chosen frame)
  double value = 0;                // needle and frame image; a slider's y value
  double x_value = 0;              // a slider's x value
  double angle = 0;                // a needle's direction, radians from +x, y downward
  std::int64_t left = 0, top = 0;  // where the bitmap's top-left corner stood (not for needles)
  bool drawn = false;
  std::string note;     // why it was not drawn, when it was not
  std::string problem;  // a value that could not be drawn as it is, and where it was drawn instead
};

struct Rendering {
  Picture picture;
  std::vector<DrawnElement> elements;
};

// "value 1.5, pointing 12.50 degrees from +x (y down)": how the element was drawn, for people.
std::string describe(const DrawnElement& element);

// Places the variables, runs set-up, then the clicks in order, on a freshly loaded module; returns
// the events the clicks sent. Guest faults and bench errors propagate.
std::vector<Event> set_up(Host& host, const GaugeState& state);

// Draws the gauge as it stands: place_elements, then compose. Runs neither set-up nor clicks.
// Guest faults and bench errors propagate.
Rendering render(Host& host, const RenderOptions& options);

// Where each element of a set-up gauge stands now: asks every value callback (or takes the
// override) and picks the bitmap, corner, angle or frame as render draws it. A live panel sends
// these to a page that composes the same picture from the bitmaps. Throws HostError when the gauge
// has no background to draw on; guest faults propagate.
std::vector<DrawnElement> place_elements(Host& host, const GaugeRecords& records,
                                         const std::vector<ValueOverride>& values = {},
                                         const std::set<std::size_t>& hidden = {});

// Draws placed elements in order over a transparent picture of the background's size times
// `scale`: what render returns for the same placements. A scale outside 1 to kMaxScale throws
// std::invalid_argument, a picture above kMaxPicturePixels HostError.
Picture compose(const PeImage& image, const GaugeRecords& records, const std::vector<DrawnElement>& placed, int scale);

// The direction, in radians from +x with y downward, from (x, y) that a needle at `value` points
// in; nullopt for a table of fewer than two points.
std::optional<double> needle_angle(const std::vector<gauge::DialPoint>& table, std::int32_t x, std::int32_t y,
                                   double value);

// A bitmap as every element draws it: its palette colours, pure black (and indices past the
// palette) transparent.
Picture bitmap_picture(const Bitmap& bitmap);

}  // namespace bench
