#include "pe_image.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

namespace bench {
namespace {

constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr size_t kOptionalHeaderFixedSize = 96;  // PE32, up to and including NumberOfRvaAndSizes
constexpr uint32_t kMaxDataDirectories = 16;

enum DataDirectory : uint32_t { kExport = 0, kImport = 1, kResource = 2, kBaseReloc = 5 };

std::string machine_name(uint16_t machine) {
  switch (machine) {
    case 0x0:
      return "unknown";
    case 0x14c:
      return "i386";
    case 0x166:
      return "MIPS R4000";
    case 0x1c0:
      return "ARM";
    case 0x1c2:
      return "ARM Thumb";
    case 0x1c4:
      return "ARMv7 Thumb-2";
    case 0x200:
      return "IA-64";
    case 0x8664:
      return "x86-64";
    case 0xaa64:
      return "ARM64";
    default:
      return "unrecognised";
  }
}

uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

bool power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t unit = units[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

// Exactly `count` UTF-16 units at `offset`.
std::string read_utf16(const Bytes& bytes, uint64_t offset, uint64_t count, std::string_view what) {
  bytes.span(offset, count * 2, what);
  std::vector<uint16_t> units;
  units.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    units.push_back(bytes.read<uint16_t>(offset + 2 * i, what));
  }
  return utf16_to_utf8(units);
}

struct Utf16z {
  std::string text;
  uint64_t end;  // just past the terminating NUL
};

// A NUL-terminated UTF-16 string at `offset` whose NUL lies before `limit`.
Utf16z read_utf16z(const Bytes& bytes, uint64_t offset, uint64_t limit, std::string_view what) {
  std::vector<uint16_t> units;
  for (uint64_t at = offset; at + 2 <= limit; at += 2) {
    const uint16_t unit = bytes.read<uint16_t>(at, what);
    if (unit == 0) {
      return {utf16_to_utf8(units), at + 2};
    }
    units.push_back(unit);
  }
  bytes.fail(std::string(what) + " at " + hex(offset) + " has no terminating NUL before " + hex(limit));
}

std::string describe(const ResourceName& name) {
  if (const uint32_t* id = std::get_if<uint32_t>(&name)) {
    return std::to_string(*id);
  }
  return "\"" + std::get<std::string>(name) + "\"";
}

// Where an RVA's bytes lie in the file.
struct Location {
  const Section* section;
  uint64_t offset;     // file offset of the RVA
  uint64_t available;  // file bytes of the section from there on
};

// The memory a loader gives a section: its virtual size (its raw size when that is 0), rounded up
// to the section alignment.
uint64_t memory_size(const Section& section, uint32_t section_alignment) {
  const uint32_t size = section.virtual_size != 0 ? section.virtual_size : section.raw_size;
  return align_up(size, section_alignment);
}

// The bytes of a section that come from the file; the rest of its memory is zero.
uint64_t file_backed_size(const Section& section, uint32_t section_alignment) {
  return std::min<uint64_t>(section.raw_size, memory_size(section, section_alignment));
}

const Section* find_section(const std::vector<Section>& sections, uint32_t section_alignment, uint32_t rva) {
  for (const Section& section : sections) {
    if (rva >= section.virtual_address && rva - section.virtual_address < memory_size(section, section_alignment)) {
      return &section;
    }
  }
  return nullptr;
}

// Throws through `file` when `rva` lies in no section or in a section's zero-filled tail.
Location locate(const Bytes& file, const std::vector<Section>& sections, uint32_t section_alignment, uint32_t rva,
                std::string_view what) {
  const Section* section = find_section(sections, section_alignment, rva);
  if (section == nullptr) {
    file.fail("RVA " + hex(rva) + " of " + std::string(what) + " lies in no section");
  }
  const uint64_t into = rva - section->virtual_address;
  const uint64_t backed = file_backed_size(*section, section_alignment);
  if (into >= backed) {
    file.fail("RVA " + hex(rva) + " of " + std::string(what) + " lies in the zero-filled part of section '" +
              section->name + "', beyond its " + hex(backed) + " bytes of file data");
  }
  return {section, section->raw_offset + into, backed - into};
}

}  // namespace

// Fills a PeImage from its file bytes.
class PeParser {
 public:
  explicit PeParser(PeImage& image)
      : image_(image),
        file_(image.file_, image.source_name_),
        budget_(4 * static_cast<uint64_t>(image.file_.size()) + 65536) {}

  void run() {
    read_headers();
    read_sections();
    check_directories();
    read_exports();
    read_imports();
    read_relocations();
    read_resources();
    decode_resources();
  }

 private:
  struct Directory {
    uint32_t rva = 0;
    uint32_t size = 0;
  };

  // Charges `amount` units (bytes of text, list entries, pixels) against the allocation budget,
  // which stays proportional to the file's size however often the file refers to the same bytes.
  void spend(uint64_t amount, std::string_view what) {
    if (amount > budget_) {
      file_.fail(std::string(what) + " would take the decoded image past " +
                 std::to_string(4 * image_.file_.size() + 65536) +
                 " units for a file of this size (repeated references?)");
    }
    budget_ -= amount;
  }

