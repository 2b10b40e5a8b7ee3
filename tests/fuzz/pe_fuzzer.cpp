// Parse and inspect the file, fast: arbitrary bytes as a module file are parsed, put through
// validate's file checks (the PE structure and the loader's header rules), and every part inspect
// shows of the file is looked up and escaped as the reports would: sections, exports, the bitmaps
// and version strings, the file offset of every export. Nothing runs: inspecting the running module
// (set-up and the records it leaves) is click_fuzzer's. No crash, hang or leak on any input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pe_image.h"
#include "text_escape.h"
#include "validate/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<const bench::PeImage> image;
  try {
    image = std::make_shared<const bench::PeImage>(
        bench::PeImage::parse(std::vector<std::uint8_t>(data, data + size), "fuzz.dll"));
  } catch (const bench::LoadError&) {
    return 0;
  }
  bench::validation::Context ctx(image, bench::Machine::period());
  bench::validation::check_loader(ctx);
  bench::validation::check_file(ctx);
  std::size_t escaped = 0;
  for (const bench::Section& section : image->sections) escaped += bench::escape_text(section.name).size();
  for (const bench::Export& entry : image->exports) escaped += bench::escape_text(entry.name).size();
  escaped += bench::escape_text(image->export_dll_name).size();
  if (image->version) {
    for (const auto& [key, strings] : image->version->string_tables) {
      for (const auto& [name, text] : strings)
        escaped += bench::escape_text(name).size() + bench::escape_text(text).size();
    }
  }
  for (const bench::Export& entry : image->exports) {
    image->section_at(entry.rva);
    try {
      image->bytes_at(entry.rva, 4, "export");
    } catch (const bench::LoadError&) {
    }
  }
  for (const bench::Bitmap& bitmap : image->bitmaps) escaped += image->bitmap(bitmap.id) != nullptr ? 1 : 0;
  static_cast<void>(escaped);
  return 0;
}
