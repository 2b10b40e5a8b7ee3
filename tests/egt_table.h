// The exhaust-gas temperature gauge's records table (gauge_table.h): the dial, then the needle on
// variable 144; one mouse group that carries only the gauge's help id, and no area.
#pragma once

#include "../gauges/egt/egt_layout.h"
#include "gauge_table.h"

namespace testing_support {

// A point of the push-button that the artwork paints at the dial's upper right: paint, not an area.
inline constexpr layout::Point kEgtPushButton{268, 48};

inline const GaugeTable kEgtTable{
    .module = module_named("egt"),
    .header_size = 75,
    .background = layout::egt::kDial,
    .elements =
        {
            {
                .name = "dial",
                .kind = ElementKind::kStaticImage,
                .bitmap = EGT_DIAL_BITMAP,
                .at = {0, 0},
            },
            {
                .name = "needle",
                .kind = ElementKind::kNeedle,
                .bitmap = EGT_NEEDLE_BITMAP,
                .at = layout::egt::kPivot,
                .offset = layout::egt::kNeedlePivot,
                .token = 144,
                .needle_point = layout::egt::kNeedlePoint,
                .dial = layout::egt::kDialMarks,
            },
        },
    .prepared = {},
    .mouse_list =
        {
            {
                .kind = gauge::kGroupStart,
                .help_id = 0xA517,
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
            {"the push-button of the artwork", kEgtPushButton},
            {"the dial's face", {150, 150}},
        },
};

}  // namespace testing_support