  // "<what> (RVA 0x4000 -> file offset 0xe00)"
  static std::string label(std::string_view what, uint32_t rva, uint64_t offset) {
    return std::string(what) + " (RVA " + hex(rva) + " -> file offset " + hex(offset) + ")";
  }

  // The file data from `rva` to the end of its section's file data.
  Bytes window(uint32_t rva, std::string_view what) const {
    const Location at = locate(file_, image_.sections, image_.section_alignment, rva, what);
    return file_.slice(at.offset, at.available, what,
                       "section '" + at.section->name + "' file data ends at " + hex(at.offset + at.available));
  }

  // The NUL-terminated string at `rva`.
  std::string string_at(uint32_t rva, std::string_view what) {
    const Bytes bytes = window(rva, what);
    std::string text = bytes.cstring(bytes.begin(), PeImage::kMaxNameLength, label(what, rva, bytes.begin()));
    spend(text.size(), what);
    return text;
  }

  void read_headers() {
    if (image_.file_.empty()) {
      file_.fail("not a PE file: file is empty");
    }
    if (image_.file_.size() < 2 || file_.read<uint16_t>(0, "DOS signature") != 0x5A4D) {
      file_.fail("not a PE file: no 'MZ' signature at offset 0");
    }
    const uint32_t pe = file_.read<uint32_t>(0x3c, "DOS header field e_lfanew");
    if (static_cast<uint64_t>(pe) + 4 > image_.file_.size()) {
      file_.fail("not a PE file: e_lfanew " + hex(pe) + " points past the end of the file (size " +
                 hex(image_.file_.size()) + ")");
    }
    const std::span<const uint8_t> signature = file_.span(pe, 4, "PE signature");
    if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
      std::string found;
      for (const uint8_t byte : signature) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        found += (byte >= 0x20 && byte < 0x7f) ? std::string(1, static_cast<char>(byte)) : escaped;
      }
      file_.fail("not a PE file: no 'PE\\0\\0' signature at offset " + hex(pe) + " (found '" + found + "')");
    }

    const uint64_t coff = uint64_t{pe} + 4;
    file_.span(coff, 20, "COFF file header");
    image_.machine = file_.read<uint16_t>(coff, "machine");
    const uint16_t section_count = file_.read<uint16_t>(coff + 2, "section count");
    const uint16_t optional_size = file_.read<uint16_t>(coff + 16, "size of optional header");
    image_.characteristics = file_.read<uint16_t>(coff + 18, "characteristics");
    if (image_.machine != kMachineI386) {
      file_.fail("unsupported machine " + hex(image_.machine) + " (" + machine_name(image_.machine) +
                 "); only i386 (0x14c) is accepted");
    }
    if (!image_.is_dll()) {
      file_.fail("not a DLL: IMAGE_FILE_DLL (0x2000) is clear in characteristics " + hex(image_.characteristics));
    }

    const uint64_t opt = coff + 20;
    if (optional_size < 2) {
      file_.fail("size of optional header " + hex(optional_size) + " is too small to hold its magic");
    }
    const uint16_t magic = file_.read<uint16_t>(opt, "optional header magic");
    if (magic != kMagicPe32) {
      const std::string kind = magic == 0x20b ? "PE32+, 64-bit" : magic == 0x107 ? "ROM image" : "unknown";
      file_.fail("unsupported optional header magic " + hex(magic) + " (" + kind + "); only PE32 (0x10b) is accepted");
    }
    if (optional_size < kOptionalHeaderFixedSize) {
      file_.fail("size of optional header " + hex(optional_size) + " is smaller than the " +
                 std::to_string(kOptionalHeaderFixedSize) + " bytes of a PE32 optional header");
    }
    const std::string what = "optional header (" + std::to_string(optional_size) + " bytes)";
    const Bytes header = file_.slice(opt, optional_size, what, "optional header ends at " + hex(opt + optional_size));
    image_.entry_rva = header.read<uint32_t>(opt + 16, "entry point");
    image_.image_base = header.read<uint32_t>(opt + 28, "image base");
    image_.section_alignment = header.read<uint32_t>(opt + 32, "section alignment");
    image_.file_alignment = header.read<uint32_t>(opt + 36, "file alignment");
    image_.size_of_image = header.read<uint32_t>(opt + 56, "size of image");
    image_.size_of_headers = header.read<uint32_t>(opt + 60, "size of headers");
    image_.subsystem = header.read<uint16_t>(opt + 68, "subsystem");
    image_.dll_characteristics = header.read<uint16_t>(opt + 70, "DLL characteristics");
    const uint32_t directory_count = header.read<uint32_t>(opt + 92, "number of data directories");
    const uint64_t needed = kOptionalHeaderFixedSize + 8ull * directory_count;
    if (optional_size < needed) {
      file_.fail("size of optional header " + hex(optional_size) + " is too small for the " +
                 std::to_string(directory_count) + " data directories it claims (needs " + hex(needed) + ")");
    }
    for (uint32_t i = 0; i < std::min(directory_count, kMaxDataDirectories); ++i) {
      const uint64_t at = opt + kOptionalHeaderFixedSize + 8ull * i;
      directories_[i] = {header.read<uint32_t>(at, "data directory RVA"),
                         header.read<uint32_t>(at + 4, "data directory size")};
    }

