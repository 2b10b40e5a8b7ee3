// The fuel quantity gauge: one needle over a dial marked 0 to 2.3 hundred litres, showing the sum
// of three host fuel quantities in US gallons.
#include "frame.h"
#include "fpu.h"
#include "gauge_identity.h"
#include "fuel_layout.h"

namespace gauge {
namespace {

using namespace layout::fuel;

constexpr double kGallonsToHundredLitres = 0.03785;
// The needle's value is held within its dial table.
constexpr double kLowerLimit = kDialMarks[0].value;
constexpr double kUpperLimit = kDialMarks[kDialMarkCount - 1].value;

extern Needle fuel_needle;
extern StaticImage fuel_label_plate;

HostVar host_var_303{
    .token = 303,
};

HostVar host_var_305{
    .token = 305,
};

// The needle's own record brings variable 304; the other two are read here, 303 before 305, and
// summed in a fixed order so the result does not depend on the compiler. Each step is rounded to
// a double as it is taken, whatever the host's x87 mode: a sum beyond the largest double is an
// infinity, not a value that the next step brings back.
double GAUGE_CALL fuel_needle_value(HostVar* var) {
  const double own = var->value;
  read_variable(&host_var_303);
  read_variable(&host_var_305);
  const FpuMode mode;
  const double sum = as_double(as_double(own + host_var_305.value) + host_var_303.value);
  const double quantity = product(sum, kGallonsToHundredLitres);
  if (quantity > kUpperLimit) return kUpperLimit;
  if (!(quantity >= kLowerLimit)) return kLowerLimit;  // negative, or not a number
  return quantity;
}

constinit DialPoint fuel_dial_points[] = {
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
    {
        .x = kDialMarks[3].x,
        .y = kDialMarks[3].y,
        .value = kDialMarks[3].value,
    },
};
static_assert(sizeof fuel_dial_points / sizeof fuel_dial_points[0] == kDialMarkCount);

constinit ElementHeader* fuel_dial_next[] = {
    &fuel_needle.header,
    nullptr,
};

constinit ElementHeader* fuel_needle_next[] = {
    &fuel_label_plate.header,
    nullptr,
};

constinit StaticImage fuel_dial{
    .header = {
        .kind = kStaticImage,
        .bitmap_id = FUEL_DIAL_BITMAP,
        .x = 0,
        .y = 0,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = 0,
        .offset_y = 0,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = fuel_dial_next,
        .failure_list = nullptr,
        .image_flags = kStaticImageFlags,
    },
};

constinit Needle fuel_needle{
    .header = {
        .kind = kNeedle,
        .bitmap_id = FUEL_NEEDLE_BITMAP,
        .x = kPivot.x,
        .y = kPivot.y,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = kNeedlePivot.x,
        .offset_y = kNeedlePivot.y,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = fuel_needle_next,
        .failure_list = nullptr,
        .image_flags = kMovingImageFlags,
    },
    .var = {
        .token = 304,
    },
    .callback = fuel_needle_value,
    .words_92 = {},
    .needle_x = kNeedlePoint.x,
    .needle_y = kNeedlePoint.y,
    .dial_points = fuel_dial_points,
    .dial_point_count = kDialMarkCount,
    // The word at offset 120, 6 in every needle of ours as in the needles of the period these follow:
    // its meaning is the host's, and nothing in the modules or the bench reads it.
    .word_120 = 6,
};

constinit StaticImage fuel_label_plate{
    .header = {
        .kind = kStaticImage,
        .bitmap_id = FUEL_LABEL_PLATE_BITMAP,
        .x = kLabelPlate.x,
        .y = kLabelPlate.y,
        .previous_x = 0,
        .previous_y = 0,
        .offset_x = 0,
        .offset_y = 0,
        .gauge_header = &gauge_header,
        .previous_element = nullptr,
        .next_list = nullptr,
        .failure_list = nullptr,
        .image_flags = kStaticImageFlags,
    },
};

constinit ElementHeader* fuel_root_slot = &fuel_dial.header;

constinit MouseArea fuel_mouse_areas[] = {
    {
        .kind = kGroupStart,
        .cursor = -1,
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

constinit HostVar* const fuel_prepared_variables[] = {
    &host_var_303,
    &host_var_305,
};

}  // namespace

constinit GaugeHeader gauge_header = frame_gauge_header(GAUGE_NAME, &fuel_root_slot, 181);

constinit const GaugeDefinition gauge_definition{
    .mouse_areas = fuel_mouse_areas,
    .prepared_variables = fuel_prepared_variables,
    .prepared_variable_count = 2,
};

}  // namespace gauge
