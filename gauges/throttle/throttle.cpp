// The throttle quadrant of a single-propeller aircraft: three levers whose knobs show host
// variables 128, 129 and 130, and three mouse areas that turn the pointer's height into a lever
// setting from 0 to 16383 and send it with the lever's event.
#include "fpu.h"
#include "frame.h"
#include "gauge_identity.h"
#include "throttle_layout.h"

namespace gauge {
namespace {

using namespace layout::throttle;

// Pixels a knob moves per lever step, negative upward: its travel over the range 0 to 16383.
constexpr double kLeftLeverYScale = -kLeftKnob.travel / 16383.0;
constexpr double kMiddleLeverYScale = -kMiddleKnob.travel / 16383.0;
constexpr double kRightLeverYScale = -kRightKnob.travel / 16383.0;

// What a knob may show: the host's value held within these limits.
constexpr double kValueUpperLimit = 16384.0;
constexpr double kValueLowerLimit = 0.0;

// The share of the background's height that an area's full lever range spans.
constexpr double kLeftAreaFactor = 0.76;
constexpr double kShortAreaFactor = 0.6;  // middle and right area

// A lever setting sent with an event: whole steps from 0 to 16383.
constexpr double kLeverSteps = 16383.0;
constexpr double kSettingLowest = 0.0;
constexpr double kSettingHighest = 16383.0;
constexpr u32 kSettingWithoutHeight = 0;

// The truncating conversion of a distance in pixels is limited to what an i32 holds.
constexpr double kI32Lowest = -2147483648.0;
constexpr double kI32Highest = 2147483647.0;

constexpr u32 kLeftLeverEvent = 0x1011C;
constexpr u32 kMiddleLeverEvent = 0x10183;
constexpr u32 kRightLeverEvent = 0x1017F;

// What the lever areas ask of the host: its cursor number 5 over them, its help text 0xA019 over
// them, and the mouse events (the bits of the mask) for which it calls the handler. The numbers
// are the host's; the module only hands them over, as the gauge it follows did.
constexpr i32 kLeverCursor = 5;
constexpr u32 kLeverHelpId = 0xA019;
constexpr u32 kLeverEventMask = kMousePress | kMouseDrag;

extern StaticImage quadrant_plate;
extern Slider right_lever;
extern Slider middle_lever;
extern Slider left_lever;

// `value` held within [lowest, highest]; a value that is not a number becomes `lowest`.
double held_within(double value, double lowest, double highest) {
  if (value > highest) return highest;
  if (!(value >= lowest)) return lowest;
  return value;
}

// The host's value, held within 0.0 to 16384.0 and otherwise returned as it is; a value that is
// not a number shows as 0.0. The record is left as the host filled it.
double lever_value(const HostVar* var) {
  return held_within(var->value, kValueLowerLimit, kValueUpperLimit);
}

double GAUGE_CALL left_lever_value(HostVar* var) { return lever_value(var); }

double GAUGE_CALL middle_lever_value(HostVar* var) { return lever_value(var); }

double GAUGE_CALL right_lever_value(HostVar* var) { return lever_value(var); }

// The background's height from the host's image record, which the host fills while it installs
// the tree; 0 while there is no record.
i32 background_height() {
  const ImageRecord* image = *static_cast<ImageRecord* const volatile*>(&quadrant_plate.image_record);
  return image != nullptr ? image->height : 0;
}

// The setting for a point `y` pixels below the top of an area whose lever range spans `factor`
// times the background's height: the whole pixels from the point down to the range's foot, times
// 16383 steps over the range, truncated and held within 0 to 16383. Each double is held within the
// range of its integer before it is truncated, and pixels times steps is taken in doubles, where it
// is exact; so the setting is the truncated quotient wherever the integers hold it, 16383 for any
// point farther above and 0 for any point farther below. Without a height there is no range to
// divide by, and the setting is 0.
//
// Every step is a 64-bit operation whatever the host's x87 mode. No intermediate leaves the double's
// exponent range (the range is at least 0.6 and below 2^31, the pixels below 2^33 in magnitude),
// so they stay in registers.
u32 lever_setting(double factor, i32 y) {
  const FpuMode mode;
  const i32 height = background_height();
  if (height <= 0) return kSettingWithoutHeight;
  const double range = height * factor;
  const i32 pixels = truncated(held_within(range - y, kI32Lowest, kI32Highest));
  const double steps = pixels * kLeverSteps / range;
  return static_cast<u32>(truncated(held_within(steps, kSettingLowest, kSettingHighest)));
}

u32 GAUGE_CALL left_lever_mouse(const MousePoint* point, u32 /*flags*/) {
  send_event(kLeftLeverEvent, lever_setting(kLeftAreaFactor, point->y));
  return 0;
}

u32 GAUGE_CALL middle_lever_mouse(const MousePoint* point, u32 /*flags*/) {
  send_event(kMiddleLeverEvent, lever_setting(kShortAreaFactor, point->y));
  return 0;
}

u32 GAUGE_CALL right_lever_mouse(const MousePoint* point, u32 /*flags*/) {
  send_event(kRightLeverEvent, lever_setting(kShortAreaFactor, point->y));
  return 0;
}

// Shared by the three levers; the host reads it as an empty list.
constinit FailureList lever_failures{};

constinit ElementHeader* quadrant_plate_next[] = {
    &right_lever.header,
    nullptr,
};

constinit ElementHeader* right_lever_next[] = {
    &middle_lever.header,
    nullptr,
};

constinit ElementHeader* middle_lever_next[] = {
    &left_lever.header,
    nullptr,
};

constinit StaticImage quadrant_plate{
    .header = {
        .kind = kStaticImage,
        .bitmap_id = THROTTLE_PLATE_BITMAP,
        .x = 0,
        .y = 0,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = 0,
        .offset_y = 0,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = quadrant_plate_next,
        .failure_list = nullptr,
        .image_flags = kStaticImageFlags,
    },
};

constinit Slider right_lever{
    .header = {
        .kind = kSlider,
        .bitmap_id = THROTTLE_RIGHT_KNOB_BITMAP,
        .x = kRightKnob.at_rest.x,
        .y = kRightKnob.at_rest.y,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = 0,
        .offset_y = 0,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = right_lever_next,
        .failure_list = &lever_failures,
        .image_flags = kMovingImageFlags,
    },
    .x_var = {
        .token = 0,
    },
    .x_callback = nullptr,
    .x_scale = 1.0,
    .word_100 = 0,
    .y_var = {
        .token = 130,
    },
    .y_callback = right_lever_value,
    .y_scale = kRightLeverYScale,
};

constinit Slider middle_lever{
    .header = {
        .kind = kSlider,
        .bitmap_id = THROTTLE_MIDDLE_KNOB_BITMAP,
        .x = kMiddleKnob.at_rest.x,
        .y = kMiddleKnob.at_rest.y,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = 0,
        .offset_y = 0,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = middle_lever_next,
        .failure_list = &lever_failures,
        .image_flags = kMovingImageFlags,
    },
    .x_var = {
        .token = 0,
    },
    .x_callback = nullptr,
    .x_scale = 1.0,
    .word_100 = 0,
    .y_var = {
        .token = 129,
    },
    .y_callback = middle_lever_value,
    .y_scale = kMiddleLeverYScale,
};

constinit Slider left_lever{
    .header = {
        .kind = kSlider,
        .bitmap_id = THROTTLE_LEFT_KNOB_BITMAP,
        .x = kLeftKnob.at_rest.x,
        .y = kLeftKnob.at_rest.y,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = 0,
        .offset_y = 0,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = nullptr,
        .failure_list = &lever_failures,
        .image_flags = kMovingImageFlags,
    },
    .x_var = {
        .token = 0,
    },
    .x_callback = nullptr,
    .x_scale = 1.0,
    .word_100 = 0,
    .y_var = {
        .token = 128,
    },
    .y_callback = left_lever_value,
    .y_scale = kLeftLeverYScale,
};

constinit ElementHeader* quadrant_root_slot = &quadrant_plate.header;

// One group at the background's corner, so the areas' boxes are in background pixels.
constinit MouseArea throttle_mouse_areas[] = {
    {
        .kind = kGroupStart,
        .x = 0,
        .y = 0,
        .width = 0,
        .height = 0,
        .cursor = -1,
        .help_id = 0,
        .event_mask = 0,
        .event_id = 0,
        .handler = nullptr,
        .handler_data = 0,
    },
    {
        .kind = kArea,
        .x = kLeftLeverArea.x,
        .y = kLeftLeverArea.y,
        .width = kLeftLeverArea.width,
        .height = kLeftLeverArea.height,
        .cursor = kLeverCursor,
        .help_id = kLeverHelpId,
        .event_mask = kLeverEventMask,
        .event_id = 0,
        .handler = left_lever_mouse,
        .handler_data = 0,
    },
    {
        .kind = kArea,
        .x = kMiddleLeverArea.x,
        .y = kMiddleLeverArea.y,
        .width = kMiddleLeverArea.width,
        .height = kMiddleLeverArea.height,
        .cursor = kLeverCursor,
        .help_id = kLeverHelpId,
        .event_mask = kLeverEventMask,
        .event_id = 0,
        .handler = middle_lever_mouse,
        .handler_data = 0,
    },
    {
        .kind = kArea,
        .x = kRightLeverArea.x,
        .y = kRightLeverArea.y,
        .width = kRightLeverArea.width,
        .height = kRightLeverArea.height,
        .cursor = kLeverCursor,
        .help_id = kLeverHelpId,
        .event_mask = kLeverEventMask,
        .event_id = 0,
        .handler = right_lever_mouse,
        .handler_data = 0,
    },
    {
        .kind = kGroupEnd,
        .x = 0,
        .y = 0,
        .width = 0,
        .height = 0,
        .cursor = -1,
        .help_id = 0,
        .event_mask = 0,
        .event_id = 0,
        .handler = nullptr,
        .handler_data = 0,
    },
    {
        .kind = kEndOfList,
        .x = 0,
        .y = 0,
        .width = 0,
        .height = 0,
        .cursor = -1,
        .help_id = 0,
        .event_mask = 0,
        .event_id = 0,
        .handler = nullptr,
        .handler_data = 0,
    },
};

}  // namespace

constinit GaugeHeader gauge_header = frame_gauge_header(GAUGE_NAME, &quadrant_root_slot, 146);

constinit const GaugeDefinition gauge_definition{
    .mouse_areas = throttle_mouse_areas,
    .prepared_variables = nullptr,
    .prepared_variable_count = 0,
};

}  // namespace gauge
