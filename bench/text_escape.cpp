/*
 * Escapes bytes for printing by walking them one UTF-8 sequence at a time. A well-formed sequence
 * of a visible code point is copied whole, and a well-formed sequence of an invisible one is
 * written byte by byte as \xHH. A byte that starts no valid sequence is escaped alone, and the
 * walk goes on at the very next byte.
 */
#include "text_escape.h"

#include <cstdint>

namespace bench {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes` and its code point, or 0.
std::size_t sequence(std::string_view bytes, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t lowest = 0;
  // Lead bytes 0xc0 and 0xc1 could only start overlong two-byte forms, and those past 0xf4 only
  // code points beyond U+10FFFF, so they fall through to 0. For example, c3 a9 gives length 2 and
  // value (0x03 << 6) | 0x29 = 0xe9.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1f, lowest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0f, lowest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the input counts as malformed, and only its lead byte is
  // escaped.
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3f);
  }
  // The lowest bound rejects overlong forms the lead-byte ranges let through: e0 80 80 decodes to
  // 0, which is below 0x800. Surrogates are rejected as well.
  if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  code_point = value;
  return length;
}

bool invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || c == 0xfeff;
}

void escape_byte(std::string& out, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xf];
}

}  // namespace

std::string escape_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t code_point = 0;
    const std::size_t length = sequence(bytes, code_point);
    // Only one byte is consumed for a malformed start, because the byte after it may begin a valid
    // sequence of its own.
    if (length == 0) {
      escape_byte(out, static_cast<std::uint8_t>(bytes.front()));
      bytes.remove_prefix(1);
      continue;
    }
    if (invisible(code_point)) {
      for (std::size_t i = 0; i < length; ++i) escape_byte(out, static_cast<std::uint8_t>(bytes[i]));
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return out;
}

}  // namespace bench
