// The throttle quadrant's records table (gauge_table.h): the plate, then the levers right to left,
// sliders on variables 130, 129 and 128 sharing one empty failure list; one group of the three
// lever areas in background pixels; no variable prepared.
#pragma once

#include "../gauges/throttle/throttle_layout.h"
#include "gauge_table.h"

namespace testing_support {

namespace throttle_table {

using namespace layout::throttle;

// What the lever areas ask of the host: its cursor 5, its help text 0xA019, and the mouse events
// they take.
inline constexpr std::int32_t kLeverCursor = 5;
inline constexpr std::uint32_t kLeverHelpId = 0xA019;
inline constexpr std::uint32_t kLeverEvents = 0x20800000;

// A mouse-list row before loading. handler is only a flag that a handler is there, since its
// address is known only once the module is loaded.
inline constexpr MouseRow lever_area(const layout::Box& box) {
  return MouseRow{
      .kind = gauge::kArea,
      .box = box,
      .cursor = kLeverCursor,
      .help_id = kLeverHelpId,
      .event_mask = kLeverEvents,
      .handler = true,
  };
}

// record is the position of the matching row in mouse_list: row 1 holds the left lever's area, not
// element 1.
inline constexpr AreaRow resolved_lever_area(std::size_t record, const layout::Box& box) {
  return AreaRow{
      .record = record,
      .box = box,
      .cursor = kLeverCursor,
      .help_id = kLeverHelpId,
      .event_mask = kLeverEvents,
  };
}

}  // namespace throttle_table

// Elements run plate, right, middle, left, while mouse_list and areas run left, middle, right.
// Each slider's y_scale is its knob's travel over 16383, negated, and is checked against the
// written-out literal. no_area lists points that fall in no lever area: one just past the left
// area's right edge and the plate's corner.
inline const GaugeTable kThrottleTable{
    .module = module_named("throttle"),
    .header_size = 146,
    .background = layout::throttle::kPlate,
    .elements =
        {
            {
                .name = "plate",
                .kind = ElementKind::kStaticImage,
                .bitmap = THROTTLE_PLATE_BITMAP,
                .at = {0, 0},
            },
            {
                .name = "right_lever",
                .kind = ElementKind::kSlider,
                .bitmap = THROTTLE_RIGHT_KNOB_BITMAP,
                .at = layout::throttle::kRightKnob.at_rest,
                .token = 130,
                .y_scale = -layout::throttle::kRightKnob.travel / 16383.0,
                .y_scale_written_out = -0.008972715619849844,
                .shares_failure_list = true,
            },
            {
                .name = "middle_lever",
                .kind = ElementKind::kSlider,
                .bitmap = THROTTLE_MIDDLE_KNOB_BITMAP,
                .at = layout::throttle::kMiddleKnob.at_rest,
                .token = 129,
                .y_scale = -layout::throttle::kMiddleKnob.travel / 16383.0,
                .y_scale_written_out = -0.008972715619849844,
                .shares_failure_list = true,
            },
            {
                .name = "left_lever",
                .kind = ElementKind::kSlider,
                .bitmap = THROTTLE_LEFT_KNOB_BITMAP,
                .at = layout::throttle::kLeftKnob.at_rest,
                .token = 128,
                .y_scale = -layout::throttle::kLeftKnob.travel / 16383.0,
                .y_scale_written_out = -0.010742843191112739,
                .shares_failure_list = true,
            },
        },
    .prepared = {},
    .mouse_list =
        {
            {
                .kind = gauge::kGroupStart,
            },
            throttle_table::lever_area(layout::throttle::kLeftLeverArea),
            throttle_table::lever_area(layout::throttle::kMiddleLeverArea),
            throttle_table::lever_area(layout::throttle::kRightLeverArea),
            {
                .kind = gauge::kGroupEnd,
            },
            {
                .kind = gauge::kEndOfList,
            },
        },
    .areas =
        {
            throttle_table::resolved_lever_area(1, layout::throttle::kLeftLeverArea),
            throttle_table::resolved_lever_area(2, layout::throttle::kMiddleLeverArea),
            throttle_table::resolved_lever_area(3, layout::throttle::kRightLeverArea),
        },
    .no_area =
        {
            {"right of the left lever's area", {layout::throttle::kLeftLeverArea.right() + 1, 100}},
            {"the plate's corner", {0, 0}},
        },
};

}  // namespace testing_support
