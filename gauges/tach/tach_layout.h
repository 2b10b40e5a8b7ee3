// Where everything of the tach gauge stands: its bitmaps, the needle's pivot and the dial's
// marks, in pixels of the background (gauges/layout.h). The module (tach.cpp), its resource script
// (tach.rc) and its artwork (art/draw.cpp) all take them from here; the resource script reads
// only the #defines.
#ifndef GAUGES_TACH_LAYOUT_H
#define GAUGES_TACH_LAYOUT_H

// The bitmaps' resource ids and files: the background first, then the needle.
#define TACH_DIAL_BITMAP 4096
#define TACH_DIAL_FILE "art/dial.bmp"
#define TACH_NEEDLE_BITMAP 8192
#define TACH_NEEDLE_FILE "art/needle.bmp"

#ifndef RC_INVOKED
#include "../layout.h"

namespace layout::tach {

// The background: the gauge's size on the panel at scale 1.
inline constexpr Size kDial{300, 300};

// The needle turns about this pixel of the background.
inline constexpr Point kPivot{150, 155};

// The needle bitmap points right from its pivot along the pivot's row to its tip: the needle
// reaches kNeedleTipX - kNeedlePivot.x = 110 pixels from the pivot, short of the marks (118).
inline constexpr Size kNeedle{116, 11};
inline constexpr Point kNeedlePivot{5, 5};
inline constexpr int kNeedleTipX = 115;
// The needle's point, which the host aims at the dial points: on the pivot's row, 1 pixel short of
// the tip.
inline constexpr Point kNeedlePoint{kNeedleTipX - 1, kNeedlePivot.y};

// The dial points: the outer end of the marks of the first, middle and last value, 118 pixels from
// the pivot at 120 degrees left of straight up, straight up, and 120 degrees right. Neighbouring
// points must lie less than 180 degrees apart as seen from the pivot: the needle turns the shorter
// way between them. Values are in the unit of the host variable, as the callback returns them.
inline constexpr DialMark kDialMarks[] = {
    {48, 214, 0.0},
    {150, 37, 1500.0},
    {252, 214, 3000.0},
};
inline constexpr int kDialMarkCount = sizeof kDialMarks / sizeof kDialMarks[0];

}  // namespace layout::tach
#endif

#endif
