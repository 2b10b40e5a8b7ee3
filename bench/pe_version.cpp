// Version resources, and the UTF-16 text they and resource names are written in.
#include <algorithm>
#include <map>

#include "pe_decode.h"
#include "pe_format.h"

namespace bench::pe {
namespace {

// Picks the encoded length from the code point's range. For example, U+00E9 is below 0x800, so it
// becomes two bytes: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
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

// What read_utf16z returns. The `end` field lets a caller align to the field that follows the
// string.
struct Utf16z {
  std::string text;
  uint64_t end;  // just past the terminating NUL
};

// A NUL-terminated UTF-16 string at `offset` whose NUL lies before `limit`.
Utf16z read_utf16z(const Bytes& bytes, uint64_t offset, uint64_t limit, std::string_view what) {
  std::vector<uint16_t> units;
  // Only units that lie wholly before `limit` are read, so a lone trailing byte is never examined.
  for (uint64_t at = offset; at + 2 <= limit; at += 2) {
    const uint16_t unit = bytes.read<uint16_t>(at, what);
    if (unit == 0) {
      return {utf16_to_utf8(units), at + 2};
    }
    units.push_back(unit);
  }
  // Reached when no zero unit lies before `limit`. This includes a string that would start exactly
  // at `limit`, such as the key of a block whose length ends with its header.
  bytes.fail(std::string(what) + " at " + hex(offset) + " has no terminating NUL before " + hex(limit));
}

// A block of a version resource: header, key, value, children.
struct Block {
  std::string key;
  uint16_t type = 0;
  // Where the value starts: the first 4-aligned offset after the key's NUL, clamped to `end`.
  uint64_t value_at = 0;
  uint64_t value_size = 0;  // in bytes
  // Where the children start: the first 4-aligned offset after the value, clamped to `end`.
  uint64_t children_at = 0;
  // at + the header's length. It never exceeds the parent's end.
  uint64_t end = 0;
};

// Reads the blocks of one version resource, `data`.
class VersionReader {
 public:
  // Holds references only, so `data` and `budget` must outlive the reader.
  VersionReader(const Bytes& data, Budget& budget) : data_(data), budget_(budget) {}

  // Offsets in a version resource align to 4 bytes from the resource's start.
  uint64_t align4(uint64_t at) const { return data_.begin() + align_up(at - data_.begin(), 4); }

  // The two length checks run before anything else is derived, so `end` lies between the key's
  // start and parent_end. Clamping value_at and children_at to `end` gives a block that has no
  // room after its key an empty value and no children, rather than offsets past the block.
  Block read_block(uint64_t at, uint64_t parent_end, std::string_view parent) {
    const std::string which = "version resource: block at " + hex(at) + " in " + std::string(parent);
    const auto header = data_.read_struct<VersionBlockHeader>(at, which + " header");
    Block block;
    block.type = header.type;
    if (header.length < sizeof(VersionBlockHeader)) {
      data_.fail(which + " has length " + std::to_string(header.length) + ", less than its 6-byte header");
    }
    if (header.length > parent_end - at) {
      data_.fail(which + " has length " + hex(header.length) + ", running past the end of " + std::string(parent) +
                 " at " + hex(parent_end));
    }
    block.end = at + header.length;
    Utf16z key = read_utf16z(data_, at + sizeof(VersionBlockHeader), block.end, which + " key");
    budget_.spend(key.text.size(), which);
    block.key = std::move(key.text);
    block.value_at = std::min(align4(key.end), block.end);
    // For a type-1 block, value_length counts UTF-16 units. A value_length of 6 therefore means 12
    // bytes. For any other type it already counts bytes.
    block.value_size = block.type == 1 ? 2ull * header.value_length : header.value_length;
    if (block.value_size > block.end - block.value_at) {
      data_.fail(which + " '" + block.key + "' has a value of " + std::to_string(block.value_size) +
                 " bytes, running past the block's end at " + hex(block.end));
    }
    block.children_at = std::min(align4(block.value_at + block.value_size), block.end);
    return block;
  }

  // Calls `visit` for each child block of `parent`.
  template <class Visit>
  void for_each_child(const Block& parent, Visit visit) {
    const std::string where = "'" + parent.key + "'";
    // Each child's length is at least its header, so child.end > at and the loop always advances.
    // For example, a child at offset 0x20 with length 0x1E ends at 0x3E, and its sibling is read
    // at 0x40.
    for (uint64_t at = parent.children_at; at < parent.end;) {
      const Block child = read_block(at, parent.end, where);
      visit(child);
      at = align4(child.end);
    }
  }

