/*
 * Serialises an IndexedBitmap to an uncompressed 8-bit Windows bitmap, parses such a file back,
 * and renders a zoomed RGB PNG through cairo. write_bmp builds the file header, the info header,
 * the colour table and the padded pixel rows in memory through ByteWriter's little-endian appends,
 * then writes the file in one go. read_bmp loads the whole file into a ByteReader and checks each
 * checked field against the value write_bmp would have produced, throwing on the first mismatch.
 * Only files laid out exactly as write_bmp writes them pass.
 */
#include "bmp.h"

#include <cairo.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace artgen {
namespace {

constexpr std::uint16_t kFileMagic = 0x4D42;  // "BM"
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
// Four bytes per palette entry: blue, green, red and a reserved zero.
constexpr std::uint32_t kColourTableSize = kPaletteSize * 4;
// Pixels start straight after the two headers and the colour table; read_bmp rejects any other
// offset.
constexpr std::uint32_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize + kColourTableSize;
constexpr std::uint16_t kPlanes = 1;
constexpr std::uint16_t kBitsPerPixel = 8;
constexpr std::uint32_t kUncompressed = 0;
constexpr std::int32_t kPixelsPerMetre = 2835;  // 72 dots an inch

// Each row is one byte per pixel, padded up to a multiple of four: width 5 gives (5 + 3) & ~3 = 8,
// and width 8 stays 8.
std::uint32_t row_stride(int width) { return (static_cast<std::uint32_t>(width) + 3u) & ~3u; }

// Accumulates the file little-endian: u32 splits into two u16s, low half first, and each u16 into
// two bytes, low first, so 0x12345678 is appended as 78 56 34 12.
class ByteWriter {
 public:
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  // The signed width and height fields are stored as their two's complement bit pattern.
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads little-endian values at a cursor over the loaded file; every read goes through u8, which
// throws once the cursor reaches the end, so a truncated file fails rather than reading past the
// buffer.
class ByteReader {
 public:
  explicit ByteReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint8_t u8() {
    if (at_ >= bytes_.size()) throw std::runtime_error("bitmap file ends early");
    return bytes_[at_++];
  }
  std::uint16_t u16() {
    // The low byte is read in its own statement because the operands of | are unsequenced; two u8
    // calls in one expression could consume the bytes in either order.
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  // No bound check here; a cursor past the end makes the next u8 throw.
  void seek(std::size_t offset) { at_ = offset; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The message names the file and the field that failed.
void expect_field(bool holds, const std::filesystem::path& path, const char* what) {
  if (!holds) {
    throw std::runtime_error(path.string() + ": not an 8-bit bottom-up bitmap (" + what + ")");
  }
}

}  // namespace

void write_bmp(const std::filesystem::path& path, const IndexedBitmap& bitmap) {
  const std::uint32_t stride = row_stride(bitmap.width);
  const std::uint32_t image_size = stride * static_cast<std::uint32_t>(bitmap.height);
  ByteWriter out;
  out.u16(kFileMagic);
  // The total file size: headers, colour table and padded pixels; width 5 and height 3 give 8 * 3
  // = 24 bytes of pixels after kPixelOffset.
  out.u32(kPixelOffset + image_size);
  // Two reserved fields, written as zero.
  out.u16(0);
  out.u16(0);
  out.u32(kPixelOffset);

  out.u32(kInfoHeaderSize);
  out.i32(bitmap.width);
  out.i32(bitmap.height);  // positive: rows stored bottom-up
  out.u16(kPlanes);
  out.u16(kBitsPerPixel);
  out.u32(kUncompressed);
  out.u32(image_size);
  out.i32(kPixelsPerMetre);
  out.i32(kPixelsPerMetre);
  out.u32(kPaletteSize);
  // The count of important colours; zero means all of them.
  out.u32(0);

  // The table is stored blue first, each entry followed by a zero byte.
  for (const Rgb& c : bitmap.palette) {
    out.u8(c.b);
    out.u8(c.g);
    out.u8(c.r);
    out.u8(0);
  }
  // The bottom row of the picture is written first, as a positive height requires; bytes beyond
  // the width are zero padding.
  for (int y = bitmap.height - 1; y >= 0; --y) {
    for (std::uint32_t x = 0; x < stride; ++x) {
      out.u8(x < static_cast<std::uint32_t>(bitmap.width) ? bitmap.index_at(static_cast<int>(x), y) : 0);
    }
  }

  // An existing file is replaced; a failed open or write both leave the stream failed, which the
  // check after the write catches.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.bytes().data()), static_cast<std::streamsize>(out.bytes().size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

IndexedBitmap read_bmp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  ByteReader in(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {}));

  expect_field(in.u16() == kFileMagic, path, "magic");
  const std::uint32_t file_size = in.u32();
  // The reserved fields are skipped unchecked, as are the resolutions and the important-colour
  // count below.
  in.u32();
  expect_field(in.u32() == kPixelOffset, path, "pixel offset");
  expect_field(in.u32() == kInfoHeaderSize, path, "header size");
  IndexedBitmap bitmap;
  bitmap.width = in.i32();
  bitmap.height = in.i32();
  expect_field(bitmap.width > 0 && bitmap.height > 0, path, "size");
  expect_field(in.u16() == kPlanes, path, "planes");
  expect_field(in.u16() == kBitsPerPixel, path, "bits per pixel");
  expect_field(in.u32() == kUncompressed, path, "compression");
  const std::uint32_t stride = row_stride(bitmap.width);
  const std::uint32_t image_size = stride * static_cast<std::uint32_t>(bitmap.height);
  expect_field(in.u32() == image_size, path, "image size");
  in.i32();
  in.i32();
  expect_field(in.u32() == kPaletteSize, path, "colours used");
  in.u32();
  // The header's file size must equal both the size computed from width and height and the bytes
  // actually read, so trailing data or a short file is rejected before any pixel is read.
  expect_field(file_size == kPixelOffset + image_size && in.size() == file_size, path, "file size");

  for (Rgb& c : bitmap.palette) {
    c.b = in.u8();
    c.g = in.u8();
    c.r = in.u8();
    in.u8();
  }
  bitmap.pixels.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height);
  // Mirrors write_bmp: the first stored row lands at y = height - 1, and padding bytes are read
  // and dropped.
  for (int y = bitmap.height - 1; y >= 0; --y) {
    for (std::uint32_t x = 0; x < stride; ++x) {
      const std::uint8_t index = in.u8();
      if (x < static_cast<std::uint32_t>(bitmap.width)) {
        bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width + x] = index;
      }
    }
  }
  return bitmap;
}

void write_png_preview(const std::filesystem::path& path, const IndexedBitmap& bitmap, int zoom) {
  if (zoom < 1) throw std::invalid_argument("preview zoom must be at least 1");
  // The surface is released on every path, including the throw after a failed write.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap.width * zoom, bitmap.height * zoom),
      &cairo_surface_destroy);
  // Rows are addressed by cairo's stride, which may exceed width * 4.
  const int stride = cairo_image_surface_get_stride(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  for (int y = 0; y < bitmap.height * zoom; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < bitmap.width * zoom; ++x) {
      // Nearest-neighbour zoom: with zoom 3, output pixels 0 to 2 all take source pixel 0.
      const Rgb c = bitmap.colour_at(x / zoom, y / zoom);
      // RGB24 keeps each pixel in a 32-bit word with red in bits 16 to 23, green in 8 to 15 and
      // blue in 0 to 7; the top byte is unused.
      row[x] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    }
  }
  // Tells cairo the pixel data was changed directly, before it encodes the PNG.
  cairo_surface_mark_dirty(surface.get());
  if (cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace artgen
