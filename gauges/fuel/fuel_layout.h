// Where everything of the fuel quantity gauge stands: its bitmaps, the needle's pivot, the dial's
// marks and the label plate. The module (fuel.cpp), its resource script (fuel.rc) and its artwork
// (art/draw.cpp) all take them from here; the resource script reads only the #defines.
#ifndef GAUGES_FUEL_LAYOUT_H
#define GAUGES_FUEL_LAYOUT_H

#define FUEL_DIAL_BITMAP 200
#define FUEL_DIAL_FILE "art/dial.bmp"
#define FUEL_NEEDLE_BITMAP 300
#define FUEL_NEEDLE_FILE "art/needle.bmp"
#define FUEL_LABEL_PLATE_BITMAP 400
#define FUEL_LABEL_PLATE_FILE "art/label_plate.bmp"

#ifndef RC_INVOKED
#include "../layout.h"

namespace layout::fuel {

inline constexpr Size kDial{209, 209};

// The needle turns about this dial pixel.
inline constexpr Point kPivot{105, 150};

// The needle bitmap points right from its pivot, the centre of its hub, along the pivot's row to
// its tip; the needle point stands on that row 3 pixels short of the tip.
inline constexpr Size kNeedle{106, 13};
inline constexpr Point kNeedlePivot{6, 6};
inline constexpr int kNeedleTipX = 105;
inline constexpr Point kNeedlePoint{kNeedleTipX - 3, kNeedlePivot.y};

// The outer end of each major mark, in hundreds of litres: 0, 1, 2 and 2.3.
inline constexpr DialMark kDialMarks[] = {
    {39, 73, 0.0},
    {70, 54, 1.0},
    {140, 54, 2.0},
    {160, 64, 2.3},
};
inline constexpr int kDialMarkCount = sizeof kDialMarks / sizeof kDialMarks[0];

// The label plate repeats this part of the dial exactly and is drawn over the needle's hub; its
// top row is the first below the dial's black upper face.
inline constexpr Box kLabelPlate{24, 117, 162, 60};

}  // namespace layout::fuel
#endif

#endif
