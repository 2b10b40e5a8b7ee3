// Where a panel.cfg puts things, in its windows' units: a window's size (from size_mm and its
// bitmap's proportions) and a gauge's box (its x, y and the size it is drawn at). A gauge line
// without a width draws the gauge at its background's size in pixels, taken as window units; with
// a width alone the height follows the background's proportions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "panel_cfg.h"

namespace panelcfg {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool overlaps(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
  bool inside(int width, int height) const { return x >= 0 && y >= 0 && x + w <= width && y + h <= height; }
};

// The window's size in its units; nothing when neither its size_mm nor its bitmap (`bitmap_w` and
// `bitmap_h`, 0 when it has none usable) tell it.
std::optional<std::pair<int, int>> window_size(const Window& window, int bitmap_w, int bitmap_h);

// The gauge's box in window units, its background `gauge_w` x `gauge_h` pixels.
Box gauge_box(const GaugeLine& gauge, int gauge_w, int gauge_h);

// A file in `folder` named `name` in any case (Windows's folders ignore case); nothing when
// `name` is not a plain file name or no such file is there.
std::optional<std::filesystem::path> file_in(const std::filesystem::path& folder, const std::string& name);

}  // namespace panelcfg
