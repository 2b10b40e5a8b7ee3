// The magneto/starter switch's records table (gauge_table.h): the face, then the key, a frame image
// that reads no variable of its own record; set-up prepares variables 136 and 132; the knob's two
// areas either side of the split column in one group and the starter's area in another.
#pragma once

#include "../gauges/mag/mag_layout.h"
#include "gauge_table.h"

namespace testing_support {

// The middle of the starter button the artwork paints inside the starter's area.
inline constexpr layout::Point kMagStarterButton{52, 136};

namespace mag_table {

using namespace layout::mag;

// The cursors the areas ask of the host, and the mouse events they take: clicks.
inline constexpr std::int32_t kRightKnobCursor = 1;
inline constexpr std::int32_t kLeftKnobCursor = 2;
inline constexpr std::int32_t kStarterCursor = 5;
inline constexpr std::uint32_t kClicks = 0x20000000;

// The knob's halves in background pixels: left of the split column and right of it.
inline constexpr layout::Box kLeftKnob{kKnobArea.x, kKnobArea.y, kKnobSplitColumn - kKnobArea.x, kKnobArea.height};
inline constexpr layout::Box kRightKnob{kKnobSplitColumn + 1, kKnobArea.y, kKnobArea.right() - kKnobSplitColumn,
                                        kKnobArea.height};

}  // namespace mag_table

inline const GaugeTable kMagTable{
    .module = module_named("mag"),
    .header_size = 181,
    .background = layout::mag::kFace,
    .elements =
        {
            {
                .name = "face",
                .kind = ElementKind::kStaticImage,
                .bitmap = MAG_FACE_BITMAP,
                .at = {0, 0},
            },
            {
                .name = "key",
                .kind = ElementKind::kFrameImage,
                .bitmap = MAG_KEY_FIRST_BITMAP,
                .at = layout::mag::kKeyOrigin,
                .token = 0,
                .frame_step = MAG_KEY_FRAME_STEP,
                .frame_count = MAG_KEY_FRAME_COUNT,
            },
        },
    .prepared = {136, 132},
    .mouse_list =
        {
            {
                .kind = gauge::kGroupStart,
            },
            {
                .kind = gauge::kGroupStart,
                .box = layout::mag::kKnobArea,
            },
            {
                .kind = gauge::kArea,
                .box = {0, 0, mag_table::kLeftKnob.width, mag_table::kLeftKnob.height},
                .cursor = mag_table::kLeftKnobCursor,
                .event_mask = mag_table::kClicks,
                .handler = true,
            },
            {
                .kind = gauge::kArea,
                .box = {mag_table::kRightKnob.x - layout::mag::kKnobArea.x, 0, mag_table::kRightKnob.width,
                        mag_table::kRightKnob.height},
                .cursor = mag_table::kRightKnobCursor,
                .event_mask = mag_table::kClicks,
                .handler = true,
            },
            {
                .kind = gauge::kGroupEnd,
            },
            {
                .kind = gauge::kGroupStart,
                .box = layout::mag::kStartArea,
            },
            {
                .kind = gauge::kArea,
                .box = {0, 0, layout::mag::kStartArea.width, layout::mag::kStartArea.height},
                .cursor = mag_table::kStarterCursor,
                .event_mask = mag_table::kClicks,
                .handler = true,
            },
            {
                .kind = gauge::kGroupEnd,
            },
            {
                .kind = gauge::kGroupEnd,
            },
            {
                .kind = gauge::kEndOfList,
            },
        },
    .areas =
        {
            {
                .record = 2,
                .box = mag_table::kLeftKnob,
                .cursor = mag_table::kLeftKnobCursor,
                .help_id = 0,
                .event_mask = mag_table::kClicks,
            },
            {
                .record = 3,
                .box = mag_table::kRightKnob,
                .cursor = mag_table::kRightKnobCursor,
                .help_id = 0,
                .event_mask = mag_table::kClicks,
            },
            {
                .record = 6,
                .box = layout::mag::kStartArea,
                .cursor = mag_table::kStarterCursor,
                .help_id = 0,
                .event_mask = mag_table::kClicks,
            },
        },
    .no_area =
        {
            {"the split column", {layout::mag::kKnobSplitColumn, layout::mag::kKnobArea.y}},
            {"the face plate's corner", {0, 0}},
        },
};

}  // namespace testing_support
