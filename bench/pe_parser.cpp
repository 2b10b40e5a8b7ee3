// Reading a PE file into a PeImage: the file itself, the DOS, COFF and optional headers with the
// data directories, the section table and the directories' bounds; then the other parts in turn.
// The helpers every part uses to reach the bytes an RVA names are here too.
#include "pe_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace bench {

using namespace pe;

namespace {

// Builds a PeImage from bytes: load reads a path into memory under a size cap, parse moves the
// bytes and name into a fresh image and runs a PeParser over it, and run calls the readers in a
// fixed order because each one relies on what the earlier ones set. read_headers stores the
// headers and records where the section table starts and how many entries it holds, read_sections
// builds the sorted section list that locate and section_at depend on, and check_directories
// bounds every directory against size_of_image before the table readers follow their RVAs. window
// and string_at are the shared way to reach bytes by RVA, and every failure goes through
// file_.fail, which prefixes the source name.
std::string machine_name(uint16_t machine) {
  switch (machine) {
    case kMachineUnknown:
      return "unknown";
    case kMachineI386:
      return "i386";
    case kMachineR4000:
      return "MIPS R4000";
    case kMachineArm:
      return "ARM";
    case kMachineThumb:
      return "ARM Thumb";
    case kMachineArmThumb2:
      return "ARMv7 Thumb-2";
    case kMachineIa64:
      return "IA-64";
    case kMachineAmd64:
      return "x86-64";
    case kMachineArm64:
      return "ARM64";
    default:
      return "unrecognised";
  }
}

// value & (value - 1) clears the lowest set bit: 0x1000 & 0xfff is 0, but 0x1800 & 0x17ff is
// 0x1000. Zero needs its own test because 0 & (0 - 1) is also 0.
bool power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

PeImage PeImage::parse(std::vector<uint8_t> bytes, std::string source_name) {
  // The same limit load applies, checked before any of the bytes are kept.
  if (bytes.size() > kMaxFileSize) {
    throw LoadError(source_name + ": file of " + std::to_string(bytes.size()) + " bytes is larger than the limit of " +
                    std::to_string(kMaxFileSize));
  }
  PeImage image;
  image.file_ = std::move(bytes);
  image.source_name_ = std::move(source_name);
  PeParser(image).run();
  return image;
}

PeImage PeImage::load(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::error_code error;
  // The error_code form keeps a failed status query from throwing; is_directory then returns
  // false, and the open below reports the failure.
  if (std::filesystem::is_directory(path, error)) {
    throw LoadError(name + ": cannot read " + path.string() + ": it is a folder, not a module file");
  }
  // Read as a stream, so that a pipe, a FIFO or a device works like a file: up to one byte past the
  // limit, which is enough to refuse what is larger (/dev/zero ends there too).
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw LoadError(name + ": cannot read " + path.string() +
                    (errno != 0 ? ": " + std::string(std::strerror(errno)) : ""));
  }
  std::vector<uint8_t> bytes;
  constexpr size_t kChunk = 64 * 1024;
  // Each pass grows the vector by a chunk, reads into it, then shrinks it to gcount, so only bytes
  // actually read remain. The loop ends at end of stream or once the size passes the limit, so at
  // most the limit plus one chunk is held.
  while (in && bytes.size() <= kMaxFileSize) {
    const size_t had = bytes.size();
    bytes.resize(had + kChunk);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(kChunk));
    bytes.resize(had + static_cast<size_t>(in.gcount()));
  }
  // End of file sets eof and fail but not bad, so only a real read error is reported here.
  if (in.bad()) throw LoadError(name + ": cannot read " + path.string() + ": a read failed");
  if (bytes.size() > kMaxFileSize) {
    // The exact size is unknown once reading stops past the limit, hence "more than".
    throw LoadError(name + ": file of more than " + std::to_string(kMaxFileSize) +
                    " bytes is larger than the limit of " + std::to_string(kMaxFileSize));
  }
  return parse(std::move(bytes), name);
}