    if (!power_of_two(image_.section_alignment)) {
      file_.fail("section alignment " + hex(image_.section_alignment) + " is not a power of two");
    }
    if (!power_of_two(image_.file_alignment)) {
      file_.fail("file alignment " + hex(image_.file_alignment) + " is not a power of two");
    }
    if (image_.size_of_image > PeImage::kMaxImageSize) {
      file_.fail("size of image " + hex(image_.size_of_image) + " exceeds the limit of " + hex(PeImage::kMaxImageSize));
    }
    if (image_.size_of_headers > image_.size_of_image) {
      file_.fail("size of headers " + hex(image_.size_of_headers) + " exceeds size of image " +
                 hex(image_.size_of_image));
    }

    section_table_ = opt + optional_size;
    section_count_ = section_count;
  }

  void read_sections() {
    if (section_count_ > PeImage::kMaxSections) {
      file_.fail(std::to_string(section_count_) + " sections exceed the limit of " +
                 std::to_string(PeImage::kMaxSections));
    }
    const uint64_t table_end = section_table_ + 40ull * section_count_;
    file_.span(section_table_, 40ull * section_count_,
               "section table (" + std::to_string(section_count_) + " entries)");
    if (image_.size_of_headers < table_end) {
      file_.fail("size of headers " + hex(image_.size_of_headers) +
                 " does not cover the section table, which ends at " + hex(table_end));
    }
    if (image_.size_of_headers > image_.file_.size()) {
      file_.fail("truncated: the headers (size of headers " + hex(image_.size_of_headers) +
                 ") run past the end of the file (size " + hex(image_.file_.size()) + ")");
    }

    uint64_t previous_end = image_.size_of_headers;
    std::string previous = "the headers";
    for (uint32_t i = 0; i < section_count_; ++i) {
      const uint64_t at = section_table_ + 40ull * i;
      Section section;
      const std::span<const uint8_t> name = file_.span(at, 8, "section name");
      for (const uint8_t byte : name) {
        if (byte == 0) break;
        section.name += static_cast<char>(byte);
      }
      section.virtual_size = file_.read<uint32_t>(at + 8, "section virtual size");
      section.virtual_address = file_.read<uint32_t>(at + 12, "section RVA");
      section.raw_size = file_.read<uint32_t>(at + 16, "section raw size");
      section.raw_offset = file_.read<uint32_t>(at + 20, "section raw offset");
      section.characteristics = file_.read<uint32_t>(at + 36, "section characteristics");
      const std::string named = "section " + std::to_string(i) + " '" + section.name + "'";

      if (section.raw_size != 0 && uint64_t{section.raw_offset} + section.raw_size > image_.file_.size()) {
        file_.fail("truncated: " + named + " raw data at " + hex(section.raw_offset) + " of " + hex(section.raw_size) +
                   " bytes runs past the end of the file (size " + hex(image_.file_.size()) + ")");
      }
      if (section.virtual_address % image_.section_alignment != 0) {
        file_.fail(named + " RVA " + hex(section.virtual_address) + " is not a multiple of the section alignment " +
                   hex(image_.section_alignment));
      }
      const uint64_t end = uint64_t{section.virtual_address} + memory_size(section, image_.section_alignment);
      if (section.virtual_address < previous_end) {
        file_.fail(named + " at RVA " + hex(section.virtual_address) + " overlaps or precedes " + previous +
                   ", which ends at RVA " + hex(previous_end));
      }
      if (end > image_.size_of_image) {
        file_.fail(named + " (RVA " + hex(section.virtual_address) + " to " + hex(end) +
                   ") lies outside the size of image " + hex(image_.size_of_image));
      }
      previous_end = end;
      previous = named;
      image_.sections.push_back(std::move(section));
    }
  }

  void check_directories() {
    static const char* const names[kMaxDataDirectories] = {"export",
                                                           "import",
                                                           "resource",
                                                           "exception",
                                                           "security",
                                                           "base relocation",
                                                           "debug",
                                                           "architecture",
                                                           "global pointer",
                                                           "TLS",
                                                           "load configuration",
                                                           "bound import",
                                                           "import address table",
                                                           "delay import",
                                                           "CLR runtime",
                                                           "reserved"};
    // The security directory holds a file offset, not an RVA.
    for (uint32_t i = 0; i < kMaxDataDirectories; ++i) {
      if (i == 4 || directories_[i].rva == 0) continue;
      if (uint64_t{directories_[i].rva} + directories_[i].size > image_.size_of_image) {
        file_.fail(std::string(names[i]) + " directory (RVA " + hex(directories_[i].rva) + ", size " +
                   hex(directories_[i].size) + ") lies outside the size of image " + hex(image_.size_of_image));
      }
    }
    if (image_.entry_rva != 0 && find_section(image_.sections, image_.section_alignment, image_.entry_rva) == nullptr) {
      file_.fail("entry point RVA " + hex(image_.entry_rva) + " lies in no section");
    }
  }

  void read_exports() {
    const Directory directory = directories_[kExport];
    if (directory.rva == 0) return;
    const Bytes table = window(directory.rva, "export directory");
    const uint64_t at = table.begin();
    table.span(at, 40, label("export directory", directory.rva, at));
    const uint32_t name_rva = table.read<uint32_t>(at + 12, "export DLL name RVA");
    const uint32_t base = table.read<uint32_t>(at + 16, "export ordinal base");
    const uint32_t function_count = table.read<uint32_t>(at + 20, "export function count");
    const uint32_t name_count = table.read<uint32_t>(at + 24, "export name count");
    const uint32_t functions_rva = table.read<uint32_t>(at + 28, "export address table RVA");
    const uint32_t names_rva = table.read<uint32_t>(at + 32, "export name table RVA");
    const uint32_t ordinals_rva = table.read<uint32_t>(at + 36, "export ordinal table RVA");

    if (name_rva != 0) image_.export_dll_name = string_at(name_rva, "export DLL name");
    if (function_count == 0) return;
    if (uint64_t{base} + function_count - 1 > 0xFFFF) {
      file_.fail("export ordinals " + std::to_string(base) + " + " + std::to_string(function_count) +
                 " functions run past 65535");
    }

    const Bytes functions = window(functions_rva, "export address table");
    const std::string functions_label = label("export address table", functions_rva, functions.begin()) + " of " +
                                        std::to_string(function_count) + " entries";
    functions.span(functions.begin(), 4ull * function_count, functions_label);
    spend(function_count, "export address table");

    std::vector<std::vector<std::string>> names(function_count);
    if (name_count != 0) {
      const Bytes name_table = window(names_rva, "export name table");
      name_table.span(
          name_table.begin(), 4ull * name_count,
          label("export name table", names_rva, name_table.begin()) + " of " + std::to_string(name_count) + " entries");
      const Bytes ordinal_table = window(ordinals_rva, "export ordinal table");
      ordinal_table.span(ordinal_table.begin(), 2ull * name_count,
                         label("export ordinal table", ordinals_rva, ordinal_table.begin()) + " of " +
                             std::to_string(name_count) + " entries");
      for (uint32_t i = 0; i < name_count; ++i) {
        const std::string which = "export name " + std::to_string(i);
        const uint32_t rva = name_table.read<uint32_t>(name_table.begin() + 4ull * i, which);
        const uint16_t index = ordinal_table.read<uint16_t>(ordinal_table.begin() + 2ull * i, which);
        std::string name = string_at(rva, which);
        if (index >= function_count) {
          file_.fail(which + " '" + name + "' refers to address " + std::to_string(index) +
                     ", but the export address table has " + std::to_string(function_count) + " entries");
        }
        spend(16, which);
        names[index].push_back(std::move(name));
      }
    }

    for (uint32_t i = 0; i < function_count; ++i) {
      const uint32_t rva = functions.read<uint32_t>(functions.begin() + 4ull * i, "export address");
      if (rva == 0) continue;
      Export entry;
      entry.ordinal = base + i;
      entry.rva = rva;
      if (rva >= directory.rva && rva - directory.rva < directory.size) {
        entry.forwarder = string_at(rva, "export forwarder " + std::to_string(entry.ordinal));
      }
      if (names[i].empty()) {
        spend(16, "export");
        image_.exports.push_back(entry);
      }
      for (std::string& name : names[i]) {
        entry.name = std::move(name);
        image_.exports.push_back(entry);
      }
    }
  }

  void read_imports() {
    const Directory directory = directories_[kImport];
    if (directory.rva == 0) return;
    const Bytes descriptors = window(directory.rva, "import directory");
    for (uint64_t at = descriptors.begin();; at += 20) {
      const std::string which = "import descriptor " + std::to_string((at - descriptors.begin()) / 20);
      const uint32_t rva = directory.rva + static_cast<uint32_t>(at - descriptors.begin());
      const std::span<const uint8_t> raw = descriptors.span(at, 20, label(which, rva, at));
      if (std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0; })) break;
      const uint32_t lookup_rva = descriptors.read<uint32_t>(at, which);
      const uint32_t name_rva = descriptors.read<uint32_t>(at + 12, which);
      const uint32_t address_rva = descriptors.read<uint32_t>(at + 16, which);

      Import import;
      import.dll = string_at(name_rva, which + " DLL name");
      const uint32_t thunks_rva = lookup_rva != 0 ? lookup_rva : address_rva;
      const std::string thunks_what = "import lookup table of '" + import.dll + "'";
      const Bytes thunks = window(thunks_rva, thunks_what);
      for (uint64_t slot = thunks.begin();; slot += 4) {
        const uint32_t thunk = thunks.read<uint32_t>(slot, thunks_what);
        if (thunk == 0) break;
        spend(16, thunks_what);
        if ((thunk & 0x80000000u) != 0) {
          import.functions.push_back("#" + std::to_string(thunk & 0xFFFF));
          continue;
        }
        const std::string name_what = "import name of '" + import.dll + "'";
        const Bytes hint_name = window(thunk, name_what);
        hint_name.read<uint16_t>(hint_name.begin(), label(name_what, thunk, hint_name.begin()) + " hint");
        std::string name = hint_name.cstring(hint_name.begin() + 2, PeImage::kMaxNameLength,
                                             label(name_what, thunk, hint_name.begin()));
        spend(name.size(), name_what);
        import.functions.push_back(std::move(name));
      }
      spend(16 + import.dll.size(), which);
      image_.imports.push_back(std::move(import));
    }
  }

  void read_relocations() {
    const Directory directory = directories_[kBaseReloc];
    if (directory.rva == 0 || directory.size == 0) return;
    const Bytes window_bytes = window(directory.rva, "base relocation directory");
    const std::string what = label("base relocation directory", directory.rva, window_bytes.begin());
    const Bytes blocks =
        window_bytes.slice(window_bytes.begin(), directory.size, what,
                           "base relocation directory ends at " + hex(window_bytes.begin() + directory.size));
    uint32_t number = 0;
    for (uint64_t at = blocks.begin(); at < blocks.end(); ++number) {
      const std::string which = "base relocation block " + std::to_string(number) + " at " + hex(at);
      blocks.span(at, 8, which + " header");
      const uint32_t page = blocks.read<uint32_t>(at, which);
      const uint32_t size = blocks.read<uint32_t>(at + 4, which);
      if (size < 8 || size % 2 != 0 || size > blocks.end() - at) {
        file_.fail(which + " (page RVA " + hex(page) + ") has size " + hex(size) +
                   "; it must be even, at least 8 and within the " + hex(blocks.end() - at) +
                   " bytes left in the directory");
      }
      spend((size - 8) / 2, which);
      for (uint64_t entry_at = at + 8; entry_at < at + size; entry_at += 2) {
        const uint16_t entry = blocks.read<uint16_t>(entry_at, which);
        const uint32_t type = entry >> 12;
        const uint64_t target = uint64_t{page} + (entry & 0xFFF);
        if (type == 0) continue;
        if (type != 3) {
          file_.fail(which + " (page RVA " + hex(page) + ") has an entry of type " + std::to_string(type) + " at " +
                     hex(entry_at) + "; only ABSOLUTE (0) and HIGHLOW (3) are accepted");
        }
        if (target + 4 > image_.size_of_image) {
          file_.fail(which + " has a HIGHLOW fixup at RVA " + hex(target) + " that lies outside the size of image " +
                     hex(image_.size_of_image));
        }
        image_.relocations.push_back(static_cast<uint32_t>(target));
      }
      at += size;
    }
  }

  // The resource tree: type, then name or id, then language, then a data entry.
  void read_resources() {
    const Directory directory = directories_[kResource];
    if (directory.rva == 0 || directory.size == 0) return;
    const Bytes window_bytes = window(directory.rva, "resource directory");
    const std::string what = label("resource directory", directory.rva, window_bytes.begin());
    const Bytes tree = window_bytes.slice(window_bytes.begin(), directory.size, what,
                                          "resource directory ends at " + hex(window_bytes.begin() + directory.size));
    ResourceEntry entry;
    read_resource_directory(tree, 0, 0, entry);
  }

  ResourceName resource_name(const Bytes& tree, uint32_t field, std::string_view what) {
    if ((field & 0x80000000u) == 0) return field;
    const uint64_t at = tree.begin() + (field & 0x7FFFFFFFu);
    const uint16_t length = tree.read<uint16_t>(at, std::string(what) + " name length");
    spend(3ull * length, what);
    return read_utf16(tree, at + 2, length, std::string(what) + " name");
  }

  void read_resource_directory(const Bytes& tree, uint32_t offset, int level, ResourceEntry& entry) {
    static const char* const levels[] = {"type", "name", "language"};
    const std::string which = std::string("resource ") + levels[level] + " directory at resource offset " + hex(offset);
    if (!visited_.insert(offset).second) {
      file_.fail("resource directory loop: the " + which + " was already visited");
    }
    const uint64_t at = tree.begin() + offset;
    tree.span(at, 16, which);
    const uint32_t count = uint32_t{tree.read<uint16_t>(at + 12, which)} + tree.read<uint16_t>(at + 14, which);
    tree.span(at + 16, 8ull * count, which + " with " + std::to_string(count) + " entries");
    resource_entries_ += count;
    if (resource_entries_ * 8 > tree.end() - tree.begin()) {
      file_.fail("the resource directory holds more entries than its " + hex(tree.end() - tree.begin()) +
                 " bytes can (overlapping directories)");
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t entry_at = at + 16 + 8ull * i;
      const std::string item = which + ", entry " + std::to_string(i);
      const uint32_t name_field = tree.read<uint32_t>(entry_at, item);
      const uint32_t target = tree.read<uint32_t>(entry_at + 4, item);
      const bool subdirectory = (target & 0x80000000u) != 0;
      const uint32_t target_offset = target & 0x7FFFFFFFu;
      if (level == 0) {
        ResourceName type = resource_name(tree, name_field, item);
        entry.type = std::holds_alternative<uint32_t>(type) ? std::get<uint32_t>(type) : 0;
        entry.type_name = std::holds_alternative<std::string>(type) ? std::get<std::string>(type) : "";
      } else if (level == 1) {
        entry.name = resource_name(tree, name_field, item);
      } else {
        if ((name_field & 0x80000000u) != 0 || name_field > 0xFFFF) {
          file_.fail(item + ": language " + hex(name_field) + " is not a 16-bit language id");
        }
        entry.language = static_cast<uint16_t>(name_field);
      }
      if (level < 2) {
        if (!subdirectory) {
          file_.fail(item + " points at a data entry where a " + levels[level + 1] + " directory belongs");
        }
        read_resource_directory(tree, target_offset, level + 1, entry);
        continue;
      }
      if (subdirectory) {
        file_.fail(item + " points at a directory: the tree is deeper than type, name and language");
      }
      const uint64_t data_at = tree.begin() + target_offset;
      const std::string data_what = "resource data entry at resource offset " + hex(target_offset);
      tree.span(data_at, 16, data_what);
      entry.data_rva = tree.read<uint32_t>(data_at, data_what);
      entry.size = tree.read<uint32_t>(data_at + 4, data_what);
      const std::string resource =
          "resource (type " + (entry.type_name.empty() ? std::to_string(entry.type) : "\"" + entry.type_name + "\"") +
          ", name " + describe(entry.name) + ", language " + std::to_string(entry.language) + ")";
      if (entry.size != 0) {
        const Bytes data = window(entry.data_rva, resource);
        data.span(data.begin(), entry.size, label(resource, entry.data_rva, data.begin()));
      }
      spend(32 + entry.type_name.size(), resource);
      image_.resources.push_back(entry);
    }
  }

  // The bytes of one resource, exactly.
  Bytes resource_data(const ResourceEntry& entry, const std::string& what) const {
    const Bytes from = window(entry.data_rva, what);
    return from.slice(from.begin(), entry.size, label(what, entry.data_rva, from.begin()),
                      what + " data ends at " + hex(from.begin() + entry.size));
  }

  void decode_resources() {
    for (const ResourceEntry& entry : image_.resources) {
      if (!entry.type_name.empty()) continue;
      if (entry.type == kResourceBitmap && std::holds_alternative<uint32_t>(entry.name)) {
        image_.bitmaps.push_back(decode_bitmap(entry));
      } else if (entry.type == kResourceVersion && !image_.version) {
        image_.version = decode_version(entry);
      }
    }
  }

  Bitmap decode_bitmap(const ResourceEntry& entry) {
    Bitmap bitmap;
    bitmap.id = std::get<uint32_t>(entry.name);
    bitmap.language = entry.language;
    bitmap.data_rva = entry.data_rva;
    bitmap.data_size = entry.size;
    const std::string which = "bitmap " + std::to_string(bitmap.id);
    if (entry.size == 0) file_.fail(which + " is empty");
    const Bytes data = resource_data(entry, which);
    const uint64_t at = data.begin();
    bitmap.header_size = data.read<uint32_t>(at, which + " header size");
    uint32_t colours_used = 0;
    uint64_t entry_size = 4;
    int64_t height = 0;
    if (bitmap.header_size == 12) {
      data.span(at, 12, which + " header (BITMAPCOREHEADER)");
      bitmap.width = data.read<uint16_t>(at + 4, which);
      height = data.read<uint16_t>(at + 6, which);
      bitmap.bits_per_pixel = data.read<uint16_t>(at + 10, which);
      entry_size = 3;
    } else if (bitmap.header_size >= 40) {
      data.span(at, bitmap.header_size, which + " header (" + std::to_string(bitmap.header_size) + " bytes)");
      bitmap.width = data.read<int32_t>(at + 4, which);
      height = data.read<int32_t>(at + 8, which);
      bitmap.bits_per_pixel = data.read<uint16_t>(at + 14, which);
      bitmap.compression = data.read<uint32_t>(at + 16, which);
      colours_used = data.read<uint32_t>(at + 32, which);
    } else {
      file_.fail(which + " has a header of " + std::to_string(bitmap.header_size) +
                 " bytes; a bitmap header has 12 or at least 40");
    }
    if (bitmap.width <= 0) {
      file_.fail(which + " has width " + std::to_string(bitmap.width) + "; it must be positive");
    }
    if (height == 0) file_.fail(which + " has height 0");
    bitmap.bottom_up = height > 0;
    const int64_t rows = height > 0 ? height : -height;
    if (rows > INT32_MAX) file_.fail(which + " has height " + std::to_string(height));
    bitmap.height = static_cast<int32_t>(rows);

    const uint16_t bits = bitmap.bits_per_pixel;
    uint64_t colours = colours_used;
    if (bits >= 1 && bits <= 8) {
      const uint64_t most = uint64_t{1} << bits;
      if (colours == 0) colours = most;
      if (colours > most) {
        file_.fail(which + " claims " + std::to_string(colours) + " colours at " + std::to_string(bits) +
                   " bits a pixel, more than " + std::to_string(most));
      }
    }
    uint64_t masks = 0;
    if (bitmap.header_size == 40 && bitmap.compression == 3) masks = 12;  // BI_BITFIELDS
    if (bitmap.header_size == 40 && bitmap.compression == 6) masks = 16;  // BI_ALPHABITFIELDS
    const uint64_t palette_at = at + bitmap.header_size + masks;
    data.span(palette_at, colours * entry_size, which + " colour table (" + std::to_string(colours) + " entries)");
    spend(colours, which + " colour table");
    bitmap.palette.reserve(static_cast<size_t>(colours));
    const std::string colour_what = which + " colour table entry";
    for (uint64_t i = 0; i < colours; ++i) {
      const std::span<const uint8_t> bgr = data.span(palette_at + i * entry_size, 3, colour_what);
      bitmap.palette.push_back(Rgb{bgr[2], bgr[1], bgr[0]});
    }

    if (bits == 8 && bitmap.compression == 0) {
      const uint64_t width = static_cast<uint64_t>(bitmap.width);
      const uint64_t stride = align_up(width, 4);
      const uint64_t pixels_at = palette_at + colours * entry_size;
      const std::string pixels_what =
          which + " pixel data (" + std::to_string(width) + " x " + std::to_string(rows) + ", 8 bits a pixel)";
      data.span(pixels_at, stride * static_cast<uint64_t>(rows), pixels_what);
      spend(width * static_cast<uint64_t>(rows), pixels_what);
      bitmap.pixels.resize(static_cast<size_t>(width * static_cast<uint64_t>(rows)));
      for (uint64_t stored = 0; stored < static_cast<uint64_t>(rows); ++stored) {
        const std::span<const uint8_t> row = data.span(pixels_at + stored * stride, width, pixels_what);
        const uint64_t top_row = bitmap.bottom_up ? static_cast<uint64_t>(rows) - 1 - stored : stored;
        std::copy(row.begin(), row.end(), bitmap.pixels.begin() + static_cast<std::ptrdiff_t>(top_row * width));
      }
    }
    return bitmap;
  }

  // A block of a version resource: length, value length, type, key, value, children.
  struct Block {
    std::string key;
    uint16_t type = 0;
    uint64_t value_at = 0;
    uint64_t value_size = 0;  // in bytes
    uint64_t children_at = 0;
    uint64_t end = 0;
  };

  // Offsets in a version resource align to 4 bytes from the resource's start.
  static uint64_t align4(const Bytes& data, uint64_t at) { return data.begin() + align_up(at - data.begin(), 4); }

  Block read_block(const Bytes& data, uint64_t at, uint64_t parent_end, std::string_view parent) {
    const std::string which = "version resource: block at " + hex(at) + " in " + std::string(parent);
    data.span(at, 6, which + " header");
    const uint16_t length = data.read<uint16_t>(at, which);
    const uint16_t value_length = data.read<uint16_t>(at + 2, which);
    Block block;
    block.type = data.read<uint16_t>(at + 4, which);
    if (length < 6) {
      file_.fail(which + " has length " + std::to_string(length) + ", less than its 6-byte header");
    }
    if (length > parent_end - at) {
      file_.fail(which + " has length " + hex(length) + ", running past the end of " + std::string(parent) + " at " +
                 hex(parent_end));
    }
    block.end = at + length;
    Utf16z key = read_utf16z(data, at + 6, block.end, which + " key");
    spend(key.text.size(), which);
    block.key = std::move(key.text);
    block.value_at = std::min(align4(data, key.end), block.end);
    block.value_size = block.type == 1 ? 2ull * value_length : value_length;
    if (block.value_size > block.end - block.value_at) {
      file_.fail(which + " '" + block.key + "' has a value of " + std::to_string(block.value_size) +
                 " bytes, running past the block's end at " + hex(block.end));
    }
    block.children_at = std::min(align4(data, block.value_at + block.value_size), block.end);
    return block;
  }

  // Calls `visit` for each child block of `parent`.
  template <class Visit>
  void for_each_child(const Bytes& data, const Block& parent, Visit visit) {
    const std::string where = "'" + parent.key + "'";
    for (uint64_t at = parent.children_at; at < parent.end;) {
      const Block child = read_block(data, at, parent.end, where);
      visit(child);
      at = align4(data, child.end);
    }
  }

  VersionInfo decode_version(const ResourceEntry& entry) {
    const std::string which = "version resource " + describe(entry.name);
    const Bytes data = resource_data(entry, which);
    const Block root = read_block(data, data.begin(), data.end(), which);
    if (root.key != "VS_VERSION_INFO") {
      file_.fail(which + " starts with block '" + root.key + "', not 'VS_VERSION_INFO'");
    }
    if (root.value_size < 52) {
      file_.fail(which + " has a fixed file info of " + std::to_string(root.value_size) + " bytes; it needs 52");
    }
    const uint64_t fixed = root.value_at;
    const std::string fixed_what = which + " fixed file info";
    const uint32_t signature = data.read<uint32_t>(fixed, fixed_what);
    if (signature != kFixedFileInfoSignature) {
      file_.fail(fixed_what + " has signature " + hex(signature) + ", not 0xfeef04bd");
    }
    VersionInfo info;
    info.file_version_ms = data.read<uint32_t>(fixed + 8, fixed_what);
    info.file_version_ls = data.read<uint32_t>(fixed + 12, fixed_what);
    info.product_version_ms = data.read<uint32_t>(fixed + 16, fixed_what);
    info.product_version_ls = data.read<uint32_t>(fixed + 20, fixed_what);
    info.flags_mask = data.read<uint32_t>(fixed + 24, fixed_what);
    info.flags = data.read<uint32_t>(fixed + 28, fixed_what);
    info.os = data.read<uint32_t>(fixed + 32, fixed_what);
    info.type = data.read<uint32_t>(fixed + 36, fixed_what);
    info.subtype = data.read<uint32_t>(fixed + 40, fixed_what);

    for_each_child(data, root, [&](const Block& child) {
      if (child.key == "StringFileInfo") {
        for_each_child(data, child, [&](const Block& table) {
          std::map<std::string, std::string> strings;
          for_each_child(data, table, [&](const Block& string) {
            std::string value;
            if (string.value_size != 0) {
              const uint64_t end = string.value_at + string.value_size;
              const std::string what = which + " string '" + string.key + "'";
              std::vector<uint16_t> units;
              for (uint64_t at = string.value_at; at + 2 <= end; at += 2) {
                const uint16_t unit = data.read<uint16_t>(at, what);
                if (unit == 0) break;
                units.push_back(unit);
              }
              value = utf16_to_utf8(units);
            }
            spend(16 + value.size(), which);
            strings.emplace(string.key, std::move(value));
          });
          spend(16, which);
          info.string_tables.emplace_back(table.key, std::move(strings));
        });
      } else if (child.key == "VarFileInfo") {
        for_each_child(data, child, [&](const Block& var) {
          if (var.key != "Translation") return;
          if (var.value_size % 4 != 0) {
            file_.fail(which + " 'Translation' has " + std::to_string(var.value_size) +
                       " bytes, not a whole number of language and code page pairs");
          }
          spend(var.value_size / 4, which);
          for (uint64_t at = var.value_at; at < var.value_at + var.value_size; at += 4) {
            info.translations.push_back(data.read<uint32_t>(at, which + " translation"));
          }
        });
      }
    });
    return info;
  }

  PeImage& image_;
  const Bytes file_;
  uint64_t budget_;
  Directory directories_[kMaxDataDirectories];
  uint64_t section_table_ = 0;
  uint32_t section_count_ = 0;
  std::set<uint32_t> visited_;
  uint64_t resource_entries_ = 0;
};

