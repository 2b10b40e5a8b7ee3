// The shapes in which each gauge's layout header (gauges/<name>/<name>_layout.h) says where things
// stand: whole pixels of the gauge's background bitmap, x to the right and y down from its top-left
// corner, unless a field says otherwise. Freestanding: the modules, the artwork generator and the
// resource scripts' preprocessor all read it.
#ifndef GAUGES_LAYOUT_H
#define GAUGES_LAYOUT_H

#ifndef RC_INVOKED
namespace layout {

struct Point {
  int x;
  int y;
};

struct Size {
  int width;
  int height;
};

// A box by its top-left pixel and its size.
struct Box {
  int x;
  int y;
  int width;
  int height;

  constexpr int right() const { return x + width - 1; }  // the last column inside
  constexpr int bottom() const { return y + height - 1; }  // the last row inside
};

// A point of a needle's dial table: where the needle points at `value`, which is in the unit of
// the needle's value callback.
struct DialMark {
  int x;
  int y;
  double value;
};

}  // namespace layout
#endif

#endif
