// PeImage reading a small well-formed PE32 DLL built in memory (pe_builder.h) in full: its headers
// and directories, section table, exports, imports, relocations and resources, the bitmaps and
// version information it decodes, the image as a loader maps it, and the file it loads.
#include "pe_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"
#include "pe_builder.h"

namespace GAUGE_UNITY_ID {

using namespace pe_builder;
using bench::Bitmap;
using bench::LoadError;
using bench::PeImage;
using bench::Rgb;
using testing::HasSubstr;
using testing::StartsWith;

// ---- A well-formed image ---------------------------------------------------------------------

TEST(PeImageTest, ReadsHeadersAndSectionTable) {
  // parse() from pe_builder.h parses a built image under the name "module.dll", as the first
  // assertion shows.
  const PeImage image = parse(build());
  EXPECT_EQ(image.source_name(), "module.dll");
  // 0x14C is i386, the only machine the parser accepts.
  EXPECT_EQ(image.machine(), 0x14C);
  EXPECT_TRUE(image.is_dll());
  EXPECT_EQ(image.image_base(), kImageBase);
  EXPECT_EQ(image.entry_rva(), kTextRva);
  EXPECT_EQ(image.section_alignment(), 0x1000u);
  EXPECT_EQ(image.file_alignment(), 0x200u);
  EXPECT_EQ(image.size_of_image(), kImageSize);
  EXPECT_EQ(image.size_of_headers(), kHeadersSize);
  EXPECT_EQ(image.dll_characteristics(), 0x140);

  ASSERT_EQ(image.sections.size(), 6u);
  const bench::Section& text = image.sections[0];
  EXPECT_EQ(text.name, ".text");
  EXPECT_EQ(text.virtual_address, kTextRva);
  // The virtual size is the code's own length, while the raw size is that length rounded up to the
  // 0x200 file alignment.
  EXPECT_EQ(text.virtual_size, kText.size());
  // .text's file data begins right where the headers end.
  EXPECT_EQ(text.raw_offset, kHeadersSize);
  EXPECT_EQ(text.raw_size, 0x200u);
  EXPECT_TRUE(text.executable());
  EXPECT_TRUE(text.readable());
  EXPECT_FALSE(text.writable());
  EXPECT_TRUE(image.sections[1].writable());
  EXPECT_FALSE(image.sections[1].executable());
  EXPECT_EQ(image.sections[5].name, ".reloc");
  // The last byte of .data's 0x1000-byte span still maps to .data; one RVA further would belong to
  // the next section.
  EXPECT_EQ(image.section_at(kDataRva + 0xFFF), &image.sections[1]);
  // kImageSize is one past the image's end, so no section contains it.
  EXPECT_EQ(image.section_at(kImageSize), nullptr);
}

// The header records as the file holds them, with the values the format gives them written out here
// as numbers, so that a wrong constant in pe_format.h shows.
TEST(PeImageTest, KeepsTheHeaderRecordsAsRead) {
  const PeImage image = parse(build());
  // 0x98 is e_lfanew 0x80 + 4 signature bytes + 20 bytes of COFF header.
  EXPECT_EQ(image.optional_header_offset, 0x98u);
  EXPECT_EQ(image.file_header.machine, 0x14C);
  EXPECT_EQ(image.file_header.section_count, 6);
  EXPECT_EQ(image.file_header.optional_header_size, 224);
  // 0x2102 includes IMAGE_FILE_DLL (0x2000); the NotADll damage case clears just that bit by
  // writing 0x102.
  EXPECT_EQ(image.file_header.characteristics, 0x2102);
  EXPECT_EQ(image.optional_header.magic, 0x10B);
  EXPECT_EQ(image.optional_header.entry_rva, kTextRva);
  EXPECT_EQ(image.optional_header.image_base, kImageBase);
  EXPECT_EQ(image.optional_header.major_os_version, 4);
  EXPECT_EQ(image.optional_header.minor_os_version, 0);
  EXPECT_EQ(image.optional_header.major_subsystem_version, 4);
  EXPECT_EQ(image.optional_header.size_of_image, kImageSize);
  EXPECT_EQ(image.optional_header.checksum, 0u);
  EXPECT_EQ(image.optional_header.subsystem, 3);
  EXPECT_EQ(image.optional_header.dll_characteristics, 0x140);
  // The count the optional header declares, which bounds how many directories are read.
  EXPECT_EQ(image.optional_header.data_directory_count, 16u);
  // .text, .data, .edata, .idata, .rsrc, .reloc
  const std::vector<uint32_t> characteristics = {0x60000020, 0xC0000040, 0x40000040,
                                                 0xC0000040, 0x40000040, 0x42000040};
  ASSERT_EQ(image.sections.size(), characteristics.size());
  for (size_t i = 0; i < characteristics.size(); ++i) {
    SCOPED_TRACE("section " + std::to_string(i) + " " + image.sections[i].name);
    // The trace names the section, so a mismatch says which one has the wrong flags.
    EXPECT_EQ(image.sections[i].characteristics, characteristics[i]);
  }
}

// All sixteen data directories, by index: the four the builder fills, the others zero.
TEST(PeImageTest, KeepsAllSixteenDataDirectories) {
  const TestImage built = build();
  const PeImage image = parse(built);
  struct Expected {
    uint32_t rva;
    uint32_t size;
  };
  std::vector<Expected> expected(16, Expected{0, 0});
  // The export and resource sizes depend on the builder's layout, so they are read from the built
  // bytes rather than hard-coded; the size is the second 32-bit field of a directory.
  expected[0] = {kExportRva, get32(built.bytes, TestImage::data_directory(pe::kExportDirectory) + 4)};
  // 20 bytes is the single, all-zero import descriptor that ends the list; this image imports
  // nothing.
  expected[1] = {kImportRva, 20};
  expected[2] = {kResourceRva, get32(built.bytes, TestImage::data_directory(pe::kResourceDirectory) + 4)};
  // 24 bytes covers the relocation blocks this image holds.
  expected[5] = {kRelocRva, 24};
  // The export directory record alone is 40 bytes, so any smaller size would mean the directory
  // holds nothing more.
  EXPECT_GT(expected[0].size, 40u);
  EXPECT_GT(expected[2].size, 0xA0u);
  ASSERT_EQ(image.directories.size(), expected.size());
  for (uint32_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("directory " + std::to_string(i));
    EXPECT_EQ(image.directories[i].rva, expected[i].rva);
    EXPECT_EQ(image.directories[i].size, expected[i].size);
    const auto index = static_cast<pe::DataDirectoryIndex>(i);
    // directory() must return a reference into directories itself, checked by address, not a copy.
    EXPECT_EQ(&image.directory(index), &image.directories[i]);
  }
}

// A directory past the count the optional header declares is not read, whatever its bytes hold.
TEST(PeImageTest, DirectoriesBeyondTheDeclaredCountAreZero) {
  TestImage built = build();
  // Declaring only 6 directories leaves indices 0 to 5 readable, including base relocations at 5.
  put32(built.bytes, kOptional + offsetof(pe::OptionalHeader32, data_directory_count), 6);
  // The TLS slot is given a non-zero RVA and size to show that these bytes are ignored.
  put32(built.bytes, TestImage::data_directory(pe::kTlsDirectory), 0x10);
  put32(built.bytes, TestImage::data_directory(pe::kTlsDirectory) + 4, 0x18);
  const PeImage image = parse(built);
  EXPECT_EQ(image.optional_header.data_directory_count, 6u);
  EXPECT_EQ(image.directories[5].rva, kRelocRva);
  EXPECT_EQ(image.directories[9].rva, 0u);
  EXPECT_EQ(image.directories[9].size, 0u);
  // Relocations are still read because their directory lies within the declared count.
  EXPECT_EQ(image.relocations.size(), 3u);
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
  // The third export exists only by ordinal, so its name is empty.
  EXPECT_EQ(image.exports[2].name, "");
  EXPECT_EQ(image.exports[2].ordinal, 3u);
  EXPECT_EQ(image.export_rva("Linkage"), kDataRva);
  EXPECT_EQ(image.export_rva("ImportTable"), kDataRva + 4);
  // Lookup is case-sensitive: "linkage" does not match "Linkage".
  EXPECT_EQ(image.export_rva("linkage"), std::nullopt);
}

// Without with_import() the import directory holds only the terminating descriptor, which the
// parser treats as the end of an empty list.
TEST(PeImageTest, ImportDirectoryOfOnlyTheNullDescriptorMeansNoImports) { EXPECT_TRUE(parse(build()).imports.empty()); }

TEST(PeImageTest, ListsImportsByNameAndByOrdinal) {
  const PeImage image = parse(build(with_import()));
  ASSERT_EQ(image.imports.size(), 1u);
  EXPECT_EQ(image.imports[0].dll, "host.dll");
  // An import by ordinal is listed as '#' followed by its number, next to the named one.
  EXPECT_EQ(image.imports[0].functions, (std::vector<std::string>{"Foo", "#7"}));
}

TEST(PeImageTest, KeepsHighlowRelocationsAndSkipsAbsoluteOnes) {
  const PeImage image = parse(build());
  // The list holds the RVA of each HIGHLOW fixup; ABSOLUTE entries, which pad a block, are left
  // out.
  EXPECT_EQ(image.relocations, (std::vector<uint32_t>{0x100A, 0x2004, 0x2008}));
}

TEST(PeImageTest, ListsResourcesByTypeNameAndLanguage) {
  const TestImage built = build();
  const PeImage image = parse(built);
  ASSERT_EQ(image.resources.size(), 2u);
  // The bitmap (type 2) comes before the version resource, in the order the test expects.
  EXPECT_EQ(image.resources[0].type, bench::pe::kResourceBitmap);
  EXPECT_EQ(image.resources[0].name, bench::ResourceName(200u));
  EXPECT_EQ(image.resources[0].language, 1033);
  EXPECT_EQ(image.resources[0].data_rva, kResourceRva + kBitmapData);
  EXPECT_EQ(image.resources[1].type, bench::pe::kResourceVersion);
  EXPECT_EQ(image.resources[1].name, bench::ResourceName(1u));
  EXPECT_EQ(image.resources[1].data_rva, built.version_rva);
  EXPECT_EQ(image.resources[1].size, built.version_size);
  // resource_bytes() is the sum of the two resources' data sizes, widened to 64 bits.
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
  // 40 header bytes + 4 palette entries × 4 bytes + 2 rows × 4 bytes (3 one-byte pixels padded to
  // 4) = 64.
  EXPECT_EQ(bitmap->data_size, 40u + 4 * 4 + 2 * 4);
  EXPECT_EQ(bitmap->palette, (std::vector<Rgb>{{0, 0, 0}, {255, 0, 0}, {10, 20, 30}, {255, 255, 255}}));
  // Stored bottom row first: {3, 2, 1}, then {0, 1, 2}; the padding byte is no pixel.
  EXPECT_EQ(bitmap->pixels, (std::vector<uint8_t>{0, 1, 2, 3, 2, 1}));
  // at(x, y) counts y from the top row: (2, 0) is the top row's last pixel, 2, and (0, 1) is the
  // bottom row's first, 3.
  EXPECT_EQ(bitmap->at(2, 0), 2);
  EXPECT_EQ(bitmap->at(0, 1), 3);
  // colour() looks the pixel up in the palette: pixel (1, 0) is 1 -> {255, 0, 0}, and pixel (1, 1)
  // is 2 -> {10, 20, 30}.
  EXPECT_EQ(bitmap->colour(1, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(bitmap->colour(1, 1), (Rgb{10, 20, 30}));
  // x = 3 equals the width and y = 2 equals the height, so both are just out of range; negatives
  // throw too.
  EXPECT_THROW(bitmap->at(3, 0), std::out_of_range);
  EXPECT_THROW(bitmap->at(0, 2), std::out_of_range);
  EXPECT_THROW(bitmap->at(-1, 0), std::out_of_range);
}

// Other bitmap layouts that are not errors.
struct BitmapCase {
  const char* name;
  // The bitmap the builder places in place of the default one.
  BitmapContent content;
  bool bottom_up;
  // Expected number of palette entries after decoding.
  size_t palette_size;
  std::vector<uint8_t> pixels;  // top row first; empty when not decoded
};

// Prints a failing case by its name.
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
  // A negative height in the header marks a top-down bitmap; the decoded height is its magnitude.
  EXPECT_EQ(bitmap->height, param.content.height < 0 ? -param.content.height : param.content.height);
  EXPECT_EQ(bitmap->bottom_up, param.bottom_up);
  EXPECT_EQ(bitmap->bits_per_pixel, param.content.bits);
  EXPECT_EQ(bitmap->palette.size(), param.palette_size);
  EXPECT_EQ(bitmap->pixels, param.pixels);
}

// A palette of count grey entries, each four bytes with the three colour bytes equal and the
// fourth zero; the uint8_t cast wraps past 256, so it is only used with counts up to 256.
std::vector<std::vector<uint8_t>> grey_ramp(size_t count) {
  std::vector<std::vector<uint8_t>> palette;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t level = static_cast<uint8_t>(i);
    palette.push_back({level, level, level, 0});
  }
  return palette;
}

// Each BitmapContent gives width, height, bits a pixel, colour count, palette and stored rows with
// padding; only the 8-bit cases expect pixels, and a colour count of 0 at 8 bits means a full
// 256-entry table.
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
  // Each 32-bit version field holds two 16-bit parts, high then low, so 0x00010002 with 0x00030004
  // reads 1.2.3.4.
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
  // The table is keyed by its language and code page as eight hex digits.
  EXPECT_EQ(version.string_tables[0].first, "040904b0");
  const std::map<std::string, std::string> expected = {{"FileDescription", "ORVIK Gauge"},
                                                       {"FileVersion", "1.0.0"},
                                                       {"Comments",
                                                        "160 \xC2\xB0"
                                                        "C \xE2\x9C\x88 \xF0\x9D\x84\x9E"},  // U+00B0, U+2708, U+1D11E
                                                       {"Empty", ""}};
  EXPECT_EQ(version.string_tables[0].second, expected);
  EXPECT_EQ(version.string("040904b0", "FileVersion"), "1.0.0");
  // A table that is not present gives nullopt rather than falling back to another table.
  EXPECT_EQ(version.string("040904e4", "FileVersion"), std::nullopt);
  // The same language and code page as the table key, with the language in the low 16 bits: 0x0409
  // and 0x04B0.
  EXPECT_EQ(version.translations, (std::vector<uint32_t>{0x04B00409}));
}

