// PeImage against small PE32 DLLs built in memory: one well-formed image, read in full, and
// damaged copies of it that must be refused with a message naming what is wrong.
#include "pe_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli_support.h"

namespace GAUGE_UNITY_ID {

using bench::Bitmap;
using bench::LoadError;
using bench::PeImage;
using bench::Rgb;
using testing::HasSubstr;
using testing::StartsWith;

// ---- Building images -------------------------------------------------------------------------

void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  put16(bytes, at, static_cast<uint16_t>(value));
  put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

uint32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

// An append-only little-endian buffer.
struct Buffer {
  std::vector<uint8_t> bytes;

  size_t size() const { return bytes.size(); }
  Buffer& u8(uint8_t value) {
    bytes.push_back(value);
    return *this;
  }
  Buffer& u16(uint16_t value) { return u8(static_cast<uint8_t>(value)).u8(static_cast<uint8_t>(value >> 8)); }
  Buffer& u32(uint32_t value) { return u16(static_cast<uint16_t>(value)).u16(static_cast<uint16_t>(value >> 16)); }
  Buffer& text(std::string_view value) {  // with its NUL
    bytes.insert(bytes.end(), value.begin(), value.end());
    return u8(0);
  }
  Buffer& wide(std::u16string_view value) {  // with its NUL
    for (const char16_t unit : value) u16(unit);
    return u16(0);
  }
  Buffer& append(const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  Buffer& align(size_t alignment) {
    while (bytes.size() % alignment != 0) u8(0);
    return *this;
  }
};

// One block of a version resource: its own header, key and value, then its children, each
// aligned to 4 bytes. The length counts no padding after the last child.
std::vector<uint8_t> version_block(std::u16string_view key, uint16_t type, const std::vector<uint8_t>& value,
                                   uint16_t value_length, const std::vector<std::vector<uint8_t>>& children) {
  Buffer block;
  block.u16(0).u16(value_length).u16(type).wide(key).align(4).append(value);
  for (const std::vector<uint8_t>& child : children) {
    block.align(4).append(child);
  }
  put16(block.bytes, 0, static_cast<uint16_t>(block.size()));
  return block.bytes;
}

std::vector<uint8_t> version_string(std::u16string_view key, std::u16string_view value) {
  Buffer text;
  text.wide(value);
  return version_block(key, 1, text.bytes, static_cast<uint16_t>(value.size() + 1), {});
}

constexpr uint32_t kImageBase = 0x10000000;
constexpr uint32_t kHeadersSize = 0x400;
constexpr uint32_t kImageSize = 0x7000;
constexpr uint32_t kPe = 0x80;  // e_lfanew
constexpr uint32_t kCoff = kPe + 4;
constexpr uint32_t kOptional = kPe + 24;
constexpr uint32_t kSectionTable = kOptional + 224;
constexpr uint32_t kTextRva = 0x1000, kDataRva = 0x2000, kExportRva = 0x3000, kImportRva = 0x4000,
                   kResourceRva = 0x5000, kRelocRva = 0x6000;

// Resource directory offsets of the tree the builder writes (relative to the resource section).
constexpr uint32_t kBitmapNameDirectoryEntry = 0x30;  // in the RT_BITMAP type directory
constexpr uint32_t kBitmapLanguageEntry = 0x60;       // in the directory of bitmap 200
constexpr uint32_t kBitmapData = 0xA0;

const std::vector<uint8_t> kText = {0xB8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 1
                                    0xC2, 0x0C, 0x00,              // ret 12
                                    0x90,                          // nop
                                    0xA1, 0x00, 0x20, 0x00, 0x10,  // mov eax, [kImageBase + 0x2000]
                                    0xC3};                         // ret

struct BitmapContent {
  int32_t width = 3;
  int32_t height = 2;  // positive: rows stored bottom-up
  uint16_t bits = 8;
  uint32_t colours_used = 4;
  std::vector<std::vector<uint8_t>> palette_bgrx = {{0, 0, 0, 0}, {0, 0, 255, 0}, {30, 20, 10, 0}, {255, 255, 255, 0}};
  std::vector<std::vector<uint8_t>> stored_rows = {{3, 2, 1, 0xEE}, {0, 1, 2, 0xEE}};  // padded to 4
};

struct Options {
  bool with_import = false;
  BitmapContent bitmap;
};

// A finished image and where its parts are.
struct TestImage {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> raw_offsets;  // per section, in table order
  std::vector<uint32_t> rvas;
  std::vector<uint32_t> sizes;  // of each section's content, before padding
  uint32_t version_rva = 0;
  uint32_t version_size = 0;