PeImage PeImage::parse(std::vector<uint8_t> bytes, std::string source_name) {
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
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    throw LoadError(name + ": cannot read " + path.string() + ": " + error.message());
  }
  if (size > kMaxFileSize) {
    throw LoadError(name + ": file of " + std::to_string(size) + " bytes is larger than the limit of " +
                    std::to_string(kMaxFileSize));
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    throw LoadError(name + ": cannot read " + path.string());
  }
  return parse(std::move(bytes), name);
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

const Section* PeImage::section_at(uint32_t rva) const { return find_section(sections, section_alignment, rva); }

uint32_t PeImage::file_offset(uint32_t rva, uint32_t size, std::string_view what) const {
  const Bytes file(file_, source_name_);
  const Location at = locate(file, sections, section_alignment, rva, what);
  if (size > at.available) {
    file.fail("truncated: " + std::string(what) + " (RVA " + hex(rva) + ") needs " + std::to_string(size) +
              " bytes, but section '" + at.section->name + "' has " + hex(at.available) +
              " bytes of file data from there");
  }
  return static_cast<uint32_t>(at.offset);
}

std::span<const uint8_t> PeImage::bytes_at(uint32_t rva, uint32_t size, std::string_view what) const {
  const uint32_t offset = file_offset(rva, size, what);
  return Bytes(file_, source_name_).span(offset, size, what);
}

