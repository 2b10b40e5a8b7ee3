// The exhaust-gas temperature gauge: one needle over a dial marked 0 to 160 °C, showing host
// variable 144 held within 0.0 to 17000.0 (17000.0 is the 160 mark).
#include "fpu.h"
#include "frame.h"
#include "gauge_identity.h"
#include "egt_layout.h"

namespace gauge {
namespace {

using namespace layout::egt;

// The needle's value is held within its dial table.
constexpr double kLowerLimit = kDialMarks[0].value;
constexpr double kUpperLimit = kDialMarks[kDialMarkCount - 1].value;

extern Needle egt_needle;

// The host places variable 144 in the needle's own record before each call. A value outside the
// dial is replaced in the record itself, whole, so the record and the returned value always
// agree; a value on the dial leaves the record untouched, and the previous value is the host's.
double GAUGE_CALL egt_needle_value(HostVar* var) {
  if (var->value > kUpperLimit) store_whole(var->value, kUpperLimit);
  if (!(var->value >= kLowerLimit)) store_whole(var->value, kLowerLimit);  // negative, or not a number
  return var->value;
}

constinit DialPoint egt_dial_points[] = {
    {
        .x = kDialMarks[0].x,
        .y = kDialMarks[0].y,
        .value = kDialMarks[0].value,
    },
    {
        .x = kDialMarks[1].x,
        .y = kDialMarks[1].y,
        .value = kDialMarks[1].value,
    },
    {
        .x = kDialMarks[2].x,
        .y = kDialMarks[2].y,
        .value = kDialMarks[2].value,
    },
};
static_assert(sizeof egt_dial_points / sizeof egt_dial_points[0] == kDialMarkCount);

constinit ElementHeader* egt_dial_next[] = {
    &egt_needle.header,
    nullptr,
};

constinit StaticImage egt_dial{
    .header = {
        .kind = kStaticImage,
        .bitmap_id = EGT_DIAL_BITMAP,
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
        .image_flags = kStaticImageFlags,  // the flags every background carries; their meaning is the host's
    },
};

constinit Needle egt_needle{
    .header = {
        .kind = kNeedle,
        .bitmap_id = EGT_NEEDLE_BITMAP,
        .x = kPivot.x,
        .y = kPivot.y,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = kNeedlePivot.x,
        .offset_y = kNeedlePivot.y,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = nullptr,
        .failure_list = nullptr,
        .image_flags = kMovingImageFlags,  // the flags every moving element carries
    },
    .var = {
        .token = 144,
    },
    .callback = egt_needle_value,
    .words_92 = {},
    .needle_x = kNeedlePoint.x,
    .needle_y = kNeedlePoint.y,
    .dial_points = egt_dial_points,
    .dial_point_count = kDialMarkCount,
    // The word at offset 120, 6 in every needle of ours as in the needles of the period these follow:
    // its meaning is the host's, and nothing in the modules or the bench reads it.
    .word_120 = 6,
};

constinit ElementHeader* egt_root_slot = &egt_dial.header;

// One group without areas; it carries only the gauge's help id: the number of the simulator's own
// help text shown over the gauge (0 would show none); the module gives it no meaning of its own.
constinit MouseArea egt_mouse_areas[] = {
    {
        .kind = kGroupStart,
        .cursor = -1,  // no cursor of its own over the gauge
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

// The header's size field, 75: the value this gauge was designed with; the host reads it and nothing
// here depends on it (docs/adding-a-gauge.md, "The header's size field").
constinit GaugeHeader gauge_header = frame_gauge_header(GAUGE_NAME, &egt_root_slot, 75);

// Nothing is prepared at set-up: the needle's own record is the only variable the gauge uses.
constinit const GaugeDefinition gauge_definition{
    .mouse_areas = egt_mouse_areas,
    .prepared_variables = nullptr,
    .prepared_variable_count = 0,
};

}  // namespace gauge
