// A small PE32 DLL built in memory for the reader's tests: code, data, two named exports and one by
// ordinal, an import directory (empty, or one DLL imported by name and by ordinal), a resource tree
// holding bitmap 200 and version resource 1, and base relocations; with where each part lies, so
// that a test can damage one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pe_format.h"
#include "pe_image.h"

namespace pe_builder {

namespace pe = bench::pe;

// bytes.at() checks the index: writing past the end throws std::out_of_range instead of growing
// the vector, so the buffer must already be sized.
inline void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

inline void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  put16(bytes, at, static_cast<uint16_t>(value));
  put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// Little-endian read. The top byte is widened to uint32_t before the shift by 24, because a byte
// of 128 or more shifted as an int would reach the sign bit; the lower three fit in an int.
inline uint32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

// An append-only little-endian buffer.
struct Buffer {
  // Each writer appends and returns *this, so fields can be chained in file order.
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
  // Writes UTF-16 code units as they are; a character beyond the Basic Multilingual Plane arrives
  // as two units and is written as both.
  Buffer& wide(std::u16string_view value) {  // with its NUL
    for (const char16_t unit : value) u16(unit);
    return u16(0);
  }
  Buffer& append(const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  // Pads with zeros to the next multiple; an already aligned buffer gets nothing.
  Buffer& align(size_t alignment) {
    while (bytes.size() % alignment != 0) u8(0);
    return *this;
  }
};

// One block of a version resource: its own header, key and value, then its children, each
// aligned to 4 bytes. The length counts no padding after the last child.
inline std::vector<uint8_t> version_block(std::u16string_view key, uint16_t type, const std::vector<uint8_t>& value,
                                          uint16_t value_length, const std::vector<std::vector<uint8_t>>& children) {
  Buffer block;
  // The first u16 reserves the length, patched below. The 6-byte header plus the key is padded to
  // 4 before the value. value_length is in the caller's units: characters with the NUL for text,
  // bytes for binary values.
  block.u16(0).u16(value_length).u16(type).wide(key).align(4).append(value);
  for (const std::vector<uint8_t>& child : children) {
    block.align(4).append(child);
  }
  // The length is taken before any trailing alignment, so padding after the last child is not
  // counted.
  put16(block.bytes, 0, static_cast<uint16_t>(block.size()));
  return block.bytes;
}

inline std::vector<uint8_t> version_string(std::u16string_view key, std::u16string_view value) {
  Buffer text;
  text.wide(value);
  // Type 1 marks text; value_length counts UTF-16 units with the NUL, so the empty string gives 1.
  return version_block(key, 1, text.bytes, static_cast<uint16_t>(value.size() + 1), {});
}

// The sections sit 0x1000 apart, matching the section alignment written in build, and kImageSize,
// 0x7000, ends just after the last one at 0x6000.
inline constexpr uint32_t kImageBase = 0x10000000;
inline constexpr uint32_t kHeadersSize = 0x400;
inline constexpr uint32_t kImageSize = 0x7000;
inline constexpr uint32_t kPe = 0x80;  // e_lfanew
// The COFF header follows the 4-byte signature at e_lfanew, and the optional header follows the
// COFF header.
inline constexpr uint32_t kCoff = kPe + sizeof(pe::kPeSignature);
inline constexpr uint32_t kOptional = kCoff + sizeof(pe::FileHeader);
inline constexpr uint32_t kSectionTable = kOptional + pe::kPe32OptionalHeaderSize;
inline constexpr uint32_t kTextRva = 0x1000, kDataRva = 0x2000, kExportRva = 0x3000, kImportRva = 0x4000,
                          kResourceRva = 0x5000, kRelocRva = 0x6000;

// Resource directory offsets of the tree the builder writes (relative to the resource section).
inline constexpr uint32_t kBitmapNameDirectoryEntry = 0x30;  // in the RT_BITMAP type directory
// The tree build writes: root 0x00 (16-byte header and two entries), RT_BITMAP directory 0x20 with
// its entry at 0x30, RT_VERSION 0x38, bitmap 200 directory 0x50 with its language entry at 0x60,
// version 1 directory 0x68, data entries at 0x80 and 0x90.
inline constexpr uint32_t kBitmapLanguageEntry = 0x60;       // in the directory of bitmap 200
// The bitmap bytes start right after the two 16-byte data entries.
inline constexpr uint32_t kBitmapData = 0xA0;

// The second mov's operand is at offset 0x0A, which the .reloc block names; the function at offset
// 0 is the export with ordinal 3.
inline const std::vector<uint8_t> kText = {0xB8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 1
                                           0xC2, 0x0C, 0x00,              // ret 12
                                           0x90,                          // nop
                                           0xA1, 0x00, 0x20, 0x00, 0x10,  // mov eax, [kImageBase + 0x2000]
                                           0xC3};                         // ret

// 3 pixels at 8 bits are 3 bytes per row, padded to 4 with 0xEE; the palette is blue, green, red
// and an unused byte.
struct BitmapContent {
  int32_t width = 3;
  int32_t height = 2;  // positive: rows stored bottom-up
  uint16_t bits = 8;
  uint32_t colours_used = 4;
  std::vector<std::vector<uint8_t>> palette_bgrx = {{0, 0, 0, 0}, {0, 0, 255, 0}, {30, 20, 10, 0}, {255, 255, 255, 0}};
  // Stored bottom row first, because the height is positive.
  std::vector<std::vector<uint8_t>> stored_rows = {{3, 2, 1, 0xEE}, {0, 1, 2, 0xEE}};  // padded to 4
};

struct Options {
  bool with_import = false;
  BitmapContent bitmap;
};

// A finished image and where its parts are.
struct TestImage {
  std::vector<uint8_t> bytes;
  // The three vectors run in parallel, in section table order.
  std::vector<uint32_t> raw_offsets;  // per section, in table order
  std::vector<uint32_t> rvas;
  std::vector<uint32_t> sizes;  // of each section's content, before padding
  uint32_t version_rva = 0;
  uint32_t version_size = 0;

