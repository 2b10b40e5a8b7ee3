// Reading the tables a PE file's directories point at: the exports (with their names, ordinals and
// forwarders), the imports (by name or ordinal), and the base relocations (the HIGHLOW fixups).
#include <string>
#include <vector>

#include "pe_parser.h"

namespace bench {

using namespace pe;

// Fills image_.export_dll_name and image_.exports in two passes. The first pass files each export
// name under the address-table slot its ordinal-table entry names. The second pass walks the
// address table and adds one entry for each name filed under a slot, or one unnamed entry for a
// slot with no names. Slots that hold RVA 0 yield nothing.
void PeParser::read_exports() {
  const DataDirectory& directory = image_.directory(kExportDirectory);
  // An RVA of 0 means the image has no export directory, so nothing is read.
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
  // Ordinals run from base to base + function_count - 1 and must fit in 16 bits. The sum is done
  // in 64 bits so a base near 2^32 cannot wrap. For example, base 1 with 65535 functions ends at
  // 65535 and passes, while 65536 functions would end at 65536 and fail.
  if (uint64_t{base} + function_count - 1 > 0xFFFF) {
    file_.fail("export ordinals " + std::to_string(base) + " + " + std::to_string(function_count) +
               " functions run past 65535");
  }

  const Bytes functions = window(functions_rva, "export address table");
  const std::string functions_label = label("export address table", functions_rva, functions.begin()) + " of " +
                                      std::to_string(function_count) + " entries";
  // Checks up front that the whole table, 4 bytes an entry, lies in the window. The 4ull keeps the
  // product from overflowing 32 bits.
  functions.span(functions.begin(), 4ull * function_count, functions_label);
  spend(function_count, "export address table");

  // One list per address-table slot, because a slot can be reached by several names or by none.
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
    // Name i pairs with ordinal-table entry i. That entry is a plain index into the address table,
    // not base-biased, which is why it is checked against function_count.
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
    // A zero address marks an unused slot. Any names filed under it are dropped along with it.
    if (rva == 0) continue;
    Export entry;
    entry.ordinal = base + i;
    entry.rva = rva;
    // An address that falls inside the export directory's own range is a forwarder: it points at a
    // string naming the target. The subtraction happens only after rva >= directory.rva is known,
    // so it cannot wrap.
    if (rva >= directory.rva && rva - directory.rva < directory.size) {
      entry.forwarder = string_at(rva, "export forwarder " + std::to_string(entry.ordinal));
    }
    // Only unnamed exports are charged here; named ones were charged 16 each in the name loop.
    if (names[i].empty()) {
      spend(16, "export");
      image_.exports.push_back(entry);
    }
    // Each name gets its own copy of the entry, so an address with two names appears twice with
    // the same ordinal and rva.
    for (std::string& name : names[i]) {
      entry.name = std::move(name);
      image_.exports.push_back(entry);
    }
  }
}

// Walks the descriptor array, and for each DLL reads its name and its list of thunks into
// image_.imports.
void PeParser::read_imports() {
  const DataDirectory& directory = image_.directory(kImportDirectory);
  if (directory.rva == 0) return;
  const Bytes descriptors = window(directory.rva, "import directory");
  // The loop has no count. It ends at the first descriptor whose five checked fields are all zero.
  for (uint64_t at = descriptors.begin();; at += sizeof(ImportDescriptor)) {
    const std::string which =
        "import descriptor " + std::to_string((at - descriptors.begin()) / sizeof(ImportDescriptor));
    // The descriptor's own RVA, used only in error labels.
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
    // Prefers the lookup table and falls back to the import address table when lookup_rva is 0.
    const uint32_t thunks_rva = lookup_rva != 0 ? lookup_rva : address_rva;
    const std::string thunks_what = "import lookup table of '" + import.dll + "'";
    const Bytes thunks = window(thunks_rva, thunks_what);
    // Thunks are 4 bytes each, and the list ends at the first zero thunk.
    for (uint64_t slot = thunks.begin();; slot += 4) {
      const uint32_t thunk = thunks.read<uint32_t>(slot, thunks_what);
      if (thunk == 0) break;
      spend(16, thunks_what);
      // With the ordinal flag set, the function is recorded as "#" and its ordinal, such as "#12".
      // Otherwise the thunk is the RVA of a hint/name entry.
      if ((thunk & kImportByOrdinal) != 0) {
        import.functions.push_back("#" + std::to_string(import_ordinal(thunk)));
        continue;
      }
      const std::string name_what = "import name of '" + import.dll + "'";
      const Bytes hint_name = window(thunk, name_what);
      // The 2-byte hint is read only so its bytes are checked; the value is discarded, and the
      // name starts right after it.
      hint_name.read<uint16_t>(hint_name.begin(), label(name_what, thunk, hint_name.begin()) + " hint");
      std::string name =
          hint_name.cstring(hint_name.begin() + 2, PeImage::kMaxNameLength, label(name_what, thunk, hint_name.begin()));
      spend(name.size(), name_what);
      import.functions.push_back(std::move(name));
    }
    spend(16 + import.dll.size(), which);
    image_.imports.push_back(std::move(import));
  }
}