// Order matters: sections need the alignment and size checks from the headers, and every later
// reader resolves RVAs through the section list and the directory bounds checked before it.
void PeParser::run() {
  read_headers();
  read_sections();
  check_directories();
  read_exports();
  read_imports();
  read_relocations();
  read_resources();
  decode_resources();
}

std::string PeParser::label(std::string_view what, uint32_t rva, uint64_t offset) {
  return std::string(what) + " (RVA " + hex(rva) + " -> file offset " + hex(offset) + ")";
}

Bytes PeParser::window(uint32_t rva, std::string_view what) const {
  // The slice runs from the RVA's file offset to the end of that section's file data, so a read
  // past it fails with a note saying where that data ends.
  const PeImage::Location at = image_.locate(rva, what);
  return file_.slice(at.offset, at.available, what,
                     "section '" + at.section->name + "' file data ends at " + hex(at.offset + at.available));
}

std::string PeParser::string_at(uint32_t rva, std::string_view what) {
  const Bytes bytes = window(rva, what);
  // Reading stops at kMaxNameLength, and the text's length is then charged to the budget.
  std::string text = bytes.cstring(bytes.begin(), PeImage::kMaxNameLength, label(what, rva, bytes.begin()));
  spend(text.size(), what);
  return text;
}

void PeParser::read_headers() {
  if (image_.file_.empty()) {
    file_.fail("not a PE file: file is empty");
  }
  // A one-byte file skips the read because of the size test and gets this message.
  if (image_.file_.size() < 2 || file_.read<uint16_t>(offsetof(DosHeader, magic), "DOS signature") != kDosSignature) {
    file_.fail("not a PE file: no 'MZ' signature at offset 0");
  }
  const uint32_t pe = file_.read<uint32_t>(offsetof(DosHeader, pe_offset), "DOS header field e_lfanew");
  // The sum is taken in 64 bits so that an e_lfanew near 0xFFFFFFFF cannot wrap past the test.
  if (static_cast<uint64_t>(pe) + sizeof(kPeSignature) > image_.file_.size()) {
    file_.fail("not a PE file: e_lfanew " + hex(pe) + " points past the end of the file (size " +
               hex(image_.file_.size()) + ")");
  }
  if (file_.read<uint32_t>(pe, "PE signature") != kPeSignature) {
    // Renders the four bytes found, printable ASCII as is and others as \xNN, so the message shows
    // something like 'NE\x00\x00'.
    std::string found;
    for (const uint8_t byte : file_.span(pe, sizeof(kPeSignature), "PE signature")) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      found += (byte >= 0x20 && byte < 0x7f) ? std::string(1, static_cast<char>(byte)) : escaped;
    }
    file_.fail("not a PE file: no 'PE\\0\\0' signature at offset " + hex(pe) + " (found '" + found + "')");
  }

  const uint64_t coff = uint64_t{pe} + sizeof(kPeSignature);
  // The header is stored in the image, and file_header refers to that stored copy.
  const FileHeader& file_header = image_.file_header = file_.read_struct<FileHeader>(coff, "COFF file header");
  const uint16_t optional_size = file_header.optional_header_size;
  if (image_.machine() != kMachineI386) {
    file_.fail("unsupported machine " + hex(image_.machine()) + " (" + machine_name(image_.machine()) + "); only " +
               machine_name(kMachineI386) + " (" + hex(kMachineI386) + ") is accepted");
  }
  if (!image_.is_dll()) {
    file_.fail("not a DLL: IMAGE_FILE_DLL (" + hex(kFileDll) + ") is clear in characteristics " +
               hex(image_.characteristics()));
  }

  const uint64_t opt = coff + sizeof(FileHeader);
  // The magic is read from file_, not from a slice bounded by the declared size, so the size must
  // first be shown to cover it.
  if (optional_size < sizeof(OptionalHeader32::magic)) {
    file_.fail("size of optional header " + hex(optional_size) + " is too small to hold its magic");
  }
  const uint16_t magic = file_.read<uint16_t>(opt + offsetof(OptionalHeader32, magic), "optional header magic");
  if (magic != kMagicPe32) {
    const std::string kind = magic == kMagicPe32Plus ? "PE32+, 64-bit" : magic == kMagicRom ? "ROM image" : "unknown";
    file_.fail("unsupported optional header magic " + hex(magic) + " (" + kind + "); only PE32 (" + hex(kMagicPe32) +
               ") is accepted");
  }
  // Checked after the magic, so a PE32+ file is named as such rather than reported as too small.
  if (optional_size < sizeof(OptionalHeader32)) {
    file_.fail("size of optional header " + hex(optional_size) + " is smaller than the " +
               std::to_string(sizeof(OptionalHeader32)) + " bytes of a PE32 optional header");
  }
  const std::string what = "optional header (" + std::to_string(optional_size) + " bytes)";
  // Everything read from the optional header below goes through this slice of the declared size,
  // so no read can run past it.
  const Bytes header = file_.slice(opt, optional_size, what, "optional header ends at " + hex(opt + optional_size));
  const OptionalHeader32& optional = image_.optional_header = header.read_struct<OptionalHeader32>(opt, what);
  image_.optional_header_offset = static_cast<uint32_t>(opt);
  const uint32_t directory_count = optional.data_directory_count;
  // Computed in 64 bits: a claimed count of 0xFFFFFFFF fails this test against the 16-bit declared
  // size instead of overflowing.
  const uint64_t needed = sizeof(OptionalHeader32) + sizeof(DataDirectory) * uint64_t{directory_count};
  if (optional_size < needed) {
    file_.fail("size of optional header " + hex(optional_size) + " is too small for the " +
               std::to_string(directory_count) + " data directories it claims (needs " + hex(needed) + ")");
  }
  // Only the first kMaxDataDirectories entries are stored; the rest keep their zero
  // initialisation, and any extra directories claimed are checked for room but not read.
  for (uint32_t i = 0; i < std::min(directory_count, kMaxDataDirectories); ++i) {
    image_.directories[i] = header.read_struct<DataDirectory>(
        opt + sizeof(OptionalHeader32) + sizeof(DataDirectory) * i, "data directory " + std::to_string(i));
  }

  // This also rules out zero, so the modulo in read_sections never divides by zero.
  if (!power_of_two(image_.section_alignment())) {
    file_.fail("section alignment " + hex(image_.section_alignment()) + " is not a power of two");
  }
  if (!power_of_two(image_.file_alignment())) {
    file_.fail("file alignment " + hex(image_.file_alignment()) + " is not a power of two");
  }
  // Bounded here because map allocates size_of_image bytes.
  if (image_.size_of_image() > PeImage::kMaxImageSize) {
    file_.fail("size of image " + hex(image_.size_of_image()) + " exceeds the limit of " + hex(PeImage::kMaxImageSize));
  }
  // This keeps the header part that map copies at RVA 0 inside the buffer.
  if (image_.size_of_headers() > image_.size_of_image()) {
    file_.fail("size of headers " + hex(image_.size_of_headers()) + " exceeds size of image " +
               hex(image_.size_of_image()));
  }

  // The section table follows the optional header at its declared size, which can exceed
  // sizeof(OptionalHeader32).
  section_table_ = opt + optional_size;
  section_count_ = file_header.section_count;
}

