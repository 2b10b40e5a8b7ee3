// A PE file's headers edited in place by the names of their records (pe_format.h): where the COFF
// header, the optional header, a data directory and a section header lie in the file, a record
// read, changed and written back, and the walk over the base relocations with the file offset of
// each entry, so that a test can drop or move one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "mutant_support.h"
#include "pe_format.h"
#include "pe_image.h"

namespace testing_support {

// File offsets of the headers.
inline std::size_t coff_header(const ModuleBytes& bytes) {
  return get<std::uint32_t>(bytes, offsetof(bench::pe::DosHeader, pe_offset)) + sizeof(bench::pe::kPeSignature);
}
inline std::size_t optional_header(const ModuleBytes& bytes) {
  return coff_header(bytes) + sizeof(bench::pe::FileHeader);
}
inline std::size_t data_directory(const ModuleBytes& bytes, bench::pe::DataDirectoryIndex index) {
  return optional_header(bytes) + sizeof(bench::pe::OptionalHeader32) + sizeof(bench::pe::DataDirectory) * index;
}
inline std::size_t section_count(const ModuleBytes& bytes) {
  return get<std::uint16_t>(bytes, coff_header(bytes) + offsetof(bench::pe::FileHeader, section_count));
}
inline std::size_t section_header(const ModuleBytes& bytes, std::size_t index) {
  const auto optional_size =
      get<std::uint16_t>(bytes, coff_header(bytes) + offsetof(bench::pe::FileHeader, optional_header_size));
  return optional_header(bytes) + optional_size + sizeof(bench::pe::SectionHeader) * index;
}

// The record `Record` at `offset`, changed by `change(Record&)` and written back.
template <class Record, class Change>
void edit_record(ModuleBytes& bytes, std::size_t offset, Change change) {
  Record record = get<Record>(bytes, offset);
  change(record);
  put(bytes, offset, record);
}
template <class Change>
void edit_file_header(ModuleBytes& bytes, Change change) {
  edit_record<bench::pe::FileHeader>(bytes, coff_header(bytes), change);
}
template <class Change>
void edit_optional_header(ModuleBytes& bytes, Change change) {
  edit_record<bench::pe::OptionalHeader32>(bytes, optional_header(bytes), change);
}
template <class Change>
void edit_section_header(ModuleBytes& bytes, std::size_t index, Change change) {
  edit_record<bench::pe::SectionHeader>(bytes, section_header(bytes, index), change);
}

inline void set_directory(ModuleBytes& bytes, bench::pe::DataDirectoryIndex index, std::uint32_t rva,
                          std::uint32_t size) {
  put(bytes, data_directory(bytes, index), bench::pe::DataDirectory{.rva = rva, .size = size});
}

// The file then has no checksum, as a tool that patches a module leaves it, so that a loader does
// not check it.
inline void clear_checksum(ModuleBytes& bytes) {
  edit_optional_header(bytes, [](bench::pe::OptionalHeader32& header) { header.checksum = 0; });
}

// An entry of a file's base relocations.
struct RelocationEntry {
  std::size_t file_offset;  // of the entry's 16 bits
  bench::pe::BaseRelocationType type;
  std::uint32_t rva;  // that the entry fixes
};

// Every entry of every block of the file's base relocations, in file order, padding included.
// `image` (the file as read, before any edit that moves its sections) places the directory in the
// file. Throws std::runtime_error at a block smaller than its own header.
inline std::vector<RelocationEntry> relocation_entries(const ModuleBytes& bytes, const bench::PeImage& image) {
  const auto directory =
      get<bench::pe::DataDirectory>(bytes, data_directory(bytes, bench::pe::kBaseRelocationDirectory));
  const std::size_t start = image.file_offset(directory.rva, directory.size, "relocations");
  std::vector<RelocationEntry> entries;
  for (std::size_t block = start; block < start + directory.size;) {
    const auto header = get<bench::pe::BaseRelocationBlock>(bytes, block);
    if (header.size < sizeof(bench::pe::BaseRelocationBlock)) {
      throw std::runtime_error("relocation block at file offset " + std::to_string(block) + " of " +
                               std::to_string(header.size) + " bytes, less than its header");
    }
    for (std::size_t at = block + sizeof(bench::pe::BaseRelocationBlock); at + 2 <= block + header.size; at += 2) {
      const auto entry = get<std::uint16_t>(bytes, at);
      entries.push_back({.file_offset = at,
                         .type = bench::pe::relocation_type(entry),
                         .rva = header.page_rva + bench::pe::relocation_offset(entry)});
    }
    block += header.size;
  }
  return entries;
}

}  // namespace testing_support