  // The root must be "VS_VERSION_INFO" and must carry a fixed file info with the right signature.
  // Among its children, StringFileInfo supplies the string tables and VarFileInfo supplies the
  // translations. Other keys are ignored.
  VersionInfo read(const std::string& which) {
    const Block root = read_block(data_.begin(), data_.end(), which);
    if (root.key != "VS_VERSION_INFO") {
      data_.fail(which + " starts with block '" + root.key + "', not 'VS_VERSION_INFO'");
    }
    // Checked before reading the struct, so a short value is reported by its size rather than as
    // an overrun.
    if (root.value_size < sizeof(FixedFileInfo)) {
      data_.fail(which + " has a fixed file info of " + std::to_string(root.value_size) + " bytes; it needs " +
                 std::to_string(sizeof(FixedFileInfo)));
    }
    const std::string fixed_what = which + " fixed file info";
    const auto fixed = data_.read_struct<FixedFileInfo>(root.value_at, fixed_what);
    if (fixed.signature != kFixedFileInfoSignature) {
      data_.fail(fixed_what + " has signature " + hex(fixed.signature) + ", not " + hex(kFixedFileInfoSignature));
    }
    VersionInfo info;
    info.file_version_ms = fixed.file_version_ms;
    info.file_version_ls = fixed.file_version_ls;
    info.product_version_ms = fixed.product_version_ms;
    info.product_version_ls = fixed.product_version_ls;
    info.flags_mask = fixed.flags_mask;
    info.flags = fixed.flags;
    info.os = fixed.os;
    info.type = fixed.type;
    info.subtype = fixed.subtype;

    for_each_child(root, [&](const Block& child) {
      if (child.key == "StringFileInfo") {
        for_each_child(child, [&](const Block& table) { info.string_tables.push_back(read_table(which, table)); });
      } else if (child.key == "VarFileInfo") {
        for_each_child(child, [&](const Block& var) {
          // Other variable blocks under VarFileInfo are skipped.
          if (var.key != "Translation") return;
          // Each translation is one 4-byte word, so a value of 8 bytes gives two translations.
          if (var.value_size % 4 != 0) {
            data_.fail(which + " 'Translation' has " + std::to_string(var.value_size) +
                       " bytes, not a whole number of language and code page pairs");
          }
          budget_.spend(var.value_size / 4, which);
          for (uint64_t at = var.value_at; at < var.value_at + var.value_size; at += 4) {
            info.translations.push_back(data_.read<uint32_t>(at, which + " translation"));
          }
        });
      }
    });
    return info;
  }

 private:
  // One string table: its key ("040904b0") and its strings.
  std::pair<std::string, std::map<std::string, std::string>> read_table(const std::string& which, const Block& table) {
    // std::map::emplace leaves an existing key untouched, which is why a repeated key keeps its
    // first value.
    std::map<std::string, std::string> strings;
    for_each_child(table, [&](const Block& string) {
      std::string value;
      if (string.value_size != 0) {
        const uint64_t end = string.value_at + string.value_size;
        const std::string what = which + " string '" + string.key + "'";
        std::vector<uint16_t> units;
        // The value is read up to its first zero unit or its end, whichever comes first, so a
        // stored NUL never reaches the text.
        for (uint64_t at = string.value_at; at + 2 <= end; at += 2) {
          const uint16_t unit = data_.read<uint16_t>(at, what);
          if (unit == 0) break;
          units.push_back(unit);
        }
        value = utf16_to_utf8(units);
      }
      budget_.spend(16 + value.size(), which);
      strings.emplace(string.key, std::move(value));
    });
    budget_.spend(16, which);
    return {table.key, std::move(strings)};
  }

  const Bytes& data_;
  Budget& budget_;
};

}  // namespace

// A high surrogate followed by a low one combines into a single code point. For example, D83D DE00
// gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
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

// Reads exactly `count` units with no NUL handling. The span check covers the whole range before
// any unit is read.
std::string read_utf16(const Bytes& bytes, uint64_t offset, uint64_t count, std::string_view what) {
  bytes.span(offset, count * 2, what);
  std::vector<uint16_t> units;
  units.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    units.push_back(bytes.read<uint16_t>(offset + 2 * i, what));
  }
  return utf16_to_utf8(units);
}

VersionInfo decode_version(const Bytes& data, const std::string& which, Budget& budget) {
  return VersionReader(data, budget).read(which);
}

}  // namespace bench::pe

namespace bench {

// Searches the tables in file order and returns the first match. If an earlier table with the same
// key lacks `key`, later tables of that key are still tried.
std::optional<std::string> VersionInfo::string(std::string_view table, std::string_view key) const {
  for (const auto& [name, strings] : string_tables) {
    if (name != table) continue;
    const auto found = strings.find(std::string(key));
    if (found != strings.end()) return found->second;
  }
  return std::nullopt;
}

}  // namespace bench
