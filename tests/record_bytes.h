// Compares a module record, byte for byte as the host reads it, with the record a test expects.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "host.h"

namespace testing_support {

template <class T>
std::vector<std::uint8_t> bytes_of(const T& record) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}

template <class T>
std::vector<std::uint8_t> guest_bytes(const bench::Host& host, std::uint32_t address) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  host.emulator().read(address, bytes);
  return bytes;
}

// The zero-terminated next list of an element, as addresses.
inline std::vector<std::uint32_t> next_list(const bench::Host& host, std::uint32_t list) {
  std::vector<std::uint32_t> entries;
  for (std::uint32_t i = 0; i < 16; ++i) {
    const auto entry = host.read<std::uint32_t>(list + 4 * i);
    entries.push_back(entry);
    if (entry == 0) break;
  }
  return entries;
}

inline std::string guest_string(const bench::Host& host, std::uint32_t address) {
  std::string text;
  for (char c; (c = host.read<char>(address + static_cast<std::uint32_t>(text.size()))) != 0 && text.size() < 256;) {
    text.push_back(c);
  }
  return text;
}

}  // namespace testing_support
