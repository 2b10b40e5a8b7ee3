// Window sizes and gauge boxes of a panel.cfg, and finding its files in the panel folder.
#include "layout.h"

#include <cctype>
#include <cmath>

#include "gauge_lookup.h"

namespace panelcfg {
namespace {

bool same_name(const std::string& a, const std::string& b) {
  // Bytes are compared after std::tolower, so "Panel.BMP" matches "panel.bmp".
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int proportional(int given, int along, int across) {
  // A zero or negative `along` cannot be scaled by, so the given value is kept. For example, a
  // gauge with no usable background gets h equal to w.
  if (along <= 0) return given;
  // Scales and rounds, with a floor of 1. For example, given 200 along 400 across 300 gives 150.
  return std::max(1, static_cast<int>(std::lround(static_cast<double>(given) * across / along)));
}

}  // namespace

std::optional<std::pair<int, int>> window_size(const Window& window, int bitmap_w, int bitmap_h) {
  const bool bitmap = bitmap_w > 0 && bitmap_h > 0;
  // Both size_mm numbers win over any bitmap.
  if (window.size_w && window.size_h) return std::pair{*window.size_w, *window.size_h};
  // A width alone takes its height from the bitmap's proportions: size_mm=800 with a 1024 x 768
  // bitmap gives 800 x 600.
  if (window.size_w && bitmap) return std::pair{*window.size_w, proportional(*window.size_w, bitmap_w, bitmap_h)};
  // Without size_mm the bitmap's pixels are the window's units. A width with no bitmap falls
  // through to nothing.
  if (bitmap && !window.size_w) return std::pair{bitmap_w, bitmap_h};
  return std::nullopt;
}

Box gauge_box(const GaugeLine& gauge, int gauge_w, int gauge_h) {
  Box box{.x = gauge.x, .y = gauge.y, .w = gauge_w, .h = gauge_h};
  if (gauge.w) {
    box.w = *gauge.w;
    // Without h, the height follows the background: w=100 on a 200 x 50 background gives h=25.
    box.h = gauge.h ? *gauge.h : proportional(*gauge.w, gauge_w, gauge_h);
  }
  return box;
}

std::optional<std::filesystem::path> file_in(const std::filesystem::path& folder, const std::string& name) {
  if (!plain_file_name(name)) return std::nullopt;
  std::error_code error;
  // The name as written is tried first. Only when no file has that exact name is the folder
  // scanned for one differing in case.
  if (std::filesystem::is_regular_file(folder / name, error)) return folder / name;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error);
  std::size_t seen = 0;
  // The scan is bounded like GaugeLookup::find, and the first match in directory order is
  // returned.
  for (; !error && it != std::filesystem::directory_iterator() && seen < kMaxFolderEntries; it.increment(error)) {
    ++seen;
    if (same_name(it->path().filename().string(), name) && it->is_regular_file(error)) return it->path();
  }
  return std::nullopt;
}

}  // namespace panelcfg
