// Bitmap resources: a device-independent bitmap without its file header.
#include <algorithm>
#include <stdexcept>

#include "pe_decode.h"
#include "pe_format.h"

namespace bench::pe {

// Reads the header, then the colour table. Only 8-bit uncompressed pixels are decoded, and they
// are stored top row first. Any other bitmap keeps an empty pixel vector, which Bitmap::at
// refuses.
Bitmap decode_bitmap(const Bytes& data, const ResourceEntry& entry, uint32_t id, Budget& budget) {
  Bitmap bitmap;
  bitmap.id = id;
  bitmap.language = entry.language;
  bitmap.data_rva = entry.data_rva;
  bitmap.data_size = entry.size;
  const std::string which = "bitmap " + std::to_string(bitmap.id);
  const uint64_t at = data.begin();
  bitmap.header_size = data.read<uint32_t>(at, which + " header size");
  uint32_t colours_used = 0;
  uint64_t entry_size = 4;
  int64_t height = 0;
  // A core header has unsigned 16-bit sizes, so its height is never negative. Its colour entries
  // are 3 bytes instead of 4.
  if (bitmap.header_size == sizeof(BitmapCoreHeader)) {
    const auto header = data.read_struct<BitmapCoreHeader>(at, which + " header (BITMAPCOREHEADER)");
    bitmap.width = header.width;
    height = header.height;
    bitmap.bits_per_pixel = header.bits_per_pixel;
    entry_size = 3;
  } else if (bitmap.header_size >= sizeof(BitmapInfoHeader)) {
    // Bounds-checks the whole declared header, V4 and V5 extras included, since the colour table's
    // offset is taken from header_size.
    data.span(at, bitmap.header_size, which + " header (" + std::to_string(bitmap.header_size) + " bytes)");
    const auto header = data.read_struct<BitmapInfoHeader>(at, which);
    bitmap.width = header.width;
    height = header.height;
    bitmap.bits_per_pixel = header.bits_per_pixel;
    bitmap.compression = header.compression;
    colours_used = header.colours_used;
  } else {
    data.fail(which + " has a header of " + std::to_string(bitmap.header_size) +
              " bytes; a bitmap header has 12 or at least 40");
  }
  if (bitmap.width <= 0) {
    data.fail(which + " has width " + std::to_string(bitmap.width) + "; it must be positive");
  }
  if (height == 0) data.fail(which + " has height 0");
  bitmap.bottom_up = height > 0;
  // The height is 64-bit, so negating -2147483648 cannot overflow. Its 2147483648 rows then fail
  // the check below.
  const int64_t rows = height > 0 ? height : -height;
  if (rows > INT32_MAX) data.fail(which + " has height " + std::to_string(height));
  bitmap.height = static_cast<int32_t>(rows);

  const uint16_t bits = bitmap.bits_per_pixel;
  uint64_t colours = colours_used;
  // For 1 to 8 bits, a colours_used of 0 means the full table. Example: 4 bits gives 16 entries.
  // For deeper pixels the table has only the colours_used entries.
  if (bits >= 1 && bits <= 8) {
    const uint64_t most = uint64_t{1} << bits;
    if (colours == 0) colours = most;
    if (colours > most) {
      data.fail(which + " claims " + std::to_string(colours) + " colours at " + std::to_string(bits) +
                " bits a pixel, more than " + std::to_string(most));
    }
  }
  // A plain info header is followed by the colour masks its compression names.
  uint64_t masks = 0;
  // Only a plain 40-byte header is followed by separate masks; V4 and V5 headers hold theirs
  // inside.
  if (bitmap.header_size == sizeof(BitmapInfoHeader) && bitmap.compression == kBitmapBitFields) masks = 12;
  if (bitmap.header_size == sizeof(BitmapInfoHeader) && bitmap.compression == kBitmapAlphaBitFields) masks = 16;
  const uint64_t palette_at = at + bitmap.header_size + masks;
  // The table's bounds are checked before the budget is charged and memory reserved, so a huge
  // count fails on the file's size first.
  data.span(palette_at, colours * entry_size, which + " colour table (" + std::to_string(colours) + " entries)");
  budget.spend(colours, which + " colour table");
  bitmap.palette.reserve(static_cast<size_t>(colours));
  const std::string colour_what = which + " colour table entry";
  for (uint64_t i = 0; i < colours; ++i) {
    const std::span<const uint8_t> bgr = data.span(palette_at + i * entry_size, 3, colour_what);
    // Entries lie in the file as blue, green, red.
    bitmap.palette.push_back(Rgb{bgr[2], bgr[1], bgr[0]});
  }

  if (bits == 8 && bitmap.compression == kBitmapRgb) {
    const uint64_t width = static_cast<uint64_t>(bitmap.width);
    // Stored rows are padded to 4 bytes, and only `width` bytes of each are kept. Example: width
    // 10 gives stride 12.
    const uint64_t stride = align_up(width, 4);
    const uint64_t pixels_at = palette_at + colours * entry_size;
    const std::string pixels_what =
        which + " pixel data (" + std::to_string(width) + " x " + std::to_string(rows) + ", 8 bits a pixel)";
    data.span(pixels_at, stride * static_cast<uint64_t>(rows), pixels_what);
    budget.spend(width * static_cast<uint64_t>(rows), pixels_what);
    bitmap.pixels.resize(static_cast<size_t>(width * static_cast<uint64_t>(rows)));
    for (uint64_t stored = 0; stored < static_cast<uint64_t>(rows); ++stored) {
      const std::span<const uint8_t> row = data.span(pixels_at + stored * stride, width, pixels_what);
      // A bottom-up bitmap stores its bottom row first. Example: with 3 rows, stored row 0 becomes
      // row 2.
      const uint64_t top_row = bitmap.bottom_up ? static_cast<uint64_t>(rows) - 1 - stored : stored;
      std::copy(row.begin(), row.end(), bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(top_row * width));
    }
  }
  return bitmap;
}

}  // namespace bench::pe

namespace bench {

// Pixels are row-major, top row first. This throws when the pixels were never decoded or (x, y)
// lies outside them.
uint8_t Bitmap::at(int x, int y) const {
  if (pixels.empty() || x < 0 || y < 0 || x >= width || y >= height) {
    throw std::out_of_range("bitmap " + std::to_string(id) + ": pixel (" + std::to_string(x) + ", " +
                            std::to_string(y) + ") is outside its " + std::to_string(width) + " x " +
                            std::to_string(height) + " decoded pixels");
  }
  return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

Rgb Bitmap::colour(int x, int y) const {
  const uint8_t index = at(x, y);
  // The colour table may hold fewer than 256 entries, so an index read from the pixels can point
  // past its end.
  if (index >= palette.size()) {
    throw std::out_of_range("bitmap " + std::to_string(id) + ": pixel (" + std::to_string(x) + ", " +
                            std::to_string(y) + ") has colour index " + std::to_string(index) + " beyond its " +
                            std::to_string(palette.size()) + "-entry colour table");
  }
  return palette[index];
}

}  // namespace bench
