// PeImage refusing damaged copies of a small well-formed PE32 DLL built in memory (pe_builder.h):
// each damage with the message that names what is wrong, every truncation, and every single byte
// of the headers and contents set to hostile values, which parse or throw LoadError and nothing else.
#include "pe_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pe_builder.h"

namespace GAUGE_UNITY_ID {

using namespace pe_builder;
using bench::LoadError;
using bench::PeImage;
using testing::HasSubstr;
using testing::StartsWith;

// ---- Damaged images --------------------------------------------------------------------------

struct Damage {
  // Test name shown by PrintTo and used by INSTANTIATE_TEST_SUITE_P as the generated test's
  // suffix, so it must stay a valid identifier with no spaces and be unique across kDamages.
  const char* name;
  // Edits the freshly built image in place; each lambda changes one field or the file's length, so
  // the first check the parser makes on it is the one that fails.
  std::function<void(TestImage&)> apply;
  const char* message;  // a fragment of the LoadError's message
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes, which
// include a std::function.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class DamagedImage : public testing::TestWithParam<Damage> {};

// Each case starts from a fresh build, so the damages never combine.
TEST_P(DamagedImage, IsRefusedSayingWhatIsWrong) {
  TestImage image = build();
  GetParam().apply(image);
  // The message is checked in two parts: it must start with the source name "module.dll: ", and
  // then contain the case's fragment anywhere after it.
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
    {"ElfanewPastEnd", [](TestImage& i) { put32(i.bytes, offsetof(pe::DosHeader, pe_offset), 0x7FFFFFF0); },
     "not a PE file: e_lfanew 0x7ffffff0 points past the end of the file (size 0x1200)"},
    {"BadPeSignature", [](TestImage& i) { i.bytes[kPe + 2] = 'X'; },
     "not a PE file: no 'PE\\0\\0' signature at offset 0x80 (found 'PEX\\x00')"},
    {"WrongMachine", [](TestImage& i) { put16(i.bytes, kCoff + offsetof(pe::FileHeader, machine), pe::kMachineAmd64); },
     "unsupported machine 0x8664 (x86-64); only i386 (0x14c) is accepted"},
    {"NotADll", [](TestImage& i) { put16(i.bytes, kCoff + offsetof(pe::FileHeader, characteristics), 0x0102); },
     "not a DLL: IMAGE_FILE_DLL (0x2000) is clear in characteristics 0x102"},
    {"Pe32PlusMagic",
     [](TestImage& i) { put16(i.bytes, kOptional + offsetof(pe::OptionalHeader32, magic), pe::kMagicPe32Plus); },
     "optional header magic 0x20b (PE32+, 64-bit); only PE32 (0x10b) is accepted"},
    {"OptionalHeaderShorterThanPe32",
     [](TestImage& i) { put16(i.bytes, kCoff + offsetof(pe::FileHeader, optional_header_size), 64); },
     "size of optional header 0x40 is smaller than the 96 bytes"},
    {"OptionalHeaderTooSmallForItsDirectories",
     [](TestImage& i) {
       // 96 bytes of fixed PE32 fields + 4 directories × 8 bytes gives 0x80, while the header
       // still declares 16 directories, which need 96 + 16 × 8 = 0xe0.
       put16(i.bytes, kCoff + offsetof(pe::FileHeader, optional_header_size),
             sizeof(pe::OptionalHeader32) + 4 * sizeof(pe::DataDirectory));
     },
     "size of optional header 0x80 is too small for the 16 data directories it claims (needs "
     "0xe0)"},
    {"ImageLargerThan64MiB",
     [](TestImage& i) { put32(i.bytes, kOptional + offsetof(pe::OptionalHeader32, size_of_image), 0x4001000); },
     "size of image 0x4001000 exceeds the limit of 0x4000000"},
    {"TooManySections", [](TestImage& i) { put16(i.bytes, kCoff + offsetof(pe::FileHeader, section_count), 97); },
     "97 sections exceed the limit of 96"},
    {"HeadersDoNotCoverSectionTable",
     [](TestImage& i) { put32(i.bytes, kOptional + offsetof(pe::OptionalHeader32, size_of_headers), 0x200); },
     "size of headers 0x200 does not cover the section table, which ends at 0x268"},
    {"SectionBeyondEndOfFile", [](TestImage& i) { i.bytes.resize(i.bytes.size() - 0x100); },
     "truncated: section 5 '.reloc' raw data at 0x1000 of 0x200 bytes runs past the end of the "
     "file (size 0x1100)"},
    {"SectionsOverlap",
     [](TestImage& i) {
       // Moving .data's start to .text's RVA (0x1000) puts it before .text's end at 0x2000, so the
       // sections are no longer in ascending, disjoint order.
       put32(i.bytes, TestImage::section_header(1) + offsetof(pe::SectionHeader, virtual_address), kTextRva);
     },
     "section 1 '.data' at RVA 0x1000 overlaps or precedes section 0 '.text', which ends at RVA "
     "0x2000"},
    {"SectionOverlapsHeaders",
     [](TestImage& i) {
       // RVA 0 is where the headers are mapped, so a section starting there collides with them.
       put32(i.bytes, TestImage::section_header(0) + offsetof(pe::SectionHeader, virtual_address), 0);
     },
     "section 0 '.text' at RVA 0x0 overlaps or precedes the headers"},
    {"SectionOutsideImage",
     [](TestImage& i) { put32(i.bytes, kOptional + offsetof(pe::OptionalHeader32, size_of_image), 0x6800); },
     "section 5 '.reloc' (RVA 0x6000 to 0x7000) lies outside the size of image 0x6800"},
    {"DirectoryOutsideImage",
     [](TestImage& i) {
       // 0x5000 + 0x10000 ends at 0x15000, far past the image's 0x7000, although the directory's
       // start is still inside the image.
       put32(i.bytes, TestImage::data_directory(pe::kResourceDirectory) + offsetof(pe::DataDirectory, size), 0x10000);
     },
     "resource directory (RVA 0x5000, size 0x10000) lies outside the size of image 0x7000"},
    {"EntryPointInNoSection",
     [](TestImage& i) { put32(i.bytes, kOptional + offsetof(pe::OptionalHeader32, entry_rva), 0x9000); },
     "entry point RVA 0x9000 lies in no section"},
    {"TruncatedExportDirectory",
     [](TestImage& i) { put32(i.bytes, TestImage::section_header(2) + offsetof(pe::SectionHeader, raw_size), 0x20); },
     "truncated: export directory (RVA 0x3000 -> file offset 0x800) needs 40 bytes at 0x800, "
     "section '.edata' file data ends at 0x820"},
    {"ExportNameRvaInNoSection", [](TestImage& i) { put32(i.bytes, i.offset(kExportRva + 52), 0x9000); },
     "RVA 0x9000 of export name 0 lies in no section"},
    {"ExportNameInZeroFilledPartOfSection",
     [](TestImage& i) { put32(i.bytes, i.offset(kExportRva + 52), kExportRva + 0x800); },
     "RVA 0x3800 of export name 0 lies in the zero-filled part of section '.edata'"},
    {"ExportNameWithoutNul",
     [](TestImage& i) {
       // Overwrites everything from the DLL name at export RVA + 0x40 to the end of .edata's 0x200
       // file bytes, so the name's NUL is gone and the scan for it must stop at 0xa00.
       std::fill(i.bytes.begin() + i.offset(kExportRva + 64), i.bytes.begin() + i.offset(kExportRva + 0x200), 'A');
     },
     "truncated: export DLL name (RVA 0x3040 -> file offset 0x840) at 0x840 has no terminating "
     "NUL, "
     "section '.edata' file data ends at 0xa00"},
    {"ExportOrdinalBeyondAddressTable", [](TestImage& i) { put16(i.bytes, i.offset(kExportRva + 60), 5); },
     "export name 0 'ImportTable' refers to address 5, but the export address table has 3 entries"},
    {"ResourceDirectoryLoop",
     [](TestImage& i) {
       // With the high bit the entry names a subdirectory at resource offset 0, the root; reached
       // again as a language directory, it must be caught as already visited rather than followed
       // forever.
       put32(i.bytes, i.offset(kResourceRva + kBitmapNameDirectoryEntry + 4), pe::kResourceHighBit | 0);
     },
     "resource directory loop: the resource language directory at resource offset 0x0 was already "
     "visited"},
    {"ResourceTreeDeeperThanThreeLevels",
     [](TestImage& i) {
       // The language entry should point at a data entry; with the high bit set it names a
       // directory at 0x68, which would be a fourth level.
       put32(i.bytes, i.offset(kResourceRva + kBitmapLanguageEntry + 4), pe::kResourceHighBit | 0x68);
     },
     "points at a directory: the tree is deeper than type, name and language"},
    {"ResourceDirectoryCountsMoreEntriesThanItsBytes",
     [](TestImage& i) { put16(i.bytes, i.offset(kResourceRva + offsetof(pe::ResourceDirectory, id_count)), 0xFFFF); },
     "truncated: resource type directory at resource offset 0x0 with 65535 entries needs 524280 "
     "bytes at 0xc10, "
     "resource directory ends at 0xe70"},
    {"ResourceDataInNoSection", [](TestImage& i) { put32(i.bytes, i.offset(kResourceRva + 0x80), 0x9000); },
     "RVA 0x9000 of resource (type 2, name 200, language 1033) lies in no section"},
    {"TruncatedBitmap",
     [](TestImage& i) {
       // Rows of 3 one-byte pixels pad to 4 bytes, so 1000 rows need 4000 bytes, while only 8
       // bytes, the two rows of the original 3 × 2 bitmap, follow 0xcd8 before the data ends at
       // 0xce0.
       put32(i.bytes, i.offset(kResourceRva + kBitmapData + offsetof(pe::BitmapInfoHeader, height)), 1000);
     },
     "truncated: bitmap 200 pixel data (3 x 1000, 8 bits a pixel) needs 4000 bytes at 0xcd8, "
     "bitmap 200 data ends at 0xce0"},
    {"BitmapWithMoreColoursThanItsDepthAllows",
     [](TestImage& i) {
       // At 8 bits a pixel there are at most 2^8 = 256 palette entries, so 300 is refused rather
       // than read past the palette.
       put32(i.bytes, i.offset(kResourceRva + kBitmapData + offsetof(pe::BitmapInfoHeader, colours_used)), 300);
     },
     "bitmap 200 claims 300 colours at 8 bits a pixel, more than 256"},
    {"BitmapWithUnknownHeader", [](TestImage& i) { put32(i.bytes, i.offset(kResourceRva + kBitmapData), 20); },
     "bitmap 200 has a header of 20 bytes"},
    {"BitmapWithZeroWidth",
     [](TestImage& i) {
       // A zero width is refused by name instead of yielding an empty pixel array.
       put32(i.bytes, i.offset(kResourceRva + kBitmapData + offsetof(pe::BitmapInfoHeader, width)), 0);
     },
     "bitmap 200 has width 0"},
    {"VersionLengthPastItsResource",
     [](TestImage& i) { put16(i.bytes, i.offset(i.version_rva), static_cast<uint16_t>(i.version_size + 8)); },
     "running past the end of version resource 1"},
    {"VersionStringLengthPastItsTable",
     [](TestImage& i) {
       // The first string block follows the table's header: 6 bytes and "040904b0\0", aligned.
       const uint32_t string_table = i.version_rva + 92 + 36;
       // The 24 bytes are the 6-byte header plus "040904b0\0" as 9 UTF-16 units (18 bytes),
       // already a multiple of 4; 0x7000 as the first string's length runs far past the table.
       put16(i.bytes, i.offset(string_table + 24), 0x7000);
     },
     "running past the end of '040904b0'"},
    {"VersionFixedInfoSignature", [](TestImage& i) { put32(i.bytes, i.offset(i.version_rva + 40), 0xFEEF04BE); },
     "version resource 1 fixed file info has signature 0xfeef04be, not 0xfeef04bd"},
    {"RelocationOfUnsupportedType",
     [](TestImage& i) { put16(i.bytes, i.offset(kRelocRva + 8), pe::relocation_entry(pe::kRelocationDir64, 0x00A)); },
     "base relocation block 0 at 0x1000 (page RVA 0x1000) has an entry of type 10 at 0x1008; "
     "only ABSOLUTE (0) and HIGHLOW (3) are accepted"},
    {"RelocationBlockOfOddSize",
     [](TestImage& i) { put32(i.bytes, i.offset(kRelocRva + offsetof(pe::BaseRelocationBlock, size)), 7); },
     "base relocation block 0 at 0x1000 (page RVA 0x1000) has size 0x7; it must be even"},
    {"RelocationOutsideImage", [](TestImage& i) { put32(i.bytes, i.offset(kRelocRva + 12), 0x6FFF); },
     "has a HIGHLOW fixup at RVA 0x7003 that lies outside the size of image 0x7000"},
    {"FileLargerThan64MiB", [](TestImage& i) { i.bytes.resize(PeImage::kMaxFileSize + 1); },
     "file of 67108865 bytes is larger than the limit of 67108864"},
};

// The name lambda makes each case its own test, Cases/DamagedImage.<name>, so a failure names the
// damage.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedImage, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// ---- Robustness sweeps -----------------------------------------------------------------------

// Every prefix of a good image: the full image parses, every shorter one is refused with a
// LoadError (the last section's data runs to the end of the file), and nothing else escapes.
TEST(PeImageTest, EveryTruncationIsRefusedWithLoadError) {
  // with_import() adds an import so its descriptors and names are among the truncated bytes too.
  const TestImage built = build(with_import());
  // The loop includes length == size, the undamaged file, so the sweep also shows the full image
  // still parses.
  for (size_t length = 0; length <= built.bytes.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    // A copy per length; shrinking one buffer would not test each prefix independently.
    const std::vector<uint8_t> prefix(built.bytes.begin(), built.bytes.begin() + static_cast<std::ptrdiff_t>(length));
    if (length == built.bytes.size()) {
      // Only the complete file parses: the .reloc section's raw data runs to the last byte, so any
      // shorter prefix cuts it.
      EXPECT_NO_THROW(PeImage::parse(prefix, "module.dll"));
    } else {
      // EXPECT_THROW with LoadError fails both when nothing is thrown and when another exception
      // type escapes.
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
  // section_header(count) is the offset just past the last section header, so this takes every
  // byte from the DOS header through the section table.
  for (size_t at = 0; at < TestImage::section_header(built.rvas.size()); ++at) positions.push_back(at);
  for (size_t i = 0; i < built.rvas.size(); ++i) {
    // Then the bytes of each section's contents as built, leaving out the file padding between
    // them.
    for (size_t at = built.raw_offsets[i]; at < built.raw_offsets[i] + built.sizes[i]; ++at) positions.push_back(at);
  }
  int refused = 0;
  for (const size_t at : positions) {
    for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
      // Writing a byte's own value would leave the file unchanged, so that combination is skipped.
      if (built.bytes[at] == value) continue;
      // A fresh copy per mutation, since parse takes the buffer by move.
      std::vector<uint8_t> damaged = built.bytes;
      damaged[at] = value;
      try {
        PeImage::parse(std::move(damaged), "module.dll");
      } catch (const LoadError&) {
        ++refused;
      } catch (const std::exception& error) {
        // Any other std::exception is recorded with the position and value, and the sweep goes on
        // to the next mutation.
        ADD_FAILURE() << "byte " << at << " = " << int{value} << ": " << error.what();
      }
    }
  }
  // Guards against a sweep that never reached any check, for instance an empty position list.
  EXPECT_GT(refused, 0);
}

}  // namespace GAUGE_UNITY_ID
