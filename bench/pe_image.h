// A reader for 32-bit Windows DLLs (PE32, i386) taken as untrusted input, and the image it reads.
//
// `PeImage::parse` checks the headers and section table, and reads the exports, imports, base
// relocations and resources, decoding bitmap and version resources. Anything malformed, truncated
// or outside what this reader accepts throws `LoadError` with a message that starts with the
// file's name and says what failed and where. On no input does parsing crash, read out of bounds,
// loop without end or allocate more than a small multiple of the file's size.
//
// This header holds the image and what it answers (pe_image.cpp); the reading is in pe_parser.cpp
// (headers and sections), pe_tables.cpp (exports, imports, relocations) and pe_resource_tree.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "pe_format.h"
#include "pe_resources.h"

namespace bench {

struct Section {
  std::string name;  // up to 8 bytes, trailing NULs removed
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;

  bool readable() const { return (characteristics & pe::kSectionRead) != 0; }
  bool writable() const { return (characteristics & pe::kSectionWrite) != 0; }
  bool executable() const { return (characteristics & pe::kSectionExecute) != 0; }

  // The memory a loader gives the section: its virtual size (its raw size when that is 0),
  // rounded up to the section alignment.
  uint64_t memory_size(uint32_t section_alignment) const;
  // The bytes of that memory that come from the file; the rest is zero.
  uint64_t file_backed_size(uint32_t section_alignment) const;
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

class PeImage {
 public:
  static constexpr uint64_t kMaxFileSize = 64ull << 20;  // larger files are refused
  // A larger size_of_image is refused: the one limit on the memory an image may claim, which the
  // host's loader relies on.
  static constexpr uint64_t kMaxImageSize = 64ull << 20;
  static constexpr size_t kMaxSections = 96;
  static constexpr size_t kMaxNameLength = 1024;  // export, import and DLL names

  // Throws LoadError. `source_name` starts every error message.
  static PeImage parse(std::vector<uint8_t> bytes, std::string source_name);
  // Reads the file (named in errors by its file name) and parses it. Throws LoadError, also when
  // the file cannot be read or is larger than kMaxFileSize.
  static PeImage load(const std::filesystem::path& path);

  const std::string& source_name() const { return source_name_; }
  const std::vector<uint8_t>& file() const { return file_; }

  // The headers as the file holds them, read once by the parser and checked as the reader's
  // contract above says: the COFF file header, the fixed part of the optional header (at file
  // offset `optional_header_offset`), and all sixteen data directories, those the optional header
  // does not declare zero.
  pe::FileHeader file_header{};
  pe::OptionalHeader32 optional_header{};
  uint32_t optional_header_offset = 0;
  std::array<pe::DataDirectory, pe::kMaxDataDirectories> directories{};
  const pe::DataDirectory& directory(pe::DataDirectoryIndex index) const { return directories[index]; }

  // The header fields the bench reads most, under short names.
  uint16_t machine() const { return file_header.machine; }
  uint16_t characteristics() const { return file_header.characteristics; }
  bool is_dll() const { return (characteristics() & pe::kFileDll) != 0; }
  uint32_t image_base() const { return optional_header.image_base; }
  uint32_t entry_rva() const { return optional_header.entry_rva; }  // 0 = no entry hook
  uint32_t section_alignment() const { return optional_header.section_alignment; }
  uint32_t file_alignment() const { return optional_header.file_alignment; }
  uint32_t size_of_image() const { return optional_header.size_of_image; }
  uint32_t size_of_headers() const { return optional_header.size_of_headers; }
  uint16_t subsystem() const { return optional_header.subsystem; }
  uint16_t dll_characteristics() const { return optional_header.dll_characteristics; }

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
  // The memory a loader maps for the image: size_of_image rounded up to whole pages.
  uint64_t mapped_size() const { return pe::align_up(size_of_image(), pe::kPage); }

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

  // Where an RVA's bytes lie in the file.
  struct Location {
    const Section* section;
    uint64_t offset;     // file offset of the RVA
    uint64_t available;  // file bytes of the section from there on
  };
  // Throws LoadError naming `what` when `rva` lies in no section or in a section's zero-filled tail.
  Location locate(uint32_t rva, std::string_view what) const;

  std::string source_name_;
  std::vector<uint8_t> file_;
};

}  // namespace bench
