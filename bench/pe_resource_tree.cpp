// Reading a PE file's resource tree (type, then name or id, then language, then a data entry) into
// the list of resources, and decoding the bitmaps and the first version resource among them.
#include <string>
#include <variant>

#include "pe_parser.h"

namespace bench {

using namespace pe;

namespace {

// Walks the resource directory tree depth first from read_resources, filling one ResourceEntry as
// it descends (type at level 0, name at level 1, language at level 2) and pushing a copy into
// image_.resources at each data entry, so resources appear in directory order. The visited_ set,
// the running resource_entries_ count and the spend charges bound the work a looping or
// overlapping tree can cause. decode_resources runs once the whole tree is read, decoding each
// bitmap with a numeric id and the first version resource from the bytes resource_data returns.
std::string describe(const ResourceName& name) {
  if (const uint32_t* id = std::get_if<uint32_t>(&name)) {
    return std::to_string(*id);
  }
  return "\"" + std::get<std::string>(name) + "\"";
}

}  // namespace

void PeParser::read_resources() {
  const DataDirectory& directory = image_.directory(kResourceDirectory);
  // An absent or empty directory leaves the resource, bitmap and version lists empty.
  if (directory.rva == 0 || directory.size == 0) return;
  const Bytes window_bytes = window(directory.rva, "resource directory");
  const std::string what = label("resource directory", directory.rva, window_bytes.begin());
  // The tree is only the directory's declared size, and every offset inside it is relative to
  // tree.begin().
  const Bytes tree = window_bytes.slice(window_bytes.begin(), directory.size, what,
                                        "resource directory ends at " + hex(window_bytes.begin() + directory.size));
  ResourceEntry entry;
  read_resource_directory(tree, 0, 0, entry);
}

ResourceName PeParser::resource_name(const Bytes& tree, uint32_t field, std::string_view what) {
  // With the high bit clear the field is a numeric id; with it set, the low 31 bits are the tree
  // offset of a length-prefixed UTF-16 name.
  if ((field & kResourceHighBit) == 0) return field;
  const uint64_t at = tree.begin() + (field & ~kResourceHighBit);
  const uint16_t length = tree.read<uint16_t>(at, std::string(what) + " name length");
  // Charged from the declared length before any text is read.
  spend(3ull * length, what);
  return read_utf16(tree, at + 2, length, std::string(what) + " name");
}

void PeParser::read_resource_directory(const Bytes& tree, uint32_t offset, int level, ResourceEntry& entry) {
  static const char* const levels[] = {"type", "name", "language"};
  const std::string which = std::string("resource ") + levels[level] + " directory at resource offset " + hex(offset);
  // insert returns false for an offset already seen, so a loop, and also two entries sharing one
  // subdirectory, fails here.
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
  // The count accumulates over all directories, so directories that overlap and reuse the same
  // entry bytes cannot multiply the entries beyond what the tree's size could hold.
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
      // A named type leaves type 0 and sets type_name; a numeric type leaves type_name empty.
      entry.type = std::holds_alternative<uint32_t>(type) ? std::get<uint32_t>(type) : 0;
      entry.type_name = std::holds_alternative<std::string>(type) ? std::get<std::string>(type) : "";
    } else if (level == 1) {
      entry.name = resource_name(tree, name_field, item);
    } else {
      // Language ids must be numeric and fit 16 bits; a name here is refused.
      if ((name_field & kResourceHighBit) != 0 || name_field > 0xFFFF) {
        file_.fail(item + ": language " + hex(name_field) + " is not a 16-bit language id");
      }
      entry.language = static_cast<uint16_t>(name_field);
    }
    // Levels 0 and 1 must lead to subdirectories, and level 2 never recurses, so the recursion is
    // at most three deep. The shared entry is overwritten on the way down, so each leaf sees the
    // fields of its own path.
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
    // The data is bounds-checked now; an empty resource is kept without a check, and
    // decode_resources later refuses an empty bitmap.
    if (entry.size != 0) {
      const Bytes data = window(entry.data_rva, resource);
      data.span(data.begin(), entry.size, label(resource, entry.data_rva, data.begin()));
    }
    spend(32 + entry.type_name.size(), resource);
    image_.resources.push_back(entry);
  }
}

Bytes PeParser::resource_data(const ResourceEntry& entry, const std::string& what) const {
  const Bytes from = window(entry.data_rva, what);
  return from.slice(from.begin(), entry.size, label(what, entry.data_rva, from.begin()),
                    what + " data ends at " + hex(from.begin() + entry.size));
}

void PeParser::decode_resources() {
  for (const ResourceEntry& entry : image_.resources) {
    // Resources with a named type are skipped, so type 0 here never stands for a named one.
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

}  // namespace bench
