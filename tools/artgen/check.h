// Checks of written artwork against the properties that the gauge modules bind to.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gauge.h"

namespace artgen {

struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Gathers every broken property of one gauge's artwork, so that one run reports them all.
class ArtChecker {
 public:
  explicit ArtChecker(const ArtSet& art) : art_(art) {}

  const IndexedBitmap& bitmap(std::string_view file_name);

  void expect(bool holds, std::string_view file_name, const std::string& what);
  // Returns whether the size holds, so that pixel checks can be skipped when it does not.
  bool expect_size(std::string_view file_name, int width, int height);
  // Exactly one colour-table entry is pure black, and it is entry `index`.
  void expect_black_entry(std::string_view file_name, int index);
  // Every pixel satisfies `holds`; `what` names the property.
  void expect_every_pixel(std::string_view file_name, const std::function<bool(int x, int y, Rgb colour)>& holds,
                          const std::string& what);
  // No pixel is pure black where `allowed` says it may not be.
  void expect_black_confined(std::string_view file_name, const BlackAllowed& allowed);
  void expect_colour(std::string_view file_name, int x, int y, Rgb colour);
  void expect_not_black(std::string_view file_name, int x, int y);
  // `piece` repeats `area` of `whole` index for index, with the same colour table.
  void expect_copy_of(std::string_view piece, std::string_view whole, const PixelRect& area);

  // Throws CheckFailed naming every property that did not hold.
  void finish() const;

 private:
  const ArtSet& art_;
  std::vector<std::string> failures_;
};

}  // namespace artgen
