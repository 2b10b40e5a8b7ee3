// The tach gauge: one needle over a round dial marked 0 to 3000, showing host variable 136
// held within that range.
#include "fpu.h"
#include "frame.h"
#include "gauge_identity.h"
#include "tach_layout.h"

namespace gauge {
namespace {

using namespace layout::tach;

// The needle's value is held within its dial table.
constexpr double kLowerLimit = kDialMarks[0].value;
constexpr double kUpperLimit = kDialMarks[kDialMarkCount - 1].value;

extern Needle tach_needle;

// The host places variable 136 in the needle's own record before each call. A value outside the
// dial is replaced in the record itself, whole, so the record and the returned value always agree;
// not a number becomes the lower limit.
double GAUGE_CALL tach_needle_value(HostVar* var) {
  if (var->value > kUpperLimit) store_whole(var->value, kUpperLimit);
  if (!(var->value >= kLowerLimit)) store_whole(var->value, kLowerLimit);  // below, or not a number
  return var->value;
}

// The dial table: where the needle points at each value (the layout's marks).
constinit DialPoint tach_dial_points[] = {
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
static_assert(sizeof tach_dial_points / sizeof tach_dial_points[0] == kDialMarkCount);

// The elements the host draws after the background, in order; null ends the list.
constinit ElementHeader* tach_dial_next[] = {
    &tach_needle.header,
    nullptr,
};

// The background: the first element, at (0, 0); it takes no variable.
constinit StaticImage tach_dial{
    .header = {
        .kind = kStaticImage,
        .bitmap_id = TACH_DIAL_BITMAP,  // the resource id of its bitmap (the layout's)
        .x = 0,  // where it stands on the background
        .y = 0,
        .previous_x = 0,  // the host's: where it drew the element last
        .previous_y = 0,
        .offset_x = 0,  // the bitmap's pixel placed at (x, y)
        .offset_y = 0,
        .gauge_header = &gauge_header,  // the gauge it belongs to
        .previous_element = nullptr,  // the host's
        .next_list = tach_dial_next,
        .failure_list = nullptr,  // no picture for a failed instrument
        .image_flags = kStaticImageFlags,  // the flags every background carries
    },
};

constinit Needle tach_needle{
    .header = {
        .kind = kNeedle,
        .bitmap_id = TACH_NEEDLE_BITMAP,
        .x = kPivot.x,  // the needle's pivot on the background
        .y = kPivot.y,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = kNeedlePivot.x,  // the pivot in the needle bitmap
        .offset_y = kNeedlePivot.y,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = nullptr,  // nothing drawn after the needle
        .failure_list = nullptr,
        .image_flags = kMovingImageFlags,  // the flags every moving element carries
    },
    .var = {
        .token = 136,  // the host variable the host places here before each call
    },
    .callback = tach_needle_value,  // asked for the needle's value before each drawing
    .words_92 = {},  // zero, as in every needle
    .needle_x = kNeedlePoint.x,  // the needle bitmap's point the host aims at the dial points
    .needle_y = kNeedlePoint.y,
    .dial_points = tach_dial_points,  // where the needle points at each value
    .dial_point_count = kDialMarkCount,
    // The word at offset 120: every needle of ours carries 6, as the needles of the period that
    // these follow do; its meaning is the host's and nothing in the module or the bench reads it.
    .word_120 = 6,
};

// The host's entry into the element chain: the background.
constinit ElementHeader* tach_root_slot = &tach_dial.header;

// One group without areas: the gauge takes no clicks. A help id other than 0 would name the
// simulator's help text shown over the gauge (the EGT's 0xA517); 0 shows none.
constinit MouseArea tach_mouse_areas[] = {
    {
        .kind = kGroupStart,
        .cursor = -1,  // no cursor of its own
        .help_id = 0,
    },
    {
        .kind = kGroupEnd,  // closes the group
        .cursor = -1,
    },
    {
        .kind = kEndOfList,  // ends the list
        .cursor = -1,
    },
};

}  // namespace

// The gauge header: its name (from gauge.cmake), its element chain, and its size field, which the
// host reads and nothing here depends on; a new gauge gives its background's width.
constinit GaugeHeader gauge_header = frame_gauge_header(GAUGE_NAME, &tach_root_slot, kDial.width);

// Nothing is prepared at set-up: the needle's own record is the only variable the gauge uses.
constinit const GaugeDefinition gauge_definition{
    .mouse_areas = tach_mouse_areas,
    .prepared_variables = nullptr,
    .prepared_variable_count = 0,
};

}  // namespace gauge
