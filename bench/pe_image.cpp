#include "pe_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include "pe_decode.h"
#include "pe_format.h"

namespace bench {

using namespace pe;

namespace {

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

bool power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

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
  explicit PeParser(PeImage& image) : image_(image), file_(image.file_, image.source_name_), budget_(file_) {}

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
  // Charges `amount` units (bytes of text, list entries, pixels) against the allocation budget.
  void spend(uint64_t amount, std::string_view what) { budget_.spend(amount, what); }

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
    if (image_.file_.size() < 2 || file_.read<uint16_t>(offsetof(DosHeader, magic), "DOS signature") != kDosSignature) {
      file_.fail("not a PE file: no 'MZ' signature at offset 0");
    }
    const uint32_t pe = file_.read<uint32_t>(offsetof(DosHeader, pe_offset), "DOS header field e_lfanew");
    if (static_cast<uint64_t>(pe) + sizeof(kPeSignature) > image_.file_.size()) {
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

    const uint64_t coff = uint64_t{pe} + sizeof(kPeSignature);
    const auto file_header = file_.read_struct<FileHeader>(coff, "COFF file header");
    image_.machine = file_header.machine;
    const uint16_t optional_size = file_header.optional_header_size;
    image_.characteristics = file_header.characteristics;
    if (image_.machine != kMachineI386) {
      file_.fail("unsupported machine " + hex(image_.machine) + " (" + machine_name(image_.machine) +
                 "); only i386 (0x14c) is accepted");
    }
    if (!image_.is_dll()) {
      file_.fail("not a DLL: IMAGE_FILE_DLL (0x2000) is clear in characteristics " + hex(image_.characteristics));
    }

    const uint64_t opt = coff + sizeof(FileHeader);
    if (optional_size < sizeof(OptionalHeader32::magic)) {
      file_.fail("size of optional header " + hex(optional_size) + " is too small to hold its magic");
    }
    const uint16_t magic = file_.read<uint16_t>(opt + offsetof(OptionalHeader32, magic), "optional header magic");
    if (magic != kMagicPe32) {
      const std::string kind = magic == kMagicPe32Plus ? "PE32+, 64-bit" : magic == kMagicRom ? "ROM image" : "unknown";
      file_.fail("unsupported optional header magic " + hex(magic) + " (" + kind + "); only PE32 (0x10b) is accepted");
    }
    if (optional_size < sizeof(OptionalHeader32)) {
      file_.fail("size of optional header " + hex(optional_size) + " is smaller than the " +
                 std::to_string(sizeof(OptionalHeader32)) + " bytes of a PE32 optional header");
    }
    const std::string what = "optional header (" + std::to_string(optional_size) + " bytes)";
    const Bytes header = file_.slice(opt, optional_size, what, "optional header ends at " + hex(opt + optional_size));
    const auto optional = header.read_struct<OptionalHeader32>(opt, what);
    image_.entry_rva = optional.entry_rva;
    image_.image_base = optional.image_base;
    image_.section_alignment = optional.section_alignment;
    image_.file_alignment = optional.file_alignment;
    image_.size_of_image = optional.size_of_image;
    image_.size_of_headers = optional.size_of_headers;
    image_.subsystem = optional.subsystem;
    image_.dll_characteristics = optional.dll_characteristics;
    const uint32_t directory_count = optional.data_directory_count;
    const uint64_t needed = sizeof(OptionalHeader32) + sizeof(DataDirectory) * uint64_t{directory_count};
    if (optional_size < needed) {
      file_.fail("size of optional header " + hex(optional_size) + " is too small for the " +
                 std::to_string(directory_count) + " data directories it claims (needs " + hex(needed) + ")");
    }
    for (uint32_t i = 0; i < std::min(directory_count, kMaxDataDirectories); ++i) {
      directories_[i] = header.read_struct<DataDirectory>(opt + sizeof(OptionalHeader32) + sizeof(DataDirectory) * i,
                                                          "data directory " + std::to_string(i));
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
    section_count_ = file_header.section_count;
  }

  void read_sections() {
    if (section_count_ > PeImage::kMaxSections) {
      file_.fail(std::to_string(section_count_) + " sections exceed the limit of " +
                 std::to_string(PeImage::kMaxSections));
    }
    const uint64_t table_end = section_table_ + sizeof(SectionHeader) * uint64_t{section_count_};
    file_.span(section_table_, table_end - section_table_,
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
      const auto header =
          file_.read_struct<SectionHeader>(section_table_ + sizeof(SectionHeader) * i, "section header");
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
      if (i == kSecurityDirectory || directories_[i].rva == 0) continue;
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
    const DataDirectory directory = directories_[kExportDirectory];
    if (directory.rva == 0) return;
    const Bytes table = window(directory.rva, "export directory");
    const auto exports =
        table.read_struct<ExportDirectory>(table.begin(), label("export directory", directory.rva, table.begin()));
    const uint32_t name_rva = exports.name_rva;
    const uint32_t base = exports.ordinal_base;
    const uint32_t function_count = exports.function_count;
    const uint32_t name_count = exports.name_count;
    const uint32_t functions_rva = exports.functions_rva;
    const uint32_t names_rva = exports.names_rva;
    const uint32_t ordinals_rva = exports.ordinals_rva;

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
    const DataDirectory directory = directories_[kImportDirectory];
    if (directory.rva == 0) return;
    const Bytes descriptors = window(directory.rva, "import directory");
    for (uint64_t at = descriptors.begin();; at += sizeof(ImportDescriptor)) {
      const std::string which =
          "import descriptor " + std::to_string((at - descriptors.begin()) / sizeof(ImportDescriptor));
      const uint32_t rva = directory.rva + static_cast<uint32_t>(at - descriptors.begin());
      const auto descriptor = descriptors.read_struct<ImportDescriptor>(at, label(which, rva, at));
      if (descriptor.lookup_rva == 0 && descriptor.time_date_stamp == 0 && descriptor.forwarder_chain == 0 &&
          descriptor.name_rva == 0 && descriptor.address_rva == 0) {
        break;
      }
      const uint32_t lookup_rva = descriptor.lookup_rva;
      const uint32_t name_rva = descriptor.name_rva;
      const uint32_t address_rva = descriptor.address_rva;

      Import import;
      import.dll = string_at(name_rva, which + " DLL name");
      const uint32_t thunks_rva = lookup_rva != 0 ? lookup_rva : address_rva;
      const std::string thunks_what = "import lookup table of '" + import.dll + "'";
      const Bytes thunks = window(thunks_rva, thunks_what);
      for (uint64_t slot = thunks.begin();; slot += 4) {
        const uint32_t thunk = thunks.read<uint32_t>(slot, thunks_what);
        if (thunk == 0) break;
        spend(16, thunks_what);
        if ((thunk & kImportByOrdinal) != 0) {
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
    const DataDirectory directory = directories_[kBaseRelocationDirectory];
    if (directory.rva == 0 || directory.size == 0) return;
    const Bytes window_bytes = window(directory.rva, "base relocation directory");
    const std::string what = label("base relocation directory", directory.rva, window_bytes.begin());
    const Bytes blocks =
        window_bytes.slice(window_bytes.begin(), directory.size, what,
                           "base relocation directory ends at " + hex(window_bytes.begin() + directory.size));
    uint32_t number = 0;
    for (uint64_t at = blocks.begin(); at < blocks.end(); ++number) {
      const std::string which = "base relocation block " + std::to_string(number) + " at " + hex(at);
      const auto block = blocks.read_struct<BaseRelocationBlock>(at, which + " header");
      const uint32_t page = block.page_rva;
      const uint32_t size = block.size;
      if (size < sizeof(BaseRelocationBlock) || size % 2 != 0 || size > blocks.end() - at) {
        file_.fail(which + " (page RVA " + hex(page) + ") has size " + hex(size) +
                   "; it must be even, at least 8 and within the " + hex(blocks.end() - at) +
                   " bytes left in the directory");
      }
      spend((size - sizeof(BaseRelocationBlock)) / 2, which);
      for (uint64_t entry_at = at + sizeof(BaseRelocationBlock); entry_at < at + size; entry_at += 2) {
        const uint16_t entry = blocks.read<uint16_t>(entry_at, which);
        const uint32_t type = entry >> 12;
        const uint64_t target = uint64_t{page} + (entry & 0xFFF);
        if (type == kRelocationAbsolute) continue;
        if (type != kRelocationHighLow) {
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
    const DataDirectory directory = directories_[kResourceDirectory];
    if (directory.rva == 0 || directory.size == 0) return;
    const Bytes window_bytes = window(directory.rva, "resource directory");
    const std::string what = label("resource directory", directory.rva, window_bytes.begin());
    const Bytes tree = window_bytes.slice(window_bytes.begin(), directory.size, what,
                                          "resource directory ends at " + hex(window_bytes.begin() + directory.size));
    ResourceEntry entry;
    read_resource_directory(tree, 0, 0, entry);
  }

  ResourceName resource_name(const Bytes& tree, uint32_t field, std::string_view what) {
    if ((field & kResourceHighBit) == 0) return field;
    const uint64_t at = tree.begin() + (field & ~kResourceHighBit);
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
    const auto directory = tree.read_struct<ResourceDirectory>(at, which);
    const uint32_t count = uint32_t{directory.named_count} + directory.id_count;
    const uint64_t entries_at = at + sizeof(ResourceDirectory);
    tree.span(entries_at, sizeof(ResourceDirectoryEntry) * uint64_t{count},
              which + " with " + std::to_string(count) + " entries");
    resource_entries_ += count;
    if (resource_entries_ * sizeof(ResourceDirectoryEntry) > tree.end() - tree.begin()) {
      file_.fail("the resource directory holds more entries than its " + hex(tree.end() - tree.begin()) +
                 " bytes can (overlapping directories)");
    }
    for (uint32_t i = 0; i < count; ++i) {
      const std::string item = which + ", entry " + std::to_string(i);
      const auto directory_entry =
          tree.read_struct<ResourceDirectoryEntry>(entries_at + sizeof(ResourceDirectoryEntry) * i, item);
      const uint32_t name_field = directory_entry.name;
      const bool subdirectory = (directory_entry.target & kResourceHighBit) != 0;
      const uint32_t target_offset = directory_entry.target & ~kResourceHighBit;
      if (level == 0) {
        ResourceName type = resource_name(tree, name_field, item);
        entry.type = std::holds_alternative<uint32_t>(type) ? std::get<uint32_t>(type) : 0;
        entry.type_name = std::holds_alternative<std::string>(type) ? std::get<std::string>(type) : "";
      } else if (level == 1) {
        entry.name = resource_name(tree, name_field, item);
      } else {
        if ((name_field & kResourceHighBit) != 0 || name_field > 0xFFFF) {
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
      const auto data_entry = tree.read_struct<ResourceDataEntry>(data_at, data_what);
      entry.data_rva = data_entry.data_rva;
      entry.size = data_entry.size;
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
        const uint32_t id = std::get<uint32_t>(entry.name);
        const std::string which = "bitmap " + std::to_string(id);
        if (entry.size == 0) file_.fail(which + " is empty");
        image_.bitmaps.push_back(decode_bitmap(resource_data(entry, which), entry, id, budget_));
      } else if (entry.type == kResourceVersion && !image_.version) {
        const std::string which = "version resource " + describe(entry.name);
        image_.version = decode_version(resource_data(entry, which), which, budget_);
      }
    }
  }

  PeImage& image_;
  const Bytes file_;
  Budget budget_;
  DataDirectory directories_[kMaxDataDirectories] = {};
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
  while (in && bytes.size() <= kMaxFileSize) {
    const size_t had = bytes.size();
    bytes.resize(had + kChunk);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(kChunk));
    bytes.resize(had + static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) throw LoadError(name + ": cannot read " + path.string() + ": a read failed");
  if (bytes.size() > kMaxFileSize) {
    throw LoadError(name + ": file of more than " + std::to_string(kMaxFileSize) +
                    " bytes is larger than the limit of " + std::to_string(kMaxFileSize));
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

std::vector<PeImage::MappedPart> PeImage::mapped_parts() const {
  const Bytes file(file_, source_name_);
  std::vector<MappedPart> parts;
  const uint64_t headers = std::min<uint64_t>(size_of_headers, file_.size());
  parts.push_back({0, file.span(0, headers, "headers")});
  for (const Section& section : sections) {
    parts.push_back(
        {section.virtual_address, file.span(section.raw_offset, file_backed_size(section, section_alignment),
                                            "section '" + section.name + "'")});
  }
  return parts;
}

std::vector<uint8_t> PeImage::map() const {
  std::vector<uint8_t> image(size_of_image, 0);
  for (const MappedPart& part : mapped_parts()) {
    std::copy(part.bytes.begin(), part.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(part.rva));
  }
  return image;
}

}  // namespace bench
