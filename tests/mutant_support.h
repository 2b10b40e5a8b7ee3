// Mutants of the built modules for tests: a module's bytes, edited in place (a name, a string, a
// value at an offset; pe_edits.h edits its headers by name), written to a scratch file of a chosen
// name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli_support.h"
#include "module_files.h"

namespace testing_support {

// A module's bytes, read with read_bytes (cli_support.h).
using ModuleBytes = std::vector<std::uint8_t>;

inline std::filesystem::path write_mutant(const ModuleBytes& bytes, const std::string& name) {
  const std::filesystem::path path = scratch_folder() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The offset of the first `text` (its bytes, without a NUL unless given) in `bytes`.
inline std::size_t find_text(const ModuleBytes& bytes, std::string_view text) {
  const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                              [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  if (at == bytes.end()) throw std::runtime_error("mutant: the module holds no '" + std::string(text) + "'");
  return static_cast<std::size_t>(at - bytes.begin());
}

// Overwrites the first `from` with `to`, which must not be longer.
inline void replace_text(ModuleBytes& bytes, std::string_view from, std::string_view to) {
  if (to.size() > from.size()) throw std::runtime_error("mutant: the replacement is longer");
  std::memcpy(bytes.data() + find_text(bytes, from), to.data(), to.size());
}

template <class T>
T get(const ModuleBytes& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

template <class T>
void put(ModuleBytes& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace testing_support
