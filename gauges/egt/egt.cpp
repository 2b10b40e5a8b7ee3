// The exhaust-gas temperature gauge: one needle over a dial marked 0 to 160 °C, showing host
// variable 144 held within 0.0 to 17000.0 (17000.0 is the 160 mark).
#include "frame.h"

namespace gauge {
namespace {

constexpr double kLowerLimit = 0.0;
constexpr double kUpperLimit = 17000.0;

extern Needle egt_needle;

// The host places variable 144 in the needle's own record before each call. A value outside the
// dial is replaced in the record itself, whole, so the record and the returned value always
// agree; a value on the dial leaves the record untouched, and the previous value is the host's.
double GAUGE_CALL egt_needle_value(HostVar* var) {
  if (var->value > kUpperLimit) var->value = kUpperLimit;
  if (!(var->value >= kLowerLimit)) var->value = kLowerLimit;  // negative, or not a number
  return var->value;
}

constinit DialPoint egt_dial_points[] = {
    {
        .x = 54,
        .y = 109,
        .value = kLowerLimit,
    },
    {
        .x = 150,
        .y = 65,
        .value = 8500.0,
    },
    {
        .x = 255,
        .y = 106,
        .value = kUpperLimit,
    },
};

constinit ElementHeader* egt_dial_next[] = {
    &egt_needle.header,
    nullptr,
};

constinit StaticImage egt_dial{
    .header = {
        .kind = kStaticImage,
        .bitmap_id = 4096,
        .x = 0,
        .y = 0,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = 0,
        .offset_y = 0,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = egt_dial_next,
        .failure_list = nullptr,
        .image_flags = kStaticImageFlags,
    },
};

constinit Needle egt_needle{
    .header = {
        .kind = kNeedle,
        .bitmap_id = 8192,
        .x = 150,
        .y = 235,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = 5,
        .offset_y = 5,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = nullptr,
        .failure_list = nullptr,
        .image_flags = kMovingImageFlags,
    },
    .var = {
        .token = 144,
    },
    .callback = egt_needle_value,
    .words_92 = {},
    .needle_x = 136,
    .needle_y = 5,
    .dial_points = egt_dial_points,
    .dial_point_count = 3,
    .word_120 = 6,
};

constinit ElementHeader* egt_root_slot = &egt_dial.header;

// One group without areas; it carries only the gauge's help id.
constinit MouseArea egt_mouse_areas[] = {
    {
        .kind = kGroupStart,
        .cursor = -1,
        .help_id = 0xA517,
    },
    {
        .kind = kGroupEnd,
        .cursor = -1,
    },
    {
        .kind = kEndOfList,
        .cursor = -1,
    },
};

}  // namespace

constinit GaugeHeader gauge_header = frame_gauge_header("Zelmo WW1 EGT", &egt_root_slot, 75);

// Nothing is prepared at set-up: the needle's own record is the only variable the gauge uses.
constinit const GaugeDefinition gauge_definition{
    .mouse_areas = egt_mouse_areas,
    .prepared_variables = nullptr,
    .prepared_variable_count = 0,
};

}  // namespace gauge
