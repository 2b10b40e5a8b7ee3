// artgen: draws a gauge's bitmaps, writes them where its resource script embeds them, checks
// what was written, and on request writes PNG previews for people to look at.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bmp.h"
#include "check.h"
#include "gauge.h"

namespace artgen {
namespace {

std::vector<Gauge>& registry() {
  static std::vector<Gauge> gauges;  // built before main by the registrations, read after
  return gauges;
}

}  // namespace

Registration::Registration(const Gauge& gauge) {
  auto& gauges = registry();
  gauges.insert(std::upper_bound(gauges.begin(), gauges.end(), gauge,
                                 [](const Gauge& a, const Gauge& b) { return a.name < b.name; }),
                gauge);
}

const std::vector<Gauge>& registered_gauges() { return registry(); }

}  // namespace artgen

namespace {

namespace fs = std::filesystem;
using artgen::ArtSet;
using artgen::Gauge;

const Gauge& gauge_named(const std::string& name) {
  const auto& gauges = artgen::registered_gauges();
  const auto found = std::find_if(gauges.begin(), gauges.end(), [&](const Gauge& g) { return g.name == name; });
  if (found == gauges.end()) throw std::invalid_argument("no artwork for gauge " + name);
  return *found;
}

std::vector<std::string> gauge_names() {
  std::vector<std::string> names;
  for (const Gauge& g : artgen::registered_gauges()) names.emplace_back(g.name);
  return names;
}

// Writes the bitmaps and reads them back, so that what the modules embed is what gets checked.
ArtSet write_and_read_back(const ArtSet& art, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  ArtSet written;
  for (const artgen::ArtFile& file : art) {
    const fs::path path = out_dir / file.file_name;
    artgen::write_bmp(path, file.bitmap);
    written.push_back({file.file_name, artgen::read_bmp(path)});
    std::cout << "wrote " << path.string() << '\n';
  }
  return written;
}

void write_previews(const ArtSet& art, const fs::path& preview_dir, int zoom) {
  fs::create_directories(preview_dir);
  for (const artgen::ArtFile& file : art) {
    const fs::path path = preview_dir / fs::path(file.file_name).replace_extension(".png");
    artgen::write_png_preview(path, file.bitmap, zoom);
    std::cout << "previewed " << path.string() << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Draws the bitmaps of a panel gauge as 8-bit Windows bitmaps."};
  std::string gauge_name;
  fs::path out_dir;
  fs::path preview_dir;
  int zoom = 1;
  app.add_option("gauge", gauge_name, "The gauge whose bitmaps to draw")
      ->required()
      ->check(CLI::IsMember(gauge_names()));
  app.add_option("--out", out_dir, "Directory the bitmaps are written to")->required();
  app.add_option("--preview", preview_dir, "Also write a PNG preview of every bitmap here");
  app.add_option("--zoom", zoom, "Preview pixels per bitmap pixel")->check(CLI::Range(1, 32))->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  try {
    // Previews come first so that broken artwork can be looked at; broken artwork is never
    // written over the committed bitmaps.
    const Gauge& gauge = gauge_named(gauge_name);
    const ArtSet art = gauge.draw();
    if (!preview_dir.empty()) write_previews(art, preview_dir, zoom);
    gauge.check(art);
    gauge.check(write_and_read_back(art, out_dir));
    std::cout << gauge.name << ": " << art.size() << " bitmaps written and checked\n";
  } catch (const std::exception& error) {
    std::cerr << "artgen: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
