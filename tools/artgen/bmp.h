// Files of palette pictures: the 8-bit Windows bitmaps that the gauge modules embed, and PNG
// previews for people to look at.
#pragma once

#include <filesystem>

#include "indexed.h"

namespace artgen {

// Writes an uncompressed, bottom-up, 8-bit Windows bitmap with its full 256-entry colour table.
void write_bmp(const std::filesystem::path& path, const IndexedBitmap& bitmap);

// Reads back a bitmap of exactly the kind write_bmp writes; fails on anything else.
IndexedBitmap read_bmp(const std::filesystem::path& path);

// Writes the picture as a PNG, each pixel blown up to a `zoom` x `zoom` block.
void write_png_preview(const std::filesystem::path& path, const IndexedBitmap& bitmap, int zoom);

}  // namespace artgen
