// A .bmp file: a 14-byte file header before the same device-independent bitmap the modules carry
// as resources, read with the bench's own bitmap decoder and bounds-checked as every untrusted file.
// The bench draws 8 bits a pixel with a colour table and 24 bits a pixel, rows stored bottom-up or
// top-down, uncompressed.
#pragma once

#include <filesystem>
#include <string>

#include "render.h"

namespace panelcfg {

// The largest background the bench draws, either way, and in all.
inline constexpr int kMaxBmpSide = 8192;
inline constexpr std::uint64_t kMaxBmpPixels = 16u << 20;
inline constexpr std::uintmax_t kMaxBmpFileBytes = 64u << 20;

// The picture, row 0 at the top, opaque. Throws bench::LoadError naming the file and what is wrong.
bench::Picture decode_bmp(const std::string& bytes, const std::string& name);
bench::Picture read_bmp(const std::filesystem::path& path);

}  // namespace panelcfg