void PeParser::read_sections() {
  // Limited first, so table_end below stays small.
  if (section_count_ > PeImage::kMaxSections) {
    file_.fail(std::to_string(section_count_) + " sections exceed the limit of " +
               std::to_string(PeImage::kMaxSections));
  }
  const uint64_t table_end = section_table_ + sizeof(SectionHeader) * uint64_t{section_count_};
  // The span serves only its bounds check: it fails when the table runs past the file.
  file_.span(section_table_, table_end - section_table_,
             "section table (" + std::to_string(section_count_) + " entries)");
  if (image_.size_of_headers() < table_end) {
    file_.fail("size of headers " + hex(image_.size_of_headers()) + " does not cover the section table, which ends at " +
               hex(table_end));
  }
  if (image_.size_of_headers() > image_.file_.size()) {
    file_.fail("truncated: the headers (size of headers " + hex(image_.size_of_headers()) +
               ") run past the end of the file (size " + hex(image_.file_.size()) + ")");
  }

  // Starting at size_of_headers means the first section may not overlap the headers in memory.
  uint64_t previous_end = image_.size_of_headers();
  std::string previous = "the headers";
  for (uint32_t i = 0; i < section_count_; ++i) {
    const auto header = file_.read_struct<SectionHeader>(section_table_ + sizeof(SectionHeader) * i, "section header");
    Section section;
    for (const uint8_t byte : header.name) {
      if (byte == 0) break;
      section.name += static_cast<char>(byte);
    }
    section.virtual_size = header.virtual_size;
    section.virtual_address = header.virtual_address;
    section.raw_size = header.raw_size;
    section.raw_offset = header.raw_offset;
    section.characteristics = header.characteristics;
    const std::string named = "section " + std::to_string(i) + " '" + section.name + "'";

    // A section with raw_size 0 is not checked here; it has no file-backed bytes, so locate
    // refuses any RVA in it.
    if (section.raw_size != 0 && uint64_t{section.raw_offset} + section.raw_size > image_.file_.size()) {
      file_.fail("truncated: " + named + " raw data at " + hex(section.raw_offset) + " of " + hex(section.raw_size) +
                 " bytes runs past the end of the file (size " + hex(image_.file_.size()) + ")");
    }
    if (section.virtual_address % image_.section_alignment() != 0) {
      file_.fail(named + " RVA " + hex(section.virtual_address) + " is not a multiple of the section alignment " +
                 hex(image_.section_alignment()));
    }
    const uint64_t end = uint64_t{section.virtual_address} + section.memory_size(image_.section_alignment());
    // Each section must start at or after the end of the one before it, which gives the ascending,
    // non-overlapping order that section_at relies on.
    if (section.virtual_address < previous_end) {
      file_.fail(named + " at RVA " + hex(section.virtual_address) + " overlaps or precedes " + previous +
                 ", which ends at RVA " + hex(previous_end));
    }
    if (end > image_.size_of_image()) {
      file_.fail(named + " (RVA " + hex(section.virtual_address) + " to " + hex(end) +
                 ") lies outside the size of image " + hex(image_.size_of_image()));
    }
    previous_end = end;
    previous = named;
    image_.sections.push_back(std::move(section));
  }
}

void PeParser::check_directories() {
  for (uint32_t i = 0; i < kMaxDataDirectories; ++i) {
    const DataDirectory& directory = image_.directories[i];
    // The security directory holds a file offset, not an RVA.
    if (i == kSecurityDirectory || directory.rva == 0) continue;
    // The sum is 64-bit so an RVA near the top plus a size cannot wrap.
    if (uint64_t{directory.rva} + directory.size > image_.size_of_image()) {
      file_.fail(std::string(kDataDirectoryNames[i]) + " directory (RVA " + hex(directory.rva) + ", size " +
                 hex(directory.size) + ") lies outside the size of image " + hex(image_.size_of_image()));
    }
  }
  // An entry RVA of 0 means no entry point; any other value must fall inside some section's
  // memory.
  if (image_.entry_rva() != 0 && image_.section_at(image_.entry_rva()) == nullptr) {
    file_.fail("entry point RVA " + hex(image_.entry_rva()) + " lies in no section");
  }
}

}  // namespace bench