TEST(PeImageTest, MapLaysOutHeadersAndSectionsAtTheirRvas) {
  const TestImage built = build();
  const PeImage image = parse(built);
  const std::vector<uint8_t> memory = image.map();
  // The mapped image is exactly the size of image, not the file's size.
  ASSERT_EQ(memory.size(), kImageSize);
  EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + kHeadersSize),
            std::vector<uint8_t>(built.bytes.begin(), built.bytes.begin() + kHeadersSize));
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + kTextRva, memory.begin() + kTextRva + kText.size()), kText);
  EXPECT_EQ(get32(memory, kDataRva + 4), kImageBase + kDataRva);
  // The first export's word reads 0x12345678; probe 643 relies on its little-endian top byte,
  // 0x12, at index 3.
  EXPECT_EQ(get32(memory, image.exports[0].rva), 0x12345678u);
  // Beyond a section's file data and between the headers and the first section: zero.
  EXPECT_EQ(get32(memory, kTextRva + 0x200), 0u);
  EXPECT_EQ(get32(memory, kTextRva + 0xFFC), 0u);
  // kHeadersSize lies past the headers but before .text's RVA, a gap the map leaves at zero.
  EXPECT_EQ(get32(memory, kHeadersSize), 0u);
  // The bitmap's first field, its header size, shows the .rsrc contents were copied to their RVA.
  EXPECT_EQ(get32(memory, kResourceRva + kBitmapData), 40u);
}

