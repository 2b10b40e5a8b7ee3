// The fuel gauge's records table (gauge_table.h): the dial, the needle on variable 304 and the label
// plate over its hub; set-up prepares variables 303 and 305, the needle's other two; one empty mouse
// group.
#pragma once

#include "../gauges/fuel/fuel_layout.h"
#include "gauge_table.h"

namespace testing_support {

inline const GaugeTable kFuelTable{
    .module = module_named("fuel"),
    .header_size = 181,
    .background = layout::fuel::kDial,
    .elements =
        {
            {
                .name = "dial",
                .kind = ElementKind::kStaticImage,
                .bitmap = FUEL_DIAL_BITMAP,
                .at = {0, 0},
            },
            {
                .name = "needle",
                .kind = ElementKind::kNeedle,
                .bitmap = FUEL_NEEDLE_BITMAP,
                .at = layout::fuel::kPivot,
                .offset = layout::fuel::kNeedlePivot,
                .token = 304,
                .needle_point = layout::fuel::kNeedlePoint,
                .dial = layout::fuel::kDialMarks,
            },
            {
                .name = "label_plate",
                .kind = ElementKind::kStaticImage,
                .bitmap = FUEL_LABEL_PLATE_BITMAP,
                .at = {layout::fuel::kLabelPlate.x, layout::fuel::kLabelPlate.y},
            },
        },
    .prepared = {303, 305},
    .mouse_list =
        {
            {
                .kind = gauge::kGroupStart,
            },
            {
                .kind = gauge::kGroupEnd,
            },
            {
                .kind = gauge::kEndOfList,
            },
        },
    .areas = {},
    .no_area =
        {
            {"the dial's face", {100, 100}},
        },
};

}  // namespace testing_support
