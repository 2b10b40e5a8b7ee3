// Where everything of the throttle quadrant stands: its bitmaps, each lever knob's place at rest
// and its travel, and the levers' mouse areas. The module (throttle.cpp), its resource script
// (throttle.rc) and its artwork (art/draw.cpp) all take them from here; the resource
// script reads only the #defines.
#ifndef GAUGES_THROTTLE_LAYOUT_H
#define GAUGES_THROTTLE_LAYOUT_H

#define THROTTLE_PLATE_BITMAP 4096
#define THROTTLE_PLATE_FILE "art/plate.bmp"
#define THROTTLE_LEFT_KNOB_BITMAP 8192
#define THROTTLE_LEFT_KNOB_FILE "art/left_knob.bmp"
#define THROTTLE_MIDDLE_KNOB_BITMAP 12288
#define THROTTLE_MIDDLE_KNOB_FILE "art/middle_knob.bmp"
#define THROTTLE_RIGHT_KNOB_BITMAP 16384
#define THROTTLE_RIGHT_KNOB_FILE "art/right_knob.bmp"

#ifndef RC_INVOKED
#include "../layout.h"

namespace layout::throttle {

inline constexpr Size kPlate{146, 328};

// A knob's bitmap, the top-left corner where it stands at lever value 0, and how many pixels it
// travels up by the top of the lever's range.
struct Knob {
  Size size;
  Point at_rest;
  int travel;
};
inline constexpr Knob kLeftKnob{{45, 45}, {8, 225}, 176};
inline constexpr Knob kMiddleKnob{{29, 29}, {51, 221}, 147};
inline constexpr Knob kRightKnob{{34, 23}, {78, 224}, 147};

// Where each lever answers the mouse.
inline constexpr Box kLeftLeverArea{11, 33, 37, 250};
inline constexpr Box kMiddleLeverArea{53, 63, 25, 197};
inline constexpr Box kRightLeverArea{84, 63, 44, 197};

}  // namespace layout::throttle
#endif

#endif
