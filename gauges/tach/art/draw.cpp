// Artwork of the tach gauge: the dial (bitmap TACH_DIAL_BITMAP) and the needle, drawn by the shared
// needle dial (tools/artgen/needle_dial.h) from the gauge's layout.
#include "check.h"
#include "gauge.h"
#include "needle_dial.h"
#include "tach/tach_layout.h"

namespace artgen {
namespace {

namespace layout = ::layout::tach;

NeedleDial tach_dial() {
  return NeedleDial{
      .dial_file = art_file(TACH_DIAL_FILE),
      .needle_file = art_file(TACH_NEEDLE_FILE),
      .dial = layout::kDial,
      .pivot = layout::kPivot,
      .needle = layout::kNeedle,
      .needle_pivot = layout::kNeedlePivot,
      .needle_tip_x = layout::kNeedleTipX,
      .marks = {std::begin(layout::kDialMarks), std::end(layout::kDialMarks)},
      .major_step = 500.0,  // a numbered mark every this much of the value
      .minor_marks = 5,  // marks from one numbered mark to the next
      .numeral_divisor = 100.0,  // the numerals show the value divided by this
      .unit = "RPM",
      .legend = "x100",
  };
}

ArtSet draw_tach_art() { return draw_needle_dial(tach_dial()); }

void check_tach_art(const ArtSet& art) { check_needle_dial(tach_dial(), art); }

}  // namespace

// Found by artgen without a list: every gauge's art/draw.cpp registers its artwork.
const Registration kRegistration{Gauge{"tach", &draw_tach_art, &check_tach_art}};

}  // namespace artgen
