// 8-bit palette pictures: reducing drawn canvases to 256 colours, and cutting pieces out of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "canvas.h"

namespace artgen {

inline constexpr int kPaletteSize = 256;
using Palette = std::array<Rgb, kPaletteSize>;

struct IndexedBitmap {
  int width = 0;
  int height = 0;
  Palette palette{};
  std::vector<std::uint8_t> pixels;  // row by row from the top, `width` entries a row

  std::uint8_t index_at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  Rgb colour_at(int x, int y) const { return palette[index_at(x, y)]; }
};

// Whether pixel (x, y) of a picture may be pure black.
using BlackAllowed = std::function<bool(int x, int y)>;

// Stands in, before quantising, for pure black drawn where pure black is not allowed.
inline constexpr Rgb kNearBlack{8, 8, 8};

// A colour that the colour table carries exactly; at `index` when one is given.
struct FixedColour {
  Rgb colour;
  std::optional<int> index;
};

struct PaletteLayout {
  int black_index = 0;  // the one entry that is pure black
  std::vector<FixedColour> fixed;
};

struct QuantiseInput {
  const Canvas* canvas = nullptr;
  BlackAllowed black_allowed;
};

// Reduces the pictures to one shared 256-entry colour table. Exactly one entry,
// `layout.black_index`, is pure black, and a pixel gets it if and only if it was drawn pure black
// where its picture allows black; every other pixel maps to an entry that is not pure black.
std::vector<IndexedBitmap> quantise_shared(std::span<const QuantiseInput> pictures, const PaletteLayout& layout);
IndexedBitmap quantise(const Canvas& canvas, const BlackAllowed& black_allowed, const PaletteLayout& layout);

// The pixels of `area`, index for index, with the same colour table.
IndexedBitmap crop(const IndexedBitmap& bitmap, const PixelRect& area);

}  // namespace artgen
