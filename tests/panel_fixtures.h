// Aircraft panel folders made for a test: BMP files of 8 or 24 bits a pixel, rows either way, that
// may lie about their size or colours; panel.cfg text; a scratch folder removed afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace testing_support {

// A folder of the test's own, removed with everything in it when the object goes.
struct ScratchFolder {
  std::filesystem::path path = scratch_folder();
  ScratchFolder() = default;
  ScratchFolder(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct BmpSpec {
  int width = 4;
  int height = 3;
  int bits = 8;           // 8 with a palette of 4 colours, or 24
  bool top_down = false;  // rows stored top first (a negative height)
  std::int32_t claimed_height = 0;  // when not 0, the height the header claims instead
  std::uint32_t claimed_colours = 0;  // when not 0, the colour count the header claims instead
  std::uint8_t index_beyond = 0;      // when not 0, the top-left pixel's palette index
};

// The picture: top-left red, top-right green, bottom-left blue, every other pixel grey.
inline std::string make_bmp(const BmpSpec& spec) {
  const std::uint8_t palette[4][3] = {{128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};  // RGB
  const int colours = spec.bits == 8 ? 4 : 0;
  const int stride = (spec.width * spec.bits / 8 + 3) / 4 * 4;
  const std::uint32_t pixels_at = 14 + 40 + 4 * colours;
  std::string out(pixels_at + static_cast<std::size_t>(stride) * spec.height, '\0');
  auto put32 = [&out](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto put16 = [&out](std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v);
    out[at + 1] = static_cast<char>(v >> 8);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, pixels_at);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(spec.width));
  const std::int32_t height = spec.claimed_height != 0 ? spec.claimed_height : spec.height;
  put32(22, static_cast<std::uint32_t>(spec.top_down ? -height : height));
  put16(26, 1);
  put16(28, static_cast<std::uint16_t>(spec.bits));
  put32(46, spec.claimed_colours != 0 ? spec.claimed_colours : static_cast<std::uint32_t>(colours));
  for (int i = 0; i < colours; ++i) {
    out[54 + 4 * i] = static_cast<char>(palette[i][2]);
    out[54 + 4 * i + 1] = static_cast<char>(palette[i][1]);
    out[54 + 4 * i + 2] = static_cast<char>(palette[i][0]);
  }
  for (int y = 0; y < spec.height; ++y) {
    const int stored = spec.top_down ? y : spec.height - 1 - y;
    for (int x = 0; x < spec.width; ++x) {
      int colour = 0;
      if (y == 0 && x == 0) colour = 1;
      if (y == 0 && x == spec.width - 1) colour = 2;
      if (y == spec.height - 1 && x == 0) colour = 3;
      const std::size_t at = pixels_at + static_cast<std::size_t>(stored) * stride;
      if (spec.bits == 8) {
        out[at + x] = static_cast<char>(y == 0 && x == 0 && spec.index_beyond != 0 ? spec.index_beyond : colour);
      } else {
        for (int c = 0; c < 3; ++c) out[at + 3 * x + c] = static_cast<char>(palette[colour][2 - c]);
      }
    }
  }
  return out;
}

// Lines joined with `end` after each.
inline std::string cfg_text(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

}  // namespace testing_support