  // File offset of section header index.
  static uint32_t section_header(size_t index) {
    return kSectionTable + sizeof(pe::SectionHeader) * static_cast<uint32_t>(index);
  }
  // Assumes the data directories follow the fixed part of the optional header, as build writes
  // them.
  static uint32_t data_directory(pe::DataDirectoryIndex index) {
    return kOptional + sizeof(pe::OptionalHeader32) + sizeof(pe::DataDirectory) * index;
  }
  // rvas ascend, so scanning from the last section takes the highest start not above rva; 0x5010
  // maps to the raw offset of .rsrc plus 0x10. The end of the section is not checked. Anything
  // below 0x1000 lies in the headers and throws.
  uint32_t offset(uint32_t rva) const {
    for (size_t i = rvas.size(); i-- > 0;) {
      if (rva >= rvas[i]) return raw_offsets[i] + (rva - rvas[i]);
    }
    throw std::logic_error("rva in the headers");
  }
};

// A resource bitmap: a 40-byte info header with no file header in front, then the palette and the
// stored rows. 2835 pixels per metre is 72 dpi.
inline std::vector<uint8_t> bitmap_resource(const BitmapContent& content) {
  Buffer bitmap;
  bitmap.u32(sizeof(pe::BitmapInfoHeader))
      .u32(static_cast<uint32_t>(content.width))
      .u32(static_cast<uint32_t>(content.height))
      .u16(1)
      .u16(content.bits)
      .u32(pe::kBitmapRgb)
      .u32(0)
      .u32(2835)
      .u32(2835)
      .u32(content.colours_used)
      .u32(0);
  for (const auto& colour : content.palette_bgrx) bitmap.append(colour);
  for (const auto& row : content.stored_rows) bitmap.append(row);
  return bitmap.bytes;
}

inline std::vector<uint8_t> version_resource() {
  Buffer fixed;
  fixed.u32(pe::kFixedFileInfoSignature)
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
  // The string table's key matches the translation below: language 0x0409, code page 0x04B0. The
  // strings cover non-ASCII text, a character stored as a surrogate pair, and an empty value.
  const std::vector<uint8_t> table =
      version_block(u"040904b0", 1, {}, 0,
                    {version_string(u"FileDescription", u"ORVIK Gauge"), version_string(u"FileVersion", u"1.0.0"),
                     version_string(u"Comments", u"160 \u00B0C \u2708 \U0001D11E"), version_string(u"Empty", u"")});
  Buffer translation;
  translation.u16(0x0409).u16(0x04B0);
  return version_block(
      u"VS_VERSION_INFO", 0, fixed.bytes, sizeof(pe::FixedFileInfo),
      {version_block(u"StringFileInfo", 1, {}, 0, {table}),
       version_block(u"VarFileInfo", 1, {}, 0, {version_block(u"Translation", 0, translation.bytes, 4, {})})});
}

// The DLL described at the top, bitmap 200 and version resource 1 both of language 1033.
inline TestImage build(const Options& options = {}) {
  Buffer text;
  text.append(kText);

  Buffer data;
  // After a marker word, the words at data offsets 4 and 8 are absolute addresses, which the
  // second relocation block names.
  data.u32(0x12345678).u32(kImageBase + kDataRva).u32(kImageBase + kTextRva).u32(0);

  Buffer exports;
  // The export data follows the directory: three 4-byte function addresses (12 bytes), two name
  // pointers (8), two 2-byte ordinals (4), then the strings. "module.dll" with its NUL takes 11
  // bytes and "ImportTable" 12, which gives the offsets 11 and 23.
  const uint32_t functions = kExportRva + sizeof(pe::ExportDirectory), names = functions + 12, ordinals = names + 8,
                 strings = ordinals + 4;
  const uint32_t dll_name = strings, import_table_name = strings + 11, linkage_name = strings + 23;
  // Ordinal base 1, three functions, two of them named.
  exports.u32(0).u32(0).u16(0).u16(0).u32(dll_name).u32(1).u32(3).u32(2).u32(functions).u32(names).u32(ordinals);
  exports.u32(kDataRva).u32(kDataRva + 4).u32(kTextRva);  // ordinals 1, 2, 3
  // Names in ascending order, as lookup by name requires. ImportTable takes index 1, kDataRva + 4;
  // Linkage takes index 0, kDataRva. Ordinal 3 has no name.
  exports.u32(import_table_name).u32(linkage_name);
  exports.u16(1).u16(0);
  exports.text("module.dll").text("ImportTable").text("Linkage");

  Buffer imports;
  if (options.with_import) {
    // Two 20-byte descriptors (the second ends the list) put the lookup table 40 bytes in. Each
    // table holds three 4-byte entries: a name, an ordinal and the terminator. The hint and "Foo"
    // with its NUL take 6 bytes before the DLL name.
    const uint32_t lookup = kImportRva + 2 * sizeof(pe::ImportDescriptor), address = lookup + 12,
                   hint_name = address + 12, dll = hint_name + 6;
    imports.u32(lookup).u32(0).u32(0).u32(dll).u32(address);
    imports.u32(0).u32(0).u32(0).u32(0).u32(0);
    // The lookup table and the address table hold the same entries: Foo by name, and ordinal 7
    // flagged by the high bit.
    imports.u32(hint_name).u32(pe::kImportByOrdinal | 7).u32(0);
    imports.u32(hint_name).u32(pe::kImportByOrdinal | 7).u32(0);
    imports.u16(0).text("Foo").text("host.dll");
  } else {
    // Without an import, only the terminating descriptor is written.
    imports.u32(0).u32(0).u32(0).u32(0).u32(0);
  }

  const std::vector<uint8_t> bitmap = bitmap_resource(options.bitmap);
  const std::vector<uint8_t> version = version_resource();
  // The default bitmap is 40 + 16 + 8 = 64 bytes, so the version resource starts at 0xA0 + 0x40 =
  // 0xE0, rounded to 4.
  const uint32_t version_at = static_cast<uint32_t>(kBitmapData + ((bitmap.size() + 3) & ~size_t{3}));
  Buffer resources;
  // A 24-byte directory: a 16-byte header declaring no named entries and one ID entry, then that
  // entry. A target with the high bit set is another directory; without it, a data entry.
  auto directory = [&](uint32_t id, uint32_t target) {
    resources.u32(0).u32(0).u16(4).u16(0).u16(0).u16(1).u32(id).u32(target);
  };
  constexpr uint32_t kSubdirectory = pe::kResourceHighBit;
  resources.u32(0).u32(0).u16(4).u16(0).u16(0).u16(2);  // 0x00 root
  resources.u32(pe::kResourceBitmap).u32(kSubdirectory | 0x20).u32(pe::kResourceVersion).u32(kSubdirectory | 0x38);
  directory(200, kSubdirectory | 0x50);  // 0x20 RT_BITMAP
  directory(1, kSubdirectory | 0x68);    // 0x38 RT_VERSION
  directory(1033, 0x80);                 // 0x50 bitmap 200
  directory(1033, 0x90);                 // 0x68 version 1
  // Data entries hold full RVAs, not offsets within the section, followed by the size and two zero
  // fields.
  resources.u32(kResourceRva + kBitmapData).u32(static_cast<uint32_t>(bitmap.size())).u32(0).u32(0);
  resources.u32(kResourceRva + version_at).u32(static_cast<uint32_t>(version.size())).u32(0).u32(0);
  // The align(4) keeps the version bytes at version_at.
  resources.append(bitmap).align(4).append(version);

  Buffer relocations;
  // The operand of mov eax, [...], then the two addresses in the data.
  relocations.u32(kTextRva).u32(12).u16(pe::relocation_entry(pe::kRelocationHighLow, 0x00A));
  relocations.u16(pe::relocation_entry(pe::kRelocationAbsolute, 0));
  relocations.u32(kDataRva).u32(12).u16(pe::relocation_entry(pe::kRelocationHighLow, 0x004));
  relocations.u16(pe::relocation_entry(pe::kRelocationHighLow, 0x008));

  using namespace pe;  // the section characteristics
  struct Part {
    const char* name;
    uint32_t rva;
    uint32_t characteristics;
    const Buffer* content;
  };
  // The parts are listed in RVA order, which TestImage::offset relies on.
  const std::vector<Part> parts = {
      {".text", kTextRva, kSectionCode | kSectionExecute | kSectionRead, &text},
      {".data", kDataRva, kSectionInitializedData | kSectionRead | kSectionWrite, &data},
      {".edata", kExportRva, kSectionInitializedData | kSectionRead, &exports},
      {".idata", kImportRva, kSectionInitializedData | kSectionRead | kSectionWrite, &imports},
      {".rsrc", kResourceRva, kSectionInitializedData | kSectionRead, &resources},
      {".reloc", kRelocRva, kSectionInitializedData | kSectionDiscardable | kSectionRead, &relocations}};

  TestImage image;
  Buffer file;
  file.u16(kDosSignature);
  // The zeros up to kPe fill the rest of the DOS header; pe_offset points the loader at the
  // signature.
  file.bytes.resize(kPe);
  put32(file.bytes, offsetof(DosHeader, pe_offset), kPe);
  file.u32(kPeSignature);
  // Six sections, no symbols, and the flags of a 32-bit DLL.
  file.u16(kMachineI386)
      .u16(static_cast<uint16_t>(parts.size()))
      .u32(0)
      .u32(0)
      .u32(0)
      .u16(kPe32OptionalHeaderSize)
      .u16(kFileDll | kFile32BitMachine | kFileExecutableImage);
  // The entry point and the base of code are both .text; kHeadersSize is a multiple of the 0x200
  // file alignment, so the first section's raw data can start there.
  file.u16(kMagicPe32)
      .u8(2)
      .u8(40)
      .u32(0x200)
      .u32(0x1000)
      .u32(0)
      .u32(kTextRva)
      .u32(kTextRva)
      .u32(kDataRva)
      .u32(kImageBase)
      .u32(0x1000)  // section alignment
      .u32(0x200)   // file alignment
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
      .u16(kSubsystemWindowsConsole)
      .u16(kDllNxCompatible | kDllDynamicBase)
      .u32(0x200000)
      .u32(0x1000)
      .u32(0x100000)
      .u32(0x1000)
      .u32(0)
      .u32(kMaxDataDirectories);
  std::vector<DataDirectory> directories(kMaxDataDirectories, DataDirectory{0, 0});
  directories[kExportDirectory] = {kExportRva, static_cast<uint32_t>(exports.size())};
  // Only one descriptor's size is declared, even when the terminator follows.
  directories[kImportDirectory] = {kImportRva, static_cast<uint32_t>(sizeof(ImportDescriptor))};
  directories[kResourceDirectory] = {kResourceRva, static_cast<uint32_t>(resources.size())};
  directories[kBaseRelocationDirectory] = {kRelocRva, static_cast<uint32_t>(relocations.size())};
  for (const DataDirectory& entry : directories) file.u32(entry.rva).u32(entry.size);
  // Raw offsets are assigned in table order, each section taking its content size rounded up to
  // 0x200; 15 bytes of .text take a full 0x200.
  uint32_t raw = kHeadersSize;
  for (const Part& part : parts) {
    const uint32_t size = static_cast<uint32_t>(part.content->size());
    const uint32_t raw_size = (size + 0x1FF) & ~0x1FFu;
    std::string name(part.name);
    // Padded with NULs, or cut, to the width of the header's name field.
    name.resize(sizeof(SectionHeader::name), '\0');
    file.bytes.insert(file.bytes.end(), name.begin(), name.end());
    // The virtual size is the unpadded content size; the raw size is the rounded one.
    file.u32(size).u32(part.rva).u32(raw_size).u32(raw).u32(0).u32(0).u16(0).u16(0).u32(part.characteristics);
    image.raw_offsets.push_back(raw);
    image.rvas.push_back(part.rva);
    image.sizes.push_back(size);
    raw += raw_size;
  }
  for (const Part& part : parts) {
    // Rounding to 0x200 before each section puts it at the raw offset its header states, but only
    // while the headers fit in kHeadersSize and each section is padded to its raw size.
    file.bytes.resize((file.size() + 0x1FF) & ~size_t{0x1FF});
    file.append(part.content->bytes);
  }
  file.bytes.resize((file.size() + 0x1FF) & ~size_t{0x1FF});
  image.bytes = std::move(file.bytes);
  // Recorded so a test can find the version resource and damage it.
  image.version_rva = kResourceRva + version_at;
  image.version_size = static_cast<uint32_t>(version.size());
  return image;
}

inline Options with_import() {
  Options options;
  options.with_import = true;
  return options;
}

inline bench::PeImage parse(const TestImage& image) { return bench::PeImage::parse(image.bytes, "module.dll"); }

// The message of the LoadError that parsing throws, or "" when it parses.
inline std::string load_error(const std::vector<uint8_t>& bytes) {
  // Only LoadError is caught; any other exception passes to the test.
  try {
    bench::PeImage::parse(bytes, "module.dll");
  } catch (const bench::LoadError& error) {
    return error.what();
  }
  return "";
}

}  // namespace pe_builder
