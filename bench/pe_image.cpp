// What a read PeImage answers: where an RVA's bytes lie in the file, the image laid out as a loader
// maps it, and the look-ups of exports, bitmaps and sections. The reading itself is in
// pe_parser.cpp.
#include "pe_image.h"

#include <algorithm>

namespace bench {

// Answers questions about a parsed image by scanning its vectors in order. section_at finds the
// section whose aligned memory holds an RVA, locate turns that into a file offset plus the count
// of that section's file bytes left from there, and file_offset and bytes_at add a size check on
// top, so each read by RVA goes section_at, locate, file_offset. mapped_parts lists the header
// bytes and each section's file-backed bytes by RVA, and map copies them into a zeroed buffer of
// size_of_image bytes.
uint64_t Section::memory_size(uint32_t section_alignment) const {
  return pe::align_up(virtual_size != 0 ? virtual_size : raw_size, section_alignment);
}

uint64_t Section::file_backed_size(uint32_t section_alignment) const {
  // Raw bytes past the aligned memory are not mapped: raw_size 0x1200, virtual_size 0x800 and
  // alignment 0x1000 give memory 0x1000 and min(0x1200, 0x1000) = 0x1000 file-backed bytes.
  return std::min<uint64_t>(raw_size, memory_size(section_alignment));
}

uint64_t PeImage::resource_bytes() const {
  uint64_t total = 0;
  for (const ResourceEntry& entry : resources) total += entry.size;
  return total;
}

std::optional<uint32_t> PeImage::export_rva(std::string_view name) const {
  for (const Export& entry : exports) {
    if (entry.name == name) return entry.rva;
  }
  return std::nullopt;
}

const Bitmap* PeImage::bitmap(uint32_t id) const {
  for (const Bitmap& candidate : bitmaps) {
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

const Section* PeImage::section_at(uint32_t rva) const {
  for (const Section& section : sections) {
    // Comparing the offset into the section avoids computing its end; read_sections keeps sections
    // ascending and non-overlapping, so the first match is the only one.
    if (rva >= section.virtual_address && rva - section.virtual_address < section.memory_size(section_alignment())) {
      return &section;
    }
  }
  return nullptr;
}

PeImage::Location PeImage::locate(uint32_t rva, std::string_view what) const {
  const Bytes file(file_, source_name_);
  const Section* section = section_at(rva);
  if (section == nullptr) {
    file.fail("RVA " + hex(rva) + " of " + std::string(what) + " lies in no section");
  }
  const uint64_t into = rva - section->virtual_address;
  const uint64_t backed = section->file_backed_size(section_alignment());
  // For a section at RVA 0x2000 with 0x200 file-backed bytes, RVA 0x2300 gives into = 0x300, which
  // is not below 0x200, so it lies in the zero-filled tail and fails.
  if (into >= backed) {
    file.fail("RVA " + hex(rva) + " of " + std::string(what) + " lies in the zero-filled part of section '" +
              section->name + "', beyond its " + hex(backed) + " bytes of file data");
  }
  return {section, section->raw_offset + into, backed - into};
}

uint32_t PeImage::file_offset(uint32_t rva, uint32_t size, std::string_view what) const {
  const Location at = locate(rva, what);
  // For that section, RVA 0x2100 leaves 0x100 bytes available, so a request for 0x180 bytes fails
  // here.
  if (size > at.available) {
    Bytes(file_, source_name_)
        .fail("truncated: " + std::string(what) + " (RVA " + hex(rva) + ") needs " + std::to_string(size) +
              " bytes, but section '" + at.section->name + "' has " + hex(at.available) +
              " bytes of file data from there");
  }
  // Fits in 32 bits: into is below the file-backed size, which is at most raw_size, and
  // read_sections checked raw_offset + raw_size against the file size.
  return static_cast<uint32_t>(at.offset);
}

std::span<const uint8_t> PeImage::bytes_at(uint32_t rva, uint32_t size, std::string_view what) const {
  const uint32_t offset = file_offset(rva, size, what);
  return Bytes(file_, source_name_).span(offset, size, what);
}

std::vector<PeImage::MappedPart> PeImage::mapped_parts() const {
  const Bytes file(file_, source_name_);
  std::vector<MappedPart> parts;
  // Capped at the file size so the header span never reaches past the file.
  const uint64_t headers = std::min<uint64_t>(size_of_headers(), file_.size());
  parts.push_back({0, file.span(0, headers, "headers")});
  for (const Section& section : sections) {
    parts.push_back({section.virtual_address, file.span(section.raw_offset, section.file_backed_size(section_alignment()),
                                                        "section '" + section.name + "'")});
  }
  return parts;
}

std::vector<uint8_t> PeImage::map() const {
  std::vector<uint8_t> image(size_of_image(), 0);
  for (const MappedPart& part : mapped_parts()) {
    // Each part fits in the buffer: the parser checked size_of_headers and each section's RVA plus
    // aligned memory size against size_of_image, and file-backed bytes never exceed that memory.
    std::copy(part.bytes.begin(), part.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(part.rva));
  }
  return image;
}

}  // namespace bench