// Keeps the target RVA of every HIGHLOW fixup in image_.relocations. ABSOLUTE entries are skipped,
// and any other type fails.
void PeParser::read_relocations() {
  const DataDirectory& directory = image_.directory(kBaseRelocationDirectory);
  // Both a location and a nonzero size are needed; otherwise there are no blocks to read.
  if (directory.rva == 0 || directory.size == 0) return;
  const Bytes window_bytes = window(directory.rva, "base relocation directory");
  const std::string what = label("base relocation directory", directory.rva, window_bytes.begin());
  // Restricts every block read to directory.size bytes, so data past the directory's end is never
  // taken as a block.
  const Bytes blocks =
      window_bytes.slice(window_bytes.begin(), directory.size, what,
                         "base relocation directory ends at " + hex(window_bytes.begin() + directory.size));
  uint32_t number = 0;
  // `number` counts blocks for messages. `at` advances by each block's own size at the bottom of
  // the loop.
  for (uint64_t at = blocks.begin(); at < blocks.end(); ++number) {
    const std::string which = "base relocation block " + std::to_string(number) + " at " + hex(at);
    const auto block = blocks.read_struct<BaseRelocationBlock>(at, which + " header");
    const uint32_t page = block.page_rva;
    const uint32_t size = block.size;
    // A size of at least the header keeps `at` moving forward. An even size keeps entries whole
    // 2-byte words. The last condition keeps the block within the bytes left, and subtracting
    // instead of adding avoids overflow.
    if (size < sizeof(BaseRelocationBlock) || size % 2 != 0 || size > blocks.end() - at) {
      file_.fail(which + " (page RVA " + hex(page) + ") has size " + hex(size) + "; it must be even, at least " +
                 std::to_string(sizeof(BaseRelocationBlock)) + " and within the " + hex(blocks.end() - at) +
                 " bytes left in the directory");
    }
    // Charges one unit per 2-byte entry in the block.
    spend((size - sizeof(BaseRelocationBlock)) / 2, which);
    for (uint64_t entry_at = at + sizeof(BaseRelocationBlock); entry_at < at + size; entry_at += 2) {
      const uint16_t entry = blocks.read<uint16_t>(entry_at, which);
      const BaseRelocationType type = relocation_type(entry);
      // Computed in 64 bits so page plus offset cannot wrap before the bound check below.
      const uint64_t target = uint64_t{page} + relocation_offset(entry);
      if (type == kRelocationAbsolute) continue;
      if (type != kRelocationHighLow) {
        file_.fail(which + " (page RVA " + hex(page) + ") has an entry of type " + std::to_string(type) + " at " +
                   hex(entry_at) + "; only ABSOLUTE (" + std::to_string(kRelocationAbsolute) + ") and HIGHLOW (" +
                   std::to_string(kRelocationHighLow) + ") are accepted");
      }
      // The 4 patched bytes must end within the image. With a size of image of 0x3000, target
      // 0x2FFC passes and 0x2FFD fails, since 0x2FFD + 4 = 0x3001.
      if (target + 4 > image_.size_of_image()) {
        file_.fail(which + " has a HIGHLOW fixup at RVA " + hex(target) + " that lies outside the size of image " +
                   hex(image_.size_of_image()));
      }
      image_.relocations.push_back(static_cast<uint32_t>(target));
    }
    at += size;
  }
}

}  // namespace bench