TEST(PeImageTest, TranslatesRvasToFileOffsetsWithinSectionData) {
  const TestImage built = build();
  const PeImage image = parse(built);
  // Translation must agree with the builder's own RVA-to-offset mapping.
  EXPECT_EQ(image.file_offset(kExportRva + 8, 4, "probe"), built.offset(kExportRva + 8));
  EXPECT_EQ(image.bytes_at(kDataRva, 4, "probe")[3], 0x12);
  EXPECT_THAT([&] { image.file_offset(0x9000, 4, "probe"); },
              testing::ThrowsMessage<LoadError>(HasSubstr("RVA 0x9000 of probe lies in no section")));
  EXPECT_THAT([&] { image.file_offset(kExportRva + 0x1F0, 0x20, "probe"); },
              testing::ThrowsMessage<LoadError>(HasSubstr("truncated: probe (RVA 0x31f0) needs 32 bytes")));
  // RVA 0x3400 is inside .edata's virtual span but beyond its file data, so no file offset exists
  // for it.
  EXPECT_THAT([&] { image.file_offset(kExportRva + 0x400, 4, "probe"); },
              testing::ThrowsMessage<LoadError>(HasSubstr("zero-filled part of section '.edata'")));
}

TEST(PeImageTest, LoadReadsTheFileAndNamesItInErrors) {
  const std::filesystem::path directory = testing_support::scratch_folder();
  const std::filesystem::path good = directory / "pe_image_test_good.dll";
  {
    const TestImage built = build();
    // The inner scope closes the stream, flushing the bytes before load reads the file.
    std::ofstream out(good, std::ios::binary);
    out.write(reinterpret_cast<const char*>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
  }
  const PeImage image = PeImage::load(good);
  // The source name is the file name alone, without the scratch directory.
  EXPECT_EQ(image.source_name(), "pe_image_test_good.dll");
  EXPECT_EQ(image.exports.size(), 3u);
  // A file that cannot be read is reported as a LoadError whose message starts with the file name.
  EXPECT_THAT([&] { PeImage::load(directory / "pe_image_test_missing.dll"); },
              testing::ThrowsMessage<LoadError>(StartsWith("pe_image_test_missing.dll: cannot read")));
}

}  // namespace GAUGE_UNITY_ID