std::vector<uint8_t> PeImage::map() const {
  const Bytes file(file_, source_name_);
  std::vector<uint8_t> image(size_of_image, 0);
  const uint64_t headers = std::min<uint64_t>(size_of_headers, file_.size());
  const std::span<const uint8_t> header_bytes = file.span(0, headers, "headers");
  std::copy(header_bytes.begin(), header_bytes.end(), image.begin());
  for (const Section& section : sections) {
    const std::span<const uint8_t> data =
        file.span(section.raw_offset, file_backed_size(section, section_alignment), "section '" + section.name + "'");
    std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(section.virtual_address));
  }
  return image;
}

uint8_t Bitmap::at(int x, int y) const {
  if (pixels.empty() || x < 0 || y < 0 || x >= width || y >= height) {
    throw std::out_of_range("bitmap " + std::to_string(id) + ": pixel (" + std::to_string(x) + ", " +
                            std::to_string(y) + ") is outside its " + std::to_string(width) + " x " +
                            std::to_string(height) + " decoded pixels");
  }
  return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

Rgb Bitmap::colour(int x, int y) const {
  const uint8_t index = at(x, y);
  if (index >= palette.size()) {
    throw std::out_of_range("bitmap " + std::to_string(id) + ": pixel (" + std::to_string(x) + ", " +
                            std::to_string(y) + ") has colour index " + std::to_string(index) + " beyond its " +
                            std::to_string(palette.size()) + "-entry colour table");
  }
  return palette[index];
}

std::optional<std::string> VersionInfo::string(std::string_view table, std::string_view key) const {
  for (const auto& [name, strings] : string_tables) {
    if (name != table) continue;
    const auto found = strings.find(std::string(key));
    if (found != strings.end()) return found->second;
  }
  return std::nullopt;
}

}  // namespace bench
