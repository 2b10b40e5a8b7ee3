// A round needle gauge's artwork, drawn from its layout alone: a lacquered case with four screws, a
// bezel, a black face with a cream scale through the dial points (marks, numerals, the unit), a
// hub, and a cream needle. A gauge that shows one value on one needle (those scripts/new-gauge
// makes) describes itself in a NeedleDial and draws and checks its artwork with the two functions
// below; a gauge with more on its face draws its own with the helpers of canvas.h.
#pragma once

#include <string>
#include <vector>

#include "gauge.h"
#include "layout.h"

namespace artgen {

struct NeedleDial {
  std::string dial_file;    // the bitmaps' files within the art folder (art_file of the layout's)
  std::string needle_file;
  ::layout::Size dial;        // the background, in pixels
  ::layout::Point pivot;      // the dial pixel the needle turns about
  ::layout::Size needle;      // the needle bitmap: it points right from its pivot along the pivot's row
  ::layout::Point needle_pivot;  // the needle bitmap's pixel that stands on `pivot`
  int needle_tip_x;           // the needle's last column, on the pivot's row
  std::vector<::layout::DialMark> marks;  // the dial points, values increasing: each mark ends on its pixel
  double major_step;  // a numbered mark every this much of the value, from the first multiple on the dial
  int minor_marks;    // marks between two numbered ones, plus one (5: four minor marks between)
  double numeral_divisor;  // numerals show value / this (100: 3000 is lettered 30)
  std::string unit;   // lettered under the pivot, e.g. "RPM"; may be empty
  std::string legend; // lettered under the unit, e.g. "x100"; may be empty
};

// The dial and the needle, each with a colour table of its own; entry 0 is the one pure black,
// which stands only outside the case (dial) and outside the blade (needle).
ArtSet draw_needle_dial(const NeedleDial& gauge);

// Throws CheckFailed naming every property of `art` that breaks what the module binds to: the
// sizes, black only where it may be, every dial point's pixel on its light mark, the pivot and the
// needle's tip not black.
void check_needle_dial(const NeedleDial& gauge, const ArtSet& art);

}  // namespace artgen
