/*
 * Checks written artwork, gathering failures instead of stopping at the first. Each check finds
 * its bitmap by file name; a missing file throws CheckFailed at once, while every other broken
 * property only appends a message to failures_. finish must run after the last check, since only
 * it throws the single CheckFailed that lists them all.
 */
#include "check.h"

#include <algorithm>

namespace artgen {
namespace {

// Formats a pixel position for messages, e.g. (3, 7).
std::string at(int x, int y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Guards single-pixel checks, because colour_at indexes the pixel vector without bounds checks;
// with &&, an outside position counts as a failure and is never read.
bool inside(const IndexedBitmap& bitmap, int x, int y) {
  return x >= 0 && y >= 0 && x < bitmap.width && y < bitmap.height;
}

}  // namespace

const IndexedBitmap& ArtChecker::bitmap(std::string_view file_name) {
  // With two files of the same name, the first one in the set is checked.
  const auto found = std::find_if(art_.begin(), art_.end(), [&](const ArtFile& f) { return f.file_name == file_name; });
  if (found == art_.end()) throw CheckFailed(std::string(file_name) + ": missing");
  return found->bitmap;
}

void ArtChecker::expect(bool holds, std::string_view file_name, const std::string& what) {
  if (!holds) failures_.push_back(std::string(file_name) + ": " + what);
}

bool ArtChecker::expect_size(std::string_view file_name, int width, int height) {
  const IndexedBitmap& b = bitmap(file_name);
  const bool holds = b.width == width && b.height == height;
  expect(holds, file_name,
         "is " + std::to_string(b.width) + " x " + std::to_string(b.height) + ", not " + std::to_string(width) + " x " +
             std::to_string(height));
  return holds;
}

void ArtChecker::expect_black_entry(std::string_view file_name, int index) {
  const Palette& palette = bitmap(file_name).palette;
  // Counts over all 256 entries, unused ones included; palette.at throws std::out_of_range for an
  // index outside 0 to 255.
  const auto blacks = std::count(palette.begin(), palette.end(), kPureBlack);
  expect(blacks == 1 && palette.at(index) == kPureBlack, file_name,
         "needs pure black in colour-table entry " + std::to_string(index) + " only; " + std::to_string(blacks) +
             " entries are pure black");
}

void ArtChecker::expect_every_pixel(std::string_view file_name,
                                    const std::function<bool(int x, int y, Rgb colour)>& holds,
                                    const std::string& what) {
  const IndexedBitmap& b = bitmap(file_name);
  int strays = 0;
  std::string first;
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      // The post-increment records only the first failing pixel in row order, so failures at (5,
      // 2) and (1, 3) report (5, 2).
      if (!holds(x, y, b.colour_at(x, y)) && strays++ == 0) first = at(x, y);
    }
  }
  expect(strays == 0, file_name, std::to_string(strays) + " pixels break \"" + what + "\", the first at " + first);
}

void ArtChecker::expect_black_confined(std::string_view file_name, const BlackAllowed& allowed) {
  // Any pixel that is not pure black passes; a pure black one passes only where allowed says so.
  expect_every_pixel(
      file_name, [&](int x, int y, Rgb colour) { return colour != kPureBlack || allowed(x, y); },
      "pure black only where it may be");
}

void ArtChecker::expect_colour(std::string_view file_name, int x, int y, Rgb colour) {
  const IndexedBitmap& b = bitmap(file_name);
  expect(inside(b, x, y) && b.colour_at(x, y) == colour, file_name,
         "pixel " + at(x, y) + " must be RGB " + std::to_string(colour.r) + ", " + std::to_string(colour.g) + ", " +
             std::to_string(colour.b));
}

void ArtChecker::expect_not_black(std::string_view file_name, int x, int y) {
  const IndexedBitmap& b = bitmap(file_name);
  expect(inside(b, x, y) && b.colour_at(x, y) != kPureBlack, file_name,
         "pixel " + at(x, y) + " must show the picture, not pure black");
}

void ArtChecker::expect_copy_of(std::string_view piece, std::string_view whole, const PixelRect& area) {
  const IndexedBitmap& p = bitmap(piece);
  const IndexedBitmap& w = bitmap(whole);
  const bool fits = p.width == area.width() && p.height == area.height() && inside(w, area.left, area.top) &&
                    inside(w, area.right, area.bottom);
  expect(fits, piece, "does not have the size of the area of " + std::string(whole) + " it copies");
  // Without a matching size, index_at below would read outside either bitmap.
  if (!fits) return;
  // A colour-table mismatch is recorded, but the index comparison still runs.
  expect(p.palette == w.palette, piece, "does not share the colour table of " + std::string(whole));
  int differing = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      // The comparison adds 0 or 1 for each pixel.
      differing += p.index_at(x, y) != w.index_at(area.left + x, area.top + y);
    }
  }
  expect(differing == 0, piece,
         std::to_string(differing) + " pixels differ from " + std::string(whole) + " at " + at(area.left, area.top) +
             " to " + at(area.right, area.bottom));
}

void ArtChecker::finish() const {
  if (failures_.empty()) return;
  std::string message = "artwork check failed:";
  for (const std::string& failure : failures_) message += "\n  " + failure;
  throw CheckFailed(message);
}

}  // namespace artgen
