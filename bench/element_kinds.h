// What the bench knows of each element kind of the format, stated once: its name and record size,
// the image flags it carries, how the host draws it, its value sides (variable record, value
// callback, scale), the fields that hold module addresses and the words that belong to the host.
//
// Everything in the bench that treats elements by kind (the host asking for a value, the records
// walker, validate, inspect, render, preview) reads this table instead of testing the kind itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "records.h"

namespace bench {

// Which value side of an element: needles and frame images have one, sliders an x and a y side.
enum class Side { kMain, kX, kY };

// "" for the main side, "x" and "y" for a slider's.
const char* side_name(Side side);

// A field of a record: its offset, its size in bytes and its name as the bench reports it.
struct FieldLayout {
  std::uint32_t offset;
  std::uint32_t size;
  const char* name;
};

// One value side of an element kind: where its variable record, value callback and scale lie.
struct ValueSideLayout {
  Side side;
  std::uint32_t var;                   // offset of its variable record (gauge::HostVar)
  std::uint32_t callback;              // offset of its value callback
  std::optional<std::uint32_t> scale;  // offset of its scale (a double, pixels per unit), sliders only
  const char* callback_field;          // the callback's field name: "callback", "x_callback"
  // Whether the side works without a callback: the host then takes its variable as it comes.
  bool callback_optional;
};

// How the host draws an element of a kind from its value.
enum class Drawing {
  kStill,   // its bitmap with its offset point on its position
  kTurned,  // turned about its pivot towards the dial point its value names
  kMoved,   // moved from its position by value times scale, on x and on y
  kFramed,  // the bitmap of the frame its value picks
};

struct ElementKind {
  std::uint32_t kind;
  const char* name;  // "static image", "needle", "slider", "frame image"
  std::uint32_t size;
  std::uint32_t image_flags;  // the value of the header's image_flags for this kind
  Drawing drawing;
  std::span<const ValueSideLayout> sides;
  std::span<const FieldLayout> pointers;    // the fields beyond the header that hold module addresses
  std::span<const FieldLayout> host_words;  // fields the host fills, 0 in the module

  const ValueSideLayout* side(Side which) const;
};

// The header's fields that hold module addresses, in every kind.
inline constexpr FieldLayout kHeaderPointers[] = {
    {offsetof(gauge::ElementHeader, gauge_header), 4, "gauge_header"},
    {offsetof(gauge::ElementHeader, next_list), 4, "next_list"},
    {offsetof(gauge::ElementHeader, failure_list), 4, "failure_list"},
};

// The kinds the bench knows, in kind order.
std::span<const ElementKind> element_kinds();
// The kind's description, or nullptr for a kind the bench does not know.
const ElementKind* element_kind(std::uint32_t kind);
const char* element_kind_name(std::uint32_t kind);      // "unknown" for a kind the bench does not know
std::uint32_t element_record_size(std::uint32_t kind);  // 0 for a kind the bench does not know

// The frames of a frame image that the bench reads, checks, draws and previews: a bound on a count
// the module states.
inline constexpr std::uint32_t kMaxFrames = 256;

// The bitmap id of frame `frame` of a frame image with base id `base` and step `step`.
std::uint32_t frame_bitmap(std::uint32_t base, std::uint32_t step, std::uint32_t frame);
// Whether `value` picks one of `count` frames: the value truncated toward zero is a frame index.
bool picks_frame(double value, std::uint32_t count);
// The frame the host shows for `value`: the value truncated, held within the frames; 0 for NaN
// and the infinities. `count` must not be 0.
std::uint32_t shown_frame(double value, std::uint32_t count);

// How far a slider's bitmap moves for `value` on a side of scale `scale`, in whole pixels: value
// times scale, rounded to the nearest. Not finite or far beyond any picture for absurd inputs;
// callers bound it as they need.
double slider_travel(double value, double scale);

}  // namespace bench
