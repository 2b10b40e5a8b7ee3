// Pictures as PNG, 8-bit RGBA: written to a file, read from one, encoded in memory. The one place
// the bench meets libpng.
#pragma once

#include <filesystem>
#include <string>

#include "picture.h"

namespace bench {

// Both throw std::runtime_error naming the file.
void write_png(const std::filesystem::path& path, const Picture& picture);
Picture read_png(const std::filesystem::path& path);

// A PNG file's bytes, as write_png would write them. Throws std::runtime_error.
std::string encode_png(const Picture& picture);

}  // namespace bench
