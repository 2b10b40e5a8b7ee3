// Where everything of the magneto/starter switch stands: its bitmaps, the key's place on the face
// and the mouse areas of the knob and the starter button. The module (mag.cpp), its resource
// script (mag.rc) and its artwork (art/draw.cpp) all take them from here; the resource
// script reads only the #defines.
#ifndef GAUGES_MAG_LAYOUT_H
#define GAUGES_MAG_LAYOUT_H

#define MAG_FACE_BITMAP 200
#define MAG_FACE_FILE "art/face.bmp"
// Key frame i (position i: AUF, R, L, BEIDE and one step beyond) is bitmap 300 + 3 i.
#define MAG_KEY_FIRST_BITMAP 300
#define MAG_KEY_FRAME_STEP 3
#define MAG_KEY_FRAME_COUNT 5
#define MAG_KEY_AUF_FILE "art/key_auf.bmp"
#define MAG_KEY_R_FILE "art/key_r.bmp"
#define MAG_KEY_L_FILE "art/key_l.bmp"
#define MAG_KEY_BEIDE_FILE "art/key_beide.bmp"

#ifndef RC_INVOKED
#include "../layout.h"

namespace layout::mag {

inline constexpr Size kFace{111, 161};

// Every key frame has this size and stands with its top-left corner on this face pixel.
inline constexpr Size kKey{91, 92};
inline constexpr Point kKeyOrigin{10, 7};

// The lower half of the dial answers the knob: left of this column one step towards AUF, right of
// it one step towards BEIDE; the column itself answers neither.
inline constexpr Box kKnobArea{12, 60, 87, 40};
inline constexpr int kKnobSplitColumn = 55;

// The starter button's click area; the button lies inside it.
inline constexpr Box kStartArea{41, 123, 26, 26};

}  // namespace layout::mag
#endif

#endif
