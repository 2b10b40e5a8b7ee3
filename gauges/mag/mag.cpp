// The magneto/starter switch: a key with five positions on a dial lettered AUF, R, L and BEIDE,
// turned one step at a time by clicks left or right of the key's middle, and a starter button.
//
// The module keeps the key position itself. While host variable 136 is above the threshold the
// host owns the key: the picture follows host variable 132 and knob clicks send the event of the
// new position; otherwise the module owns it, knob clicks only move it, and the starter is live.
#include "fpu.h"
#include "frame.h"
#include "gauge_identity.h"
#include "mag_layout.h"

namespace gauge {
namespace {

using namespace layout::mag;

constexpr double kHostOwnsKeyAbove = 1000.0;  // strictly above: 1000.0 itself leaves the key to the module
constexpr double kFirstPosition = 0.0;        // AUF
constexpr double kLastPosition = 4.0;         // one step beyond BEIDE
constexpr double kStep = 1.0;
constexpr double kStarterAbove = 2.0;         // the starter turns the engine only at BEIDE and beyond
constexpr i32 kFirstPositionNumber = 0;
constexpr i32 kLastPositionNumber = 4;
constexpr u32 kPositionEventBase = 0x101E7;  // + position: 0x101E7 (AUF) to 0x101EB
constexpr u32 kStarterEvent = 0x101EB;
constexpr u32 kEventParameter = 0;

constexpr u32 kFaceBitmap = MAG_FACE_BITMAP;
constexpr u32 kKeyFirstFrameBitmap = MAG_KEY_FIRST_BITMAP;
constexpr u32 kKeyFrameStep = MAG_KEY_FRAME_STEP;
constexpr u32 kKeyFrameCount = MAG_KEY_FRAME_COUNT;

// What the areas ask of the host: its cursor numbers over them (-1: none of their own) and the
// mouse events (the bits of the mask) for which it calls the handler. The numbers are the host's;
// the module only hands them over, as the gauge it follows did.
constexpr i32 kCursorRightKnob = 1;
constexpr i32 kCursorLeftKnob = 2;
constexpr i32 kCursorStartButton = 5;
constexpr i32 kNoCursor = -1;
constexpr u32 kClickEventMask = kMousePress;

extern FrameImage switch_key;

// One of 0.0, 1.0, 2.0, 3.0 and 4.0, from load to unload; set-up and tear-down leave it alone.
constinit double switch_position = kFirstPosition;

constinit HostVar host_var_136{
    .token = 136,
};

// Read as the i32 in the first four bytes of its value, never as a double.
constinit HostVar host_var_132{
    .token = 132,
};

// Reads variable 136 afresh and tells whether the host owns the key now.
bool host_owns_key() {
  read_variable(&host_var_136);
  return host_var_136.value > kHostOwnsKeyAbove;  // false for NaN as well
}

// The host's key position: the i32 in the first four bytes of variable 132's value as last read;
// the other four bytes play no part.
i32 host_position_number() {
  i32 number;
  __builtin_memcpy(&number, &host_var_132.value, sizeof number);
  return number;
}

// Moves the key `step` (one step either way), held within the first and last positions, and
// returns the new position's number. The step is a 64-bit operation rounding to nearest whatever
// the host's x87 mode: rounding downward, 1.0 - 1.0 would be -0.0.
i32 move_key(double step) {
  const FpuMode mode;
  switch_position += step;
  if (switch_position < kFirstPosition) switch_position = kFirstPosition;
  if (switch_position > kLastPosition) switch_position = kLastPosition;
  return truncated(switch_position);
}

void send_position_event(i32 number) {
  send_event(kPositionEventBase + static_cast<u32>(number), kEventParameter);
}

// Reads 136 then 132 on every call; takes the host's position when the host owns the key and
// gives one from 0 to 4. Returns the position, which is the frame to show.
double GAUGE_CALL switch_frame_value(HostVar* /*own: token 0, never read*/) {
  const bool host_owns = host_owns_key();
  read_variable(&host_var_132);
  if (host_owns) {
    const i32 number = host_position_number();
    if (number >= kFirstPositionNumber && number <= kLastPositionNumber) {
      switch_position = static_cast<double>(number);
    }
  }
  return switch_position;
}

// One step towards AUF, held at AUF, whoever owns the key. While the host owns it, the event of the
// new position follows, also when the key could not move.
u32 GAUGE_CALL knob_left_click(const MousePoint* /*point*/, u32 /*flags*/) {
  const bool host_owns = host_owns_key();
  const i32 number = move_key(-kStep);
  if (host_owns) send_position_event(number);
  return 0;
}

// One step towards BEIDE and beyond, held at the last position; sends as the left knob does.
u32 GAUGE_CALL knob_right_click(const MousePoint* /*point*/, u32 /*flags*/) {
  const bool host_owns = host_owns_key();
  const i32 number = move_key(kStep);
  if (host_owns) send_position_event(number);
  return 0;
}

// Starts only while the module owns the key and the key stands beyond L; never moves the key.
u32 GAUGE_CALL start_button_click(const MousePoint* /*point*/, u32 /*flags*/) {
  if (host_owns_key()) return 0;
  if (switch_position > kStarterAbove) send_event(kStarterEvent, kEventParameter);
  return 0;
}

constinit ElementHeader* switch_face_next[] = {
    &switch_key.header,
    nullptr,
};

constinit StaticImage switch_face{
    .header = {
        .kind = kStaticImage,
        .bitmap_id = kFaceBitmap,
        .x = 0,
        .y = 0,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = 0,
        .offset_y = 0,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = switch_face_next,
        .failure_list = nullptr,
        .image_flags = kStaticImageFlags,
    },
};

// Frame i is bitmap 300 + 3 i; the value `switch_frame_value` returns picks the frame.
constinit FrameImage switch_key{
    .header = {
        .kind = kFrameImage,
        .bitmap_id = kKeyFirstFrameBitmap,
        .x = kKeyOrigin.x,
        .y = kKeyOrigin.y,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = 0,
        .offset_y = 0,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = nullptr,
        .failure_list = nullptr,
        .image_flags = kMovingImageFlags,
    },
    .var = {
        .token = 0,
    },
    .callback = switch_frame_value,
    .frame_step = kKeyFrameStep,
    .words_96 = {},
    .frame_count = kKeyFrameCount,
};

constinit ElementHeader* switch_root_slot = &switch_face.header;

// The lower half of the dial, split at column 55 (which answers neither knob), and the starter
// button; nested boxes count from their group's corner.
constinit MouseArea switch_mouse_areas[] = {
    {
        .kind = kGroupStart,
        .x = 0,
        .y = 0,
        .width = 0,
        .height = 0,
        .cursor = kNoCursor,
    },
    {
        .kind = kGroupStart,
        .x = kKnobArea.x,
        .y = kKnobArea.y,
        .width = kKnobArea.width,
        .height = kKnobArea.height,
        .cursor = kNoCursor,
    },
    {
        .kind = kArea,
        .x = 0,
        .y = 0,
        .width = kKnobSplitColumn - kKnobArea.x,
        .height = kKnobArea.height,
        .cursor = kCursorLeftKnob,
        .help_id = 0,
        .event_mask = kClickEventMask,
        .event_id = 0,
        .handler = knob_left_click,
    },
    {
        .kind = kArea,
        .x = kKnobSplitColumn + 1 - kKnobArea.x,
        .y = 0,
        .width = kKnobArea.right() - kKnobSplitColumn,
        .height = kKnobArea.height,
        .cursor = kCursorRightKnob,
        .help_id = 0,
        .event_mask = kClickEventMask,
        .event_id = 0,
        .handler = knob_right_click,
    },
    {
        .kind = kGroupEnd,
        .cursor = kNoCursor,
    },
    {
        .kind = kGroupStart,
        .x = kStartArea.x,
        .y = kStartArea.y,
        .width = kStartArea.width,
        .height = kStartArea.height,
        .cursor = kNoCursor,
    },
    {
        .kind = kArea,
        .x = 0,
        .y = 0,
        .width = kStartArea.width,
        .height = kStartArea.height,
        .cursor = kCursorStartButton,
        .help_id = 0,
        .event_mask = kClickEventMask,
        .event_id = 0,
        .handler = start_button_click,
    },
    {
        .kind = kGroupEnd,
        .cursor = kNoCursor,
    },
    {
        .kind = kGroupEnd,
        .cursor = kNoCursor,
    },
    {
        .kind = kEndOfList,
        .cursor = kNoCursor,
    },
};

constinit HostVar* const switch_prepared_variables[] = {
    &host_var_136,
    &host_var_132,
};

}  // namespace

constinit GaugeHeader gauge_header = frame_gauge_header(GAUGE_NAME, &switch_root_slot, 181);

constinit const GaugeDefinition gauge_definition{
    .mouse_areas = switch_mouse_areas,
    .prepared_variables = switch_prepared_variables,
    .prepared_variable_count = 2,
};

}  // namespace gauge