  static uint32_t section_header(size_t index) { return kSectionTable + 40 * static_cast<uint32_t>(index); }
  static uint32_t data_directory(int index) { return kOptional + 96 + 8 * index; }
  uint32_t offset(uint32_t rva) const {
    for (size_t i = rvas.size(); i-- > 0;) {
      if (rva >= rvas[i]) return raw_offsets[i] + (rva - rvas[i]);
    }
    throw std::logic_error("rva in the headers");
  }
};

std::vector<uint8_t> bitmap_resource(const BitmapContent& content) {
  Buffer bitmap;
  bitmap.u32(40)
      .u32(static_cast<uint32_t>(content.width))
      .u32(static_cast<uint32_t>(content.height))
      .u16(1)
      .u16(content.bits)
      .u32(0)
      .u32(0)
      .u32(2835)
      .u32(2835)
      .u32(content.colours_used)
      .u32(0);
  for (const auto& colour : content.palette_bgrx) bitmap.append(colour);
  for (const auto& row : content.stored_rows) bitmap.append(row);
  return bitmap.bytes;
}

std::vector<uint8_t> version_resource() {
  Buffer fixed;
  fixed.u32(0xFEEF04BD)
      .u32(0x00010000)
      .u32(0x00010002)
      .u32(0x00030004)  // file version 1.2.3.4
      .u32(0x00050006)
      .u32(0x00070008)  // product version 5.6.7.8
      .u32(0x3F)
      .u32(0)
      .u32(0x10004)
      .u32(2)
      .u32(0)
      .u32(0)
      .u32(0);
  const std::vector<uint8_t> table =
      version_block(u"040904b0", 1, {}, 0,
                    {version_string(u"FileDescription", u"ORVIK Gauge"), version_string(u"FileVersion", u"1.0.0"),
                     version_string(u"Comments", u"160 \u00B0C \u2708 \U0001D11E"), version_string(u"Empty", u"")});
  Buffer translation;
  translation.u16(0x0409).u16(0x04B0);
  return version_block(
      u"VS_VERSION_INFO", 0, fixed.bytes, 52,
      {version_block(u"StringFileInfo", 1, {}, 0, {table}),
       version_block(u"VarFileInfo", 1, {}, 0, {version_block(u"Translation", 0, translation.bytes, 4, {})})});
}

// A DLL with code, data, two named exports and one by ordinal, an import directory, a resource
// tree holding bitmap 200 and version resource 1 (both language 1033), and base relocations.
TestImage build(const Options& options = {}) {
  Buffer text;
  text.append(kText);

  Buffer data;
  data.u32(0x12345678).u32(kImageBase + kDataRva).u32(kImageBase + kTextRva).u32(0);

  Buffer exports;
  const uint32_t functions = kExportRva + 40, names = functions + 12, ordinals = names + 8, strings = ordinals + 4;
  const uint32_t dll_name = strings, import_table_name = strings + 11, linkage_name = strings + 23;
  exports.u32(0).u32(0).u16(0).u16(0).u32(dll_name).u32(1).u32(3).u32(2).u32(functions).u32(names).u32(ordinals);
  exports.u32(kDataRva).u32(kDataRva + 4).u32(kTextRva);  // ordinals 1, 2, 3
  exports.u32(import_table_name).u32(linkage_name);
  exports.u16(1).u16(0);
  exports.text("module.dll").text("ImportTable").text("Linkage");

  Buffer imports;
  if (options.with_import) {
    const uint32_t lookup = kImportRva + 40, address = lookup + 12, hint_name = address + 12, dll = hint_name + 6;
    imports.u32(lookup).u32(0).u32(0).u32(dll).u32(address);
    imports.u32(0).u32(0).u32(0).u32(0).u32(0);
    imports.u32(hint_name).u32(0x80000007).u32(0);
    imports.u32(hint_name).u32(0x80000007).u32(0);
    imports.u16(0).text("Foo").text("host.dll");
  } else {
    imports.u32(0).u32(0).u32(0).u32(0).u32(0);
  }

  const std::vector<uint8_t> bitmap = bitmap_resource(options.bitmap);
  const std::vector<uint8_t> version = version_resource();
  const uint32_t version_at = static_cast<uint32_t>(kBitmapData + ((bitmap.size() + 3) & ~size_t{3}));
  Buffer resources;
  auto directory = [&](uint32_t id, uint32_t target) {
    resources.u32(0).u32(0).u16(4).u16(0).u16(0).u16(1).u32(id).u32(target);
  };
  resources.u32(0).u32(0).u16(4).u16(0).u16(0).u16(2);  // 0x00 root
  resources.u32(2).u32(0x80000020).u32(16).u32(0x80000038);
  directory(200, 0x80000050);  // 0x20 RT_BITMAP
  directory(1, 0x80000068);    // 0x38 RT_VERSION
  directory(1033, 0x80);       // 0x50 bitmap 200
  directory(1033, 0x90);       // 0x68 version 1
  resources.u32(kResourceRva + kBitmapData).u32(static_cast<uint32_t>(bitmap.size())).u32(0).u32(0);
  resources.u32(kResourceRva + version_at).u32(static_cast<uint32_t>(version.size())).u32(0).u32(0);
  resources.append(bitmap).align(4).append(version);

  Buffer relocations;
  relocations.u32(kTextRva).u32(12).u16(0x3000 | 0x00A).u16(0);  // the operand of mov eax, [...]
  relocations.u32(kDataRva).u32(12).u16(0x3000 | 0x004).u16(0x3000 | 0x008);

  struct Part {
    const char* name;
    uint32_t rva;
    uint32_t characteristics;
    const Buffer* content;
  };
  const std::vector<Part> parts = {
      {".text", kTextRva, 0x60000020, &text},          {".data", kDataRva, 0xC0000040, &data},
      {".edata", kExportRva, 0x40000040, &exports},    {".idata", kImportRva, 0xC0000040, &imports},
      {".rsrc", kResourceRva, 0x40000040, &resources}, {".reloc", kRelocRva, 0x42000040, &relocations}};

  TestImage image;
  Buffer file;
  file.u16(0x5A4D);
  file.bytes.resize(kPe);
  put32(file.bytes, 0x3C, kPe);
  file.text("PE").u8(0);  // "PE\0\0"
  file.u16(0x14C).u16(static_cast<uint16_t>(parts.size())).u32(0).u32(0).u32(0).u16(224).u16(0x2102);
  file.u16(0x10B)
      .u8(2)
      .u8(40)
      .u32(0x200)
      .u32(0x1000)
      .u32(0)
      .u32(kTextRva)
      .u32(kTextRva)
      .u32(kDataRva)
      .u32(kImageBase)
      .u32(0x1000)
      .u32(0x200)
      .u16(4)
      .u16(0)
      .u16(1)
      .u16(0)
      .u16(4)
      .u16(0)
      .u32(0)
      .u32(kImageSize)
      .u32(kHeadersSize)
      .u32(0)
      .u16(3)
      .u16(0x140)
      .u32(0x200000)
      .u32(0x1000)
      .u32(0x100000)
      .u32(0x1000)
      .u32(0)
      .u32(16);
  const std::vector<std::pair<uint32_t, uint32_t>> directories = {
      {kExportRva, static_cast<uint32_t>(exports.size())},
      {kImportRva, 20},
      {kResourceRva, static_cast<uint32_t>(resources.size())},
      {0, 0},
      {0, 0},
      {kRelocRva, static_cast<uint32_t>(relocations.size())}};
  for (size_t i = 0; i < 16; ++i) {
    file.u32(i < directories.size() ? directories[i].first : 0).u32(i < directories.size() ? directories[i].second : 0);
  }
  uint32_t raw = kHeadersSize;
  for (const Part& part : parts) {
    const uint32_t size = static_cast<uint32_t>(part.content->size());
    const uint32_t raw_size = (size + 0x1FF) & ~0x1FFu;
    std::string name(part.name);
    name.resize(8, '\0');
    file.bytes.insert(file.bytes.end(), name.begin(), name.end());
    file.u32(size).u32(part.rva).u32(raw_size).u32(raw).u32(0).u32(0).u16(0).u16(0).u32(part.characteristics);
    image.raw_offsets.push_back(raw);
    image.rvas.push_back(part.rva);
    image.sizes.push_back(size);
    raw += raw_size;
  }
  for (const Part& part : parts) {
    file.bytes.resize((file.size() + 0x1FF) & ~size_t{0x1FF});
    file.append(part.content->bytes);
  }
  file.bytes.resize((file.size() + 0x1FF) & ~size_t{0x1FF});
  image.bytes = std::move(file.bytes);
  image.version_rva = kResourceRva + version_at;
  image.version_size = static_cast<uint32_t>(version.size());
  return image;
}

Options with_import() {
  Options options;
  options.with_import = true;
  return options;
}

PeImage parse(const TestImage& image) { return PeImage::parse(image.bytes, "module.dll"); }

// The message of the LoadError that parsing throws, or "" when it parses.
std::string load_error(const std::vector<uint8_t>& bytes) {
  try {
    PeImage::parse(bytes, "module.dll");
  } catch (const LoadError& error) {
    return error.what();
  }
  return "";
}

// ---- A well-formed image ---------------------------------------------------------------------

TEST(PeImageTest, ReadsHeadersAndSectionTable) {
  const PeImage image = parse(build());
  EXPECT_EQ(image.source_name(), "module.dll");
  EXPECT_EQ(image.machine, 0x14C);
  EXPECT_TRUE(image.is_dll());
  EXPECT_EQ(image.image_base, kImageBase);
  EXPECT_EQ(image.entry_rva, kTextRva);
  EXPECT_EQ(image.section_alignment, 0x1000u);
  EXPECT_EQ(image.file_alignment, 0x200u);
  EXPECT_EQ(image.size_of_image, kImageSize);
  EXPECT_EQ(image.size_of_headers, kHeadersSize);
  EXPECT_EQ(image.dll_characteristics, 0x140);

  ASSERT_EQ(image.sections.size(), 6u);
  const bench::Section& text = image.sections[0];
  EXPECT_EQ(text.name, ".text");
  EXPECT_EQ(text.virtual_address, kTextRva);
  EXPECT_EQ(text.virtual_size, kText.size());
  EXPECT_EQ(text.raw_offset, kHeadersSize);
  EXPECT_EQ(text.raw_size, 0x200u);
  EXPECT_TRUE(text.executable());
  EXPECT_TRUE(text.readable());
  EXPECT_FALSE(text.writable());
  EXPECT_TRUE(image.sections[1].writable());
  EXPECT_FALSE(image.sections[1].executable());
  EXPECT_EQ(image.sections[5].name, ".reloc");
  EXPECT_EQ(image.section_at(kDataRva + 0xFFF), &image.sections[1]);
  EXPECT_EQ(image.section_at(kImageSize), nullptr);
}

TEST(PeImageTest, ReadsNamedAndOrdinalOnlyExports) {
  const PeImage image = parse(build());
  EXPECT_EQ(image.export_dll_name, "module.dll");
  ASSERT_EQ(image.exports.size(), 3u);
  EXPECT_EQ(image.exports[0].name, "Linkage");
  EXPECT_EQ(image.exports[0].ordinal, 1u);
  EXPECT_EQ(image.exports[0].rva, kDataRva);
  EXPECT_EQ(image.exports[1].name, "ImportTable");
  EXPECT_EQ(image.exports[1].ordinal, 2u);
  EXPECT_EQ(image.exports[1].rva, kDataRva + 4);
  EXPECT_EQ(image.exports[2].name, "");
  EXPECT_EQ(image.exports[2].ordinal, 3u);
  EXPECT_EQ(image.export_rva("Linkage"), kDataRva);
  EXPECT_EQ(image.export_rva("ImportTable"), kDataRva + 4);
  EXPECT_EQ(image.export_rva("linkage"), std::nullopt);
}

TEST(PeImageTest, ImportDirectoryOfOnlyTheNullDescriptorMeansNoImports) { EXPECT_TRUE(parse(build()).imports.empty()); }

TEST(PeImageTest, ListsImportsByNameAndByOrdinal) {
  const PeImage image = parse(build(with_import()));
  ASSERT_EQ(image.imports.size(), 1u);
  EXPECT_EQ(image.imports[0].dll, "host.dll");
  EXPECT_EQ(image.imports[0].functions, (std::vector<std::string>{"Foo", "#7"}));
}

TEST(PeImageTest, KeepsHighlowRelocationsAndSkipsAbsoluteOnes) {
  const PeImage image = parse(build());
  EXPECT_EQ(image.relocations, (std::vector<uint32_t>{0x100A, 0x2004, 0x2008}));
}

TEST(PeImageTest, ListsResourcesByTypeNameAndLanguage) {
  const TestImage built = build();
  const PeImage image = parse(built);
  ASSERT_EQ(image.resources.size(), 2u);
  EXPECT_EQ(image.resources[0].type, bench::pe::kResourceBitmap);
  EXPECT_EQ(image.resources[0].name, bench::ResourceName(200u));
  EXPECT_EQ(image.resources[0].language, 1033);
  EXPECT_EQ(image.resources[0].data_rva, kResourceRva + kBitmapData);
  EXPECT_EQ(image.resources[1].type, bench::pe::kResourceVersion);
  EXPECT_EQ(image.resources[1].name, bench::ResourceName(1u));
  EXPECT_EQ(image.resources[1].data_rva, built.version_rva);
  EXPECT_EQ(image.resources[1].size, built.version_size);
  EXPECT_EQ(image.resource_bytes(), image.resources[0].size + uint64_t{built.version_size});
}

TEST(PeImageTest, DecodesBottomUpBitmapIntoTopRowFirstPixels) {
  const PeImage image = parse(build());
  ASSERT_EQ(image.bitmaps.size(), 1u);
  const Bitmap* bitmap = image.bitmap(200);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(image.bitmap(201), nullptr);
  EXPECT_EQ(bitmap->language, 1033);
  EXPECT_EQ(bitmap->width, 3);
  EXPECT_EQ(bitmap->height, 2);
  EXPECT_TRUE(bitmap->bottom_up);
  EXPECT_EQ(bitmap->bits_per_pixel, 8);
  EXPECT_EQ(bitmap->compression, 0u);
  EXPECT_EQ(bitmap->header_size, 40u);
  EXPECT_EQ(bitmap->data_rva, kResourceRva + kBitmapData);
  EXPECT_EQ(bitmap->data_size, 40u + 4 * 4 + 2 * 4);
  EXPECT_EQ(bitmap->palette, (std::vector<Rgb>{{0, 0, 0}, {255, 0, 0}, {10, 20, 30}, {255, 255, 255}}));
  // Stored bottom row first: {3, 2, 1}, then {0, 1, 2}; the padding byte is no pixel.
  EXPECT_EQ(bitmap->pixels, (std::vector<uint8_t>{0, 1, 2, 3, 2, 1}));
  EXPECT_EQ(bitmap->at(2, 0), 2);
  EXPECT_EQ(bitmap->at(0, 1), 3);
  EXPECT_EQ(bitmap->colour(1, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(bitmap->colour(1, 1), (Rgb{10, 20, 30}));
  EXPECT_THROW(bitmap->at(3, 0), std::out_of_range);
  EXPECT_THROW(bitmap->at(0, 2), std::out_of_range);
  EXPECT_THROW(bitmap->at(-1, 0), std::out_of_range);
}

// Other bitmap layouts that are not errors.
struct BitmapCase {
  const char* name;
  BitmapContent content;
  bool bottom_up;
  size_t palette_size;
  std::vector<uint8_t> pixels;  // top row first; empty when not decoded
};

void PrintTo(const BitmapCase& bitmap, std::ostream* out) { *out << bitmap.name; }

class BitmapLayout : public testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapLayout, IsDecodedAsItsHeaderSays) {
  const BitmapCase& param = GetParam();
  Options options;
  options.bitmap = param.content;
  const PeImage image = parse(build(options));
  const Bitmap* bitmap = image.bitmap(200);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->width, param.content.width);
  EXPECT_EQ(bitmap->height, param.content.height < 0 ? -param.content.height : param.content.height);
  EXPECT_EQ(bitmap->bottom_up, param.bottom_up);
  EXPECT_EQ(bitmap->bits_per_pixel, param.content.bits);
  EXPECT_EQ(bitmap->palette.size(), param.palette_size);
  EXPECT_EQ(bitmap->pixels, param.pixels);
}

std::vector<std::vector<uint8_t>> grey_ramp(size_t count) {
  std::vector<std::vector<uint8_t>> palette;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t level = static_cast<uint8_t>(i);
    palette.push_back({level, level, level, 0});
  }
  return palette;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BitmapLayout,
    testing::Values(BitmapCase{"TopDownRowsKeepTheirOrder",
                               {3, -2, 8, 4, grey_ramp(4), {{3, 2, 1, 0}, {0, 1, 2, 0}}},
                               false,
                               4,
                               {3, 2, 1, 0, 1, 2}},
                    BitmapCase{"NoColourCountMeansAFullTable",
                               {4, 1, 8, 0, grey_ramp(256), {{255, 128, 7, 0}}},
                               true,
                               256,
                               {255, 128, 7, 0}},
                    BitmapCase{"FourBitIsKeptWithoutPixels",
                               {2, 2, 4, 0, grey_ramp(16), {{0x12, 0, 0, 0}, {0x34, 0, 0, 0}}},
                               true,
                               16,
                               {}},
                    BitmapCase{"TwentyFourBitHasNoTable", {1, 1, 24, 0, {}, {{1, 2, 3, 0}}}, true, 0, {}}),
    [](const testing::TestParamInfo<BitmapCase>& info) { return std::string(info.param.name); });

TEST(PeImageTest, DecodesVersionFixedFieldsStringsAndTranslations) {
  const PeImage image = parse(build());
  ASSERT_TRUE(image.version.has_value());
  const bench::VersionInfo& version = *image.version;
  EXPECT_EQ(version.file_version_ms, 0x00010002u);
  EXPECT_EQ(version.file_version_ls, 0x00030004u);
  EXPECT_EQ(version.product_version_ms, 0x00050006u);
  EXPECT_EQ(version.product_version_ls, 0x00070008u);
  EXPECT_EQ(version.flags_mask, 0x3Fu);
  EXPECT_EQ(version.flags, 0u);
  EXPECT_EQ(version.os, 0x10004u);
  EXPECT_EQ(version.type, 2u);
  EXPECT_EQ(version.subtype, 0u);
  ASSERT_EQ(version.string_tables.size(), 1u);
  EXPECT_EQ(version.string_tables[0].first, "040904b0");
  const std::map<std::string, std::string> expected = {{"FileDescription", "ORVIK Gauge"},
                                                       {"FileVersion", "1.0.0"},
                                                       {"Comments",
                                                        "160 \xC2\xB0"
                                                        "C \xE2\x9C\x88 \xF0\x9D\x84\x9E"},  // U+00B0, U+2708, U+1D11E
                                                       {"Empty", ""}};
  EXPECT_EQ(version.string_tables[0].second, expected);
  EXPECT_EQ(version.string("040904b0", "FileVersion"), "1.0.0");
  EXPECT_EQ(version.string("040904e4", "FileVersion"), std::nullopt);
  EXPECT_EQ(version.translations, (std::vector<uint32_t>{0x04B00409}));
}

TEST(PeImageTest, MapLaysOutHeadersAndSectionsAtTheirRvas) {
  const TestImage built = build();
  const PeImage image = parse(built);
  const std::vector<uint8_t> memory = image.map();
  ASSERT_EQ(memory.size(), kImageSize);
  EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + kHeadersSize),
            std::vector<uint8_t>(built.bytes.begin(), built.bytes.begin() + kHeadersSize));
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + kTextRva, memory.begin() + kTextRva + kText.size()), kText);
  EXPECT_EQ(get32(memory, kDataRva + 4), kImageBase + kDataRva);
  EXPECT_EQ(get32(memory, image.exports[0].rva), 0x12345678u);
  // Beyond a section's file data and between the headers and the first section: zero.
  EXPECT_EQ(get32(memory, kTextRva + 0x200), 0u);
  EXPECT_EQ(get32(memory, kTextRva + 0xFFC), 0u);
  EXPECT_EQ(get32(memory, kHeadersSize), 0u);
  EXPECT_EQ(get32(memory, kResourceRva + kBitmapData), 40u);
}

