// Where everything of the exhaust-gas temperature gauge stands: its bitmaps, the needle's pivot
// and the dial's marks. The module (egt.cpp), its resource script (egt.rc) and its artwork
// (art/draw.cpp) all take them from here; the resource script reads only the #defines.
#ifndef GAUGES_EGT_LAYOUT_H
#define GAUGES_EGT_LAYOUT_H

#define EGT_DIAL_BITMAP 4096
#define EGT_DIAL_FILE "art/dial.bmp"
#define EGT_NEEDLE_BITMAP 8192
#define EGT_NEEDLE_FILE "art/needle.bmp"

#ifndef RC_INVOKED
#include "../layout.h"

namespace layout::egt {

inline constexpr Size kDial{300, 302};

// The needle turns about this dial pixel.
inline constexpr Point kPivot{150, 235};

// The needle bitmap points right from its pivot along the pivot's row to its tip; the needle
// point stands on that row 1 pixel short of the tip.
inline constexpr Size kNeedle{138, 11};
inline constexpr Point kNeedlePivot{5, 5};
inline constexpr int kNeedleTipX = 137;
inline constexpr Point kNeedlePoint{kNeedleTipX - 1, kNeedlePivot.y};

// The dial reads degrees Celsius; the needle's value is in units of this many to the degree, so
// that its marks 0, 80 and 160 are the values 0, 8500 and 17000.
inline constexpr double kValuePerDegree = 106.25;

// The outer end of each of these major marks.
inline constexpr DialMark kDialMarks[] = {
    {54, 109, 0.0 * kValuePerDegree},
    {150, 65, 80.0 * kValuePerDegree},
    {255, 106, 160.0 * kValuePerDegree},
};
inline constexpr int kDialMarkCount = sizeof kDialMarks / sizeof kDialMarks[0];

}  // namespace layout::egt
#endif

#endif
