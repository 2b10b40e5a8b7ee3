// A reader for 32-bit Windows DLLs (PE32, i386) taken as untrusted input.
//
// `PeImage::parse` checks the headers and section table, and reads the exports, imports, base
// relocations and resources, decoding bitmap and version resources. Anything malformed, truncated
// or outside what this reader accepts throws `LoadError` with a message that starts with the
// file's name and says what failed and where. On no input does parsing crash, read out of bounds,
// loop without end or allocate more than a small multiple of the file's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bytes.h"

namespace bench {

struct Section {
  std::string name;  // up to 8 bytes, trailing NULs removed
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;

  bool readable() const { return (characteristics & 0x40000000u) != 0; }
  bool writable() const { return (characteristics & 0x80000000u) != 0; }
  bool executable() const { return (characteristics & 0x20000000u) != 0; }
};

struct Export {
  std::string name;      // empty for an export by ordinal only
  uint32_t ordinal = 0;  // ordinal base + index in the address table
  uint32_t rva = 0;
  std::string forwarder;  // "OTHER.Function" when the address lies inside the export directory
};

struct Import {
  std::string dll;
  std::vector<std::string> functions;  // by name, or "#<ordinal>" in decimal
};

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
  uint32_t type = 0;      // 2 = RT_BITMAP, 16 = RT_VERSION; 0 when the type has a name
  std::string type_name;  // the type's name when it has one
  ResourceName name;      // id or name
  uint16_t language = 0;
  uint32_t data_rva = 0;
  uint32_t size = 0;
};

inline constexpr uint32_t kResourceBitmap = 2;
inline constexpr uint32_t kResourceVersion = 16;

class PeImage {
 public:
  static constexpr uint64_t kMaxFileSize = 64ull << 20;   // larger files are refused
  static constexpr uint64_t kMaxImageSize = 64ull << 20;  // larger size_of_image is refused
  static constexpr size_t kMaxSections = 96;
  static constexpr size_t kMaxNameLength = 1024;  // export, import and DLL names

  // Throws LoadError. `source_name` starts every error message.
  static PeImage parse(std::vector<uint8_t> bytes, std::string source_name);
  // Reads the file (named in errors by its file name) and parses it. Throws LoadError, also when
  // the file cannot be read or is larger than kMaxFileSize.
  static PeImage load(const std::filesystem::path& path);

  const std::string& source_name() const { return source_name_; }
  const std::vector<uint8_t>& file() const { return file_; }

  // COFF and optional header.
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  bool is_dll() const { return (characteristics & 0x2000u) != 0; }
  uint32_t image_base = 0;
  uint32_t entry_rva = 0;  // 0 = no entry hook
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint16_t subsystem = 0;
  uint16_t dll_characteristics = 0;

  std::vector<Section> sections;  // in file order, ascending and non-overlapping in memory
  std::string export_dll_name;
  std::vector<Export> exports;  // in ordinal order; unused address slots (RVA 0) left out
  std::vector<Import> imports;
  std::vector<uint32_t> relocations;     // RVAs of the HIGHLOW fixups, in file order
  std::vector<ResourceEntry> resources;  // in directory order
  std::vector<Bitmap> bitmaps;           // every RT_BITMAP resource with an id, in directory order
  std::optional<VersionInfo> version;    // the first RT_VERSION resource

  uint64_t resource_bytes() const;  // sum of resource data sizes
  std::optional<uint32_t> export_rva(std::string_view name) const;
  // The first bitmap with this id (any language), or nullptr.
  const Bitmap* bitmap(uint32_t id) const;
  const Section* section_at(uint32_t rva) const;  // the section whose memory holds `rva`

  // The image as a loader lays it out: size_of_image bytes, the headers at 0 and each section's
  // file data at its RVA, everything else zero.
  std::vector<uint8_t> map() const;

  // The file bytes that map() places, as (RVA, bytes): the headers, then each section's file data,
  // in that order. Their total is at most the file's size, whatever size_of_image claims.
  struct MappedPart {
    uint32_t rva;
    std::span<const uint8_t> bytes;
  };
  std::vector<MappedPart> mapped_parts() const;

  // The file offset of `size` bytes at `rva`; they must lie in the file data of one section.
  // Throws LoadError naming `what`.
  uint32_t file_offset(uint32_t rva, uint32_t size, std::string_view what) const;
  // Those bytes themselves.
  std::span<const uint8_t> bytes_at(uint32_t rva, uint32_t size, std::string_view what) const;

 private:
  PeImage() = default;
  friend class PeParser;

  std::string source_name_;
  std::vector<uint8_t> file_;
};

}  // namespace bench