TEST(PeImageTest, TranslatesRvasToFileOffsetsWithinSectionData) {
  const TestImage built = build();
  const PeImage image = parse(built);
  EXPECT_EQ(image.file_offset(kExportRva + 8, 4, "probe"), built.offset(kExportRva + 8));
  EXPECT_EQ(image.bytes_at(kDataRva, 4, "probe")[3], 0x12);
  EXPECT_THAT([&] { image.file_offset(0x9000, 4, "probe"); },
              testing::ThrowsMessage<LoadError>(HasSubstr("RVA 0x9000 of probe lies in no section")));
  EXPECT_THAT([&] { image.file_offset(kExportRva + 0x1F0, 0x20, "probe"); },
              testing::ThrowsMessage<LoadError>(HasSubstr("truncated: probe (RVA 0x31f0) needs 32 bytes")));
  EXPECT_THAT([&] { image.file_offset(kExportRva + 0x400, 4, "probe"); },
              testing::ThrowsMessage<LoadError>(HasSubstr("zero-filled part of section '.edata'")));
}

TEST(PeImageTest, LoadReadsTheFileAndNamesItInErrors) {
  const std::filesystem::path directory = testing_support::scratch_folder();
  const std::filesystem::path good = directory / "pe_image_test_good.dll";
  {
    const TestImage built = build();
    std::ofstream out(good, std::ios::binary);
    out.write(reinterpret_cast<const char*>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
  }
  const PeImage image = PeImage::load(good);
  EXPECT_EQ(image.source_name(), "pe_image_test_good.dll");
  EXPECT_EQ(image.exports.size(), 3u);
  EXPECT_THAT([&] { PeImage::load(directory / "pe_image_test_missing.dll"); },
              testing::ThrowsMessage<LoadError>(StartsWith("pe_image_test_missing.dll: cannot read")));
}

// ---- Damaged images --------------------------------------------------------------------------

struct Damage {
  const char* name;
  std::function<void(TestImage&)> apply;
  const char* message;  // a fragment of the LoadError's message
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class DamagedImage : public testing::TestWithParam<Damage> {};

TEST_P(DamagedImage, IsRefusedSayingWhatIsWrong) {
  TestImage image = build();
  GetParam().apply(image);
  const std::string message = load_error(image.bytes);
  EXPECT_THAT(message, StartsWith("module.dll: "));
  EXPECT_THAT(message, HasSubstr(GetParam().message));
}

const Damage kDamages[] = {
    {"EmptyFile", [](TestImage& i) { i.bytes.clear(); }, "module.dll: not a PE file: file is empty"},
    {"OneByteFile", [](TestImage& i) { i.bytes.resize(1); }, "not a PE file: no 'MZ' signature at offset 0"},
    {"NotMz", [](TestImage& i) { i.bytes[0] = 'Z'; }, "not a PE file: no 'MZ' signature at offset 0"},
    {"TruncatedDosHeader", [](TestImage& i) { i.bytes.resize(0x30); },
     "truncated: DOS header field e_lfanew needs 4 bytes at 0x3c, file has 0x30"},
    {"ElfanewPastEnd", [](TestImage& i) { put32(i.bytes, 0x3C, 0x7FFFFFF0); },
     "not a PE file: e_lfanew 0x7ffffff0 points past the end of the file (size 0x1200)"},
    {"BadPeSignature", [](TestImage& i) { i.bytes[kPe + 2] = 'X'; },
     "not a PE file: no 'PE\\0\\0' signature at offset 0x80 (found 'PEX\\x00')"},
    {"WrongMachine", [](TestImage& i) { put16(i.bytes, kCoff, 0x8664); },
     "unsupported machine 0x8664 (x86-64); only i386 (0x14c) is accepted"},
    {"NotADll", [](TestImage& i) { put16(i.bytes, kCoff + 18, 0x0102); },
     "not a DLL: IMAGE_FILE_DLL (0x2000) is clear in characteristics 0x102"},
    {"Pe32PlusMagic", [](TestImage& i) { put16(i.bytes, kOptional, 0x20B); },
     "optional header magic 0x20b (PE32+, 64-bit); only PE32 (0x10b) is accepted"},
    {"OptionalHeaderShorterThanPe32", [](TestImage& i) { put16(i.bytes, kCoff + 16, 64); },
     "size of optional header 0x40 is smaller than the 96 bytes"},
    {"OptionalHeaderTooSmallForItsDirectories", [](TestImage& i) { put16(i.bytes, kCoff + 16, 96 + 8 * 4); },
     "size of optional header 0x80 is too small for the 16 data directories it claims (needs "
     "0xe0)"},
    {"ImageLargerThan64MiB", [](TestImage& i) { put32(i.bytes, kOptional + 56, 0x4001000); },
     "size of image 0x4001000 exceeds the limit of 0x4000000"},
    {"TooManySections", [](TestImage& i) { put16(i.bytes, kCoff + 2, 97); }, "97 sections exceed the limit of 96"},
    {"HeadersDoNotCoverSectionTable", [](TestImage& i) { put32(i.bytes, kOptional + 60, 0x200); },
     "size of headers 0x200 does not cover the section table, which ends at 0x268"},
    {"SectionBeyondEndOfFile", [](TestImage& i) { i.bytes.resize(i.bytes.size() - 0x100); },
     "truncated: section 5 '.reloc' raw data at 0x1000 of 0x200 bytes runs past the end of the "
     "file (size 0x1100)"},
    {"SectionsOverlap", [](TestImage& i) { put32(i.bytes, TestImage::section_header(1) + 12, kTextRva); },
     "section 1 '.data' at RVA 0x1000 overlaps or precedes section 0 '.text', which ends at RVA "
     "0x2000"},
    {"SectionOverlapsHeaders", [](TestImage& i) { put32(i.bytes, TestImage::section_header(0) + 12, 0); },
     "section 0 '.text' at RVA 0x0 overlaps or precedes the headers"},
    {"SectionOutsideImage", [](TestImage& i) { put32(i.bytes, kOptional + 56, 0x6800); },
     "section 5 '.reloc' (RVA 0x6000 to 0x7000) lies outside the size of image 0x6800"},
    {"DirectoryOutsideImage", [](TestImage& i) { put32(i.bytes, TestImage::data_directory(2) + 4, 0x10000); },
     "resource directory (RVA 0x5000, size 0x10000) lies outside the size of image 0x7000"},
    {"EntryPointInNoSection", [](TestImage& i) { put32(i.bytes, kOptional + 16, 0x9000); },
     "entry point RVA 0x9000 lies in no section"},
    {"TruncatedExportDirectory", [](TestImage& i) { put32(i.bytes, TestImage::section_header(2) + 16, 0x20); },
     "truncated: export directory (RVA 0x3000 -> file offset 0x800) needs 40 bytes at 0x800, "
     "section '.edata' file data ends at 0x820"},
    {"ExportNameRvaInNoSection", [](TestImage& i) { put32(i.bytes, i.offset(kExportRva + 52), 0x9000); },
     "RVA 0x9000 of export name 0 lies in no section"},
    {"ExportNameInZeroFilledPartOfSection",
     [](TestImage& i) { put32(i.bytes, i.offset(kExportRva + 52), kExportRva + 0x800); },
     "RVA 0x3800 of export name 0 lies in the zero-filled part of section '.edata'"},
    {"ExportNameWithoutNul",
     [](TestImage& i) {
       std::fill(i.bytes.begin() + i.offset(kExportRva + 64), i.bytes.begin() + i.offset(kExportRva + 0x200), 'A');
     },
     "truncated: export DLL name (RVA 0x3040 -> file offset 0x840) at 0x840 has no terminating "
     "NUL, "
     "section '.edata' file data ends at 0xa00"},
    {"ExportOrdinalBeyondAddressTable", [](TestImage& i) { put16(i.bytes, i.offset(kExportRva + 60), 5); },
     "export name 0 'ImportTable' refers to address 5, but the export address table has 3 entries"},
    {"ResourceDirectoryLoop",
     [](TestImage& i) { put32(i.bytes, i.offset(kResourceRva + kBitmapNameDirectoryEntry + 4), 0x80000000); },
     "resource directory loop: the resource language directory at resource offset 0x0 was already "
     "visited"},
    {"ResourceTreeDeeperThanThreeLevels",
     [](TestImage& i) { put32(i.bytes, i.offset(kResourceRva + kBitmapLanguageEntry + 4), 0x80000068); },
     "points at a directory: the tree is deeper than type, name and language"},
    {"ResourceDirectoryCountsMoreEntriesThanItsBytes",
     [](TestImage& i) { put16(i.bytes, i.offset(kResourceRva + 14), 0xFFFF); },
     "truncated: resource type directory at resource offset 0x0 with 65535 entries needs 524280 "
     "bytes at 0xc10, "
     "resource directory ends at 0xe70"},
    {"ResourceDataInNoSection", [](TestImage& i) { put32(i.bytes, i.offset(kResourceRva + 0x80), 0x9000); },
     "RVA 0x9000 of resource (type 2, name 200, language 1033) lies in no section"},
    {"TruncatedBitmap", [](TestImage& i) { put32(i.bytes, i.offset(kResourceRva + kBitmapData + 8), 1000); },
     "truncated: bitmap 200 pixel data (3 x 1000, 8 bits a pixel) needs 4000 bytes at 0xcd8, "
     "bitmap 200 data ends at 0xce0"},
    {"BitmapWithMoreColoursThanItsDepthAllows",
     [](TestImage& i) { put32(i.bytes, i.offset(kResourceRva + kBitmapData + 32), 300); },
     "bitmap 200 claims 300 colours at 8 bits a pixel, more than 256"},
    {"BitmapWithUnknownHeader", [](TestImage& i) { put32(i.bytes, i.offset(kResourceRva + kBitmapData), 20); },
     "bitmap 200 has a header of 20 bytes"},
    {"BitmapWithZeroWidth", [](TestImage& i) { put32(i.bytes, i.offset(kResourceRva + kBitmapData + 4), 0); },
     "bitmap 200 has width 0"},
    {"VersionLengthPastItsResource",
     [](TestImage& i) { put16(i.bytes, i.offset(i.version_rva), static_cast<uint16_t>(i.version_size + 8)); },
     "running past the end of version resource 1"},
    {"VersionStringLengthPastItsTable",
     [](TestImage& i) {
       // The first string block follows the table's header: 6 bytes and "040904b0\0", aligned.
       const uint32_t string_table = i.version_rva + 92 + 36;
       put16(i.bytes, i.offset(string_table + 24), 0x7000);
     },
     "running past the end of '040904b0'"},
    {"VersionFixedInfoSignature", [](TestImage& i) { put32(i.bytes, i.offset(i.version_rva + 40), 0xFEEF04BE); },
     "version resource 1 fixed file info has signature 0xfeef04be, not 0xfeef04bd"},
    {"RelocationOfUnsupportedType", [](TestImage& i) { put16(i.bytes, i.offset(kRelocRva + 8), 0xA00A); },
     "base relocation block 0 at 0x1000 (page RVA 0x1000) has an entry of type 10 at 0x1008; "
     "only ABSOLUTE (0) and HIGHLOW (3) are accepted"},
    {"RelocationBlockOfOddSize", [](TestImage& i) { put32(i.bytes, i.offset(kRelocRva + 4), 7); },
     "base relocation block 0 at 0x1000 (page RVA 0x1000) has size 0x7; it must be even"},
    {"RelocationOutsideImage", [](TestImage& i) { put32(i.bytes, i.offset(kRelocRva + 12), 0x6FFF); },
     "has a HIGHLOW fixup at RVA 0x7003 that lies outside the size of image 0x7000"},
    {"FileLargerThan64MiB", [](TestImage& i) { i.bytes.resize((64u << 20) + 1); },
     "file of 67108865 bytes is larger than the limit of 67108864"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedImage, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// ---- Robustness sweeps -----------------------------------------------------------------------

// Every prefix of a good image: the full image parses, every shorter one is refused with a
// LoadError (the last section's data runs to the end of the file), and nothing else escapes.
TEST(PeImageTest, EveryTruncationIsRefusedWithLoadError) {
  const TestImage built = build(with_import());
  for (size_t length = 0; length <= built.bytes.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::vector<uint8_t> prefix(built.bytes.begin(), built.bytes.begin() + static_cast<std::ptrdiff_t>(length));
    if (length == built.bytes.size()) {
      EXPECT_NO_THROW(PeImage::parse(prefix, "module.dll"));
    } else {
      EXPECT_THROW(PeImage::parse(prefix, "module.dll"), LoadError);
    }
  }
}

// Every byte of the headers and of the sections' contents set to a few hostile values: parsing
// succeeds or throws LoadError, and nothing else escapes (the sanitizers catch out-of-bounds
// reads).
TEST(PeImageTest, EverySingleByteCorruptionParsesOrThrowsLoadError) {
  const TestImage built = build(with_import());
  std::vector<size_t> positions;
  for (size_t at = 0; at < TestImage::section_header(built.rvas.size()); ++at) positions.push_back(at);
  for (size_t i = 0; i < built.rvas.size(); ++i) {
    for (size_t at = built.raw_offsets[i]; at < built.raw_offsets[i] + built.sizes[i]; ++at) positions.push_back(at);
  }
  int refused = 0;
  for (const size_t at : positions) {
    for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
      if (built.bytes[at] == value) continue;
      std::vector<uint8_t> damaged = built.bytes;
      damaged[at] = value;
      try {
        PeImage::parse(std::move(damaged), "module.dll");
      } catch (const LoadError&) {
        ++refused;
      } catch (const std::exception& error) {
        ADD_FAILURE() << "byte " << at << " = " << int{value} << ": " << error.what();
      }
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
