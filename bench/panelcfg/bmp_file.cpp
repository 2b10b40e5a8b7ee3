// Reading a .bmp file: its file header here, the bitmap header and colour table by pe_bitmap.cpp's
// decoder, the rows from where the file header says they start.
#include "bmp_file.h"

#include <fstream>
#include <sstream>

#include "bytes.h"
#include "pe_decode.h"
#include "pe_format.h"

namespace panelcfg {

// Rejects the file's signature first, then reads the offset at byte 10 where the pixel rows begin;
// that offset is not checked against the headers and is used as given.
bench::Picture decode_bmp(const std::string& bytes, const std::string& name) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const bench::Bytes file(data, name);
  if (file.read<std::uint16_t>(0, "file header") != 0x4D42) file.fail("not a BMP file: it does not start with \"BM\"");
  const std::uint32_t pixels_at = file.read<std::uint32_t>(10, "file header's pixel offset");
  // The bitmap header and colour table follow the 14-byte file header and may run on to the end of
  // the file.
  const bench::Bytes dib = file.slice(14, data.size() - 14, "bitmap", "the file ends at " + bench::hex(data.size()));
  bench::pe::Budget budget(file);
  const bench::Bitmap bitmap = bench::pe::decode_bitmap(dib, bench::ResourceEntry{}, 0, budget);
  const int bits = bitmap.bits_per_pixel;
  if (bitmap.compression != 0 || (bits != 8 && bits != 24)) {
    file.fail("a bitmap of " + std::to_string(bits) + " bits a pixel, compression " +
              std::to_string(bitmap.compression) + ": the bench draws uncompressed 8 or 24 bits a pixel; save it so");
  }
  // Each side is checked on its own, and the product is taken in 64 bits so it cannot wrap. For
  // example, 8192 x 8192 passes the side check, but its 67,108,864 pixels exceed kMaxBmpPixels
  // (16,777,216), so it fails.
  if (bitmap.width > kMaxBmpSide || bitmap.height > kMaxBmpSide ||
      static_cast<std::uint64_t>(bitmap.width) * static_cast<std::uint64_t>(bitmap.height) > kMaxBmpPixels) {
    file.fail(std::to_string(bitmap.width) + " x " + std::to_string(bitmap.height) +
              " pixels: larger than the bench draws (" + std::to_string(kMaxBmpSide) + " either way)");
  }
  const std::uint64_t width = static_cast<std::uint64_t>(bitmap.width);
  const std::uint64_t rows = static_cast<std::uint64_t>(bitmap.height);
  // Rows are padded to a multiple of 4 bytes. For example, 3 pixels at 24 bits make 9 bytes,
  // padded to 12; 5 pixels at 8 bits make 5 bytes, padded to 8.
  const std::uint64_t stride = bench::pe::align_up(width * static_cast<std::uint64_t>(bits) / 8, 4);
  const std::string what = "pixel rows (" + std::to_string(width) + " x " + std::to_string(rows) + ", " +
                           std::to_string(bits) + " bits a pixel, from " + bench::hex(pixels_at) + ")";
  // The whole pixel area is asked for once, before the loop, so a file too short for its rows
  // fails before any row is drawn.
  file.span(pixels_at, stride * rows, what);
  bench::Picture picture(bitmap.width, bitmap.height);
  for (std::uint64_t stored = 0; stored < rows; ++stored) {
    const std::span<const std::uint8_t> row = file.span(pixels_at + stored * stride, stride, what);
    // In a bottom-up file the first stored row is the bottom one. With 10 rows, stored row 0
    // becomes y 9.
    const int y = static_cast<int>(bitmap.bottom_up ? rows - 1 - stored : stored);
    for (int x = 0; x < bitmap.width; ++x) {
      bench::Rgba& out = picture.at(x, y);
      if (bits == 24) {
        // 24-bit pixels are stored blue, green, red; they are reordered to red, green, blue and
        // made opaque.
        out = {row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
      } else {
        const std::uint8_t index = row[x];
        // An index past a short colour table fails the file instead of reading beyond the table.
        if (index >= bitmap.palette.size()) {
          file.fail("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has colour " +
                    std::to_string(index) + " beyond the " + std::to_string(bitmap.palette.size()) +
                    "-entry colour table");
        }
        const bench::Rgb c = bitmap.palette[index];
        out = {c.r, c.g, c.b, 255};
      }
    }
  }
  return picture;
}

bench::Picture read_bmp(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw bench::LoadError(name + ": cannot read: " + error.message());
  // The size is checked before anything is read, so an oversized file is refused without being
  // loaded.
  if (size > kMaxBmpFileBytes) {
    throw bench::LoadError(name + ": " + std::to_string(size) + " bytes, larger than the bench reads");
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw bench::LoadError(name + ": cannot read");
  return decode_bmp(text.str(), name);
}

}  // namespace panelcfg
