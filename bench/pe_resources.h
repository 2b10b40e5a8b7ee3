// The resources the PE reader lists and decodes: the entries of the resource tree, bitmaps (with
// their palette and, for 8 bits a pixel, their pixels) and version information. Plain values;
// the decoders are in pe_bitmap.cpp and pe_version.cpp, the tree walk in pe_resource_tree.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace bench {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A bitmap resource: a device-independent bitmap without file header.
struct Bitmap {
  uint32_t id = 0;
  uint16_t language = 0;
  int32_t width = 0;
  int32_t height = 0;     // always positive; `bottom_up` tells the stored row order
  bool bottom_up = true;  // the stored height was positive
  uint16_t bits_per_pixel = 0;
  uint32_t compression = 0;  // 0 = uncompressed (BI_RGB)
  uint32_t header_size = 0;  // 40 for BITMAPINFOHEADER, 12 for BITMAPCOREHEADER, 108/124 for V4/V5
  std::vector<Rgb> palette;
  // Only for 8 bits a pixel, uncompressed: width * height palette indices, row 0 the TOP row.
  // Empty for every other format.
  std::vector<uint8_t> pixels;
  uint32_t data_rva = 0;  // the raw resource
  uint32_t data_size = 0;

  bool has_pixels() const { return !pixels.empty(); }
  // The palette index at (x, y), y counted from the top. Throws std::out_of_range outside the
  // bitmap or when it has no decoded pixels.
  uint8_t at(int x, int y) const;
  // palette[at(x, y)]; throws std::out_of_range when that index has no palette entry.
  Rgb colour(int x, int y) const;
};

struct VersionInfo {
  uint32_t file_version_ms = 0, file_version_ls = 0;
  uint32_t product_version_ms = 0, product_version_ls = 0;
  uint32_t flags_mask = 0, flags = 0, os = 0, type = 0, subtype = 0;
  // In file order: table key ("040904b0") -> its strings, UTF-8. A key repeated within a table
  // keeps its first value.
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> string_tables;
  std::vector<uint32_t> translations;  // each: language | (code_page << 16)

  // The string `key` of table `table`, if both exist.
  std::optional<std::string> string(std::string_view table, std::string_view key) const;
};

using ResourceName = std::variant<uint32_t, std::string>;

struct ResourceEntry {
  uint32_t type = 0;      // pe::kResourceBitmap, pe::kResourceVersion...; 0 when the type has a name
  std::string type_name;  // the type's name when it has one
  ResourceName name;      // id or name
  uint16_t language = 0;
  uint32_t data_rva = 0;
  uint32_t size = 0;
};

}  // namespace bench
