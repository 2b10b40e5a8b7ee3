// The reader that fills a PeImage from its file bytes, one part of the file after the other: the
// headers and section table (pe_parser.cpp), the export, import and base relocation tables
// (pe_tables.cpp), and the resource tree with the resources it decodes (pe_resource_tree.cpp).
// Internal to the reader; its users see pe_image.h.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "bytes.h"
#include "pe_decode.h"
#include "pe_format.h"
#include "pe_image.h"

namespace bench {

class PeParser {
 public:
  explicit PeParser(PeImage& image) : image_(image), file_(image.file_, image.source_name_), budget_(file_) {}

  // Reads every part in turn; throws LoadError at the first fault.
  void run();

 private:
  // Charges `amount` units (bytes of text, list entries, pixels) against the allocation budget.
  void spend(uint64_t amount, std::string_view what) { budget_.spend(amount, what); }

  // "<what> (RVA 0x4000 -> file offset 0xe00)"
  static std::string label(std::string_view what, uint32_t rva, uint64_t offset);
  // The file data from `rva` to the end of its section's file data.
  Bytes window(uint32_t rva, std::string_view what) const;
  // The NUL-terminated string at `rva`.
  std::string string_at(uint32_t rva, std::string_view what);

  // pe_parser.cpp
  void read_headers();
  void read_sections();
  void check_directories();
  // pe_tables.cpp
  void read_exports();
  void read_imports();
  void read_relocations();
  // pe_resource_tree.cpp: type, then name or id, then language, then a data entry.
  void read_resources();
  ResourceName resource_name(const Bytes& tree, uint32_t field, std::string_view what);
  void read_resource_directory(const Bytes& tree, uint32_t offset, int level, ResourceEntry& entry);
  Bytes resource_data(const ResourceEntry& entry, const std::string& what) const;
  void decode_resources();

  PeImage& image_;
  const Bytes file_;
  pe::Budget budget_;
  uint64_t section_table_ = 0;
  uint32_t section_count_ = 0;
  std::set<uint32_t> visited_;  // resource directories, by offset
  uint64_t resource_entries_ = 0;
};

}  // namespace bench
