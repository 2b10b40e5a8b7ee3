// What a gauge's artwork is to this tool: its bitmaps by file name, how to draw them and how to
// check that what was written keeps the properties the gauge module relies on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "indexed.h"

namespace artgen {

struct ArtFile {
  std::string file_name;  // within the gauge's art directory, as its resource script names it
  IndexedBitmap bitmap;
};
using ArtSet = std::vector<ArtFile>;

struct Gauge {
  std::string_view name;  // the gauge's directory under gauges/
  ArtSet (*draw)();
  // Throws CheckFailed listing every property that `art` breaks.
  void (*check)(const ArtSet& art);
};

// One entry per gauge, each defined in the gauge's own source file.
extern const Gauge kFuelGauge;
extern const Gauge kMagGauge;
extern const Gauge kEgtGauge;
extern const Gauge kThrottleGauge;

}  // namespace artgen
