// What a gauge's artwork is to this tool: its bitmaps by file name, how to draw them and how to
// check that what was written keeps the properties the gauge module relies on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "indexed.h"
#include "layout.h"

namespace artgen {

// A bitmap's file name within its gauge's art directory, from the path that the gauge's layout
// header gives its resource script ("art/dial.bmp" -> "dial.bmp").
consteval const char* art_file(const char* script_path) {
  constexpr char kPrefix[] = "art/";
  for (int i = 0; kPrefix[i] != 0; ++i) {
    if (script_path[i] != kPrefix[i]) throw "a bitmap's path in a resource script starts with art/";
  }
  return script_path + sizeof kPrefix - 1;
}

// The pixels of a box of a gauge's layout.
constexpr PixelRect pixel_rect(const layout::Box& box) { return {box.x, box.y, box.right(), box.bottom()}; }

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

// Registers a gauge's artwork with artgen. Each gauge's gauges/<name>/art/draw.cpp defines one, so
// that artgen draws every gauge without a list of them.
struct Registration {
  explicit Registration(const Gauge& gauge);
};

// Every registered gauge's artwork, by name.
const std::vector<Gauge>& registered_gauges();

}  // namespace artgen
