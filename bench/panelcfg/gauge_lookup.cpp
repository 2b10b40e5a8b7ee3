// Finding a panel.cfg's modules and reading the gauge each holds.
#include "gauge_lookup.h"

#include <algorithm>
#include <cctype>

#include "gauge_records.h"
#include "host.h"
#include "panel_cfg.h"

namespace panelcfg {
GaugeLookup::GaugeLookup(std::filesystem::path panel_folder, std::vector<std::filesystem::path> gauge_folders) {
  // The panel folder goes in first, so `find` tries it before every gauges folder and `searched`
  // names it first.
  folders_.push_back(std::move(panel_folder));
  for (auto& folder : gauge_folders) folders_.push_back(std::move(folder));
}

std::optional<std::filesystem::path> GaugeLookup::find(const std::string& module) const {
  // Names are compared in lower case, so module "Inst" matches "INST.gau" or "inst.Dll".
  const std::string gau = lower_ascii(module) + ".gau";
  const std::string dll = lower_ascii(module) + ".dll";
  for (const std::filesystem::path& folder : folders_) {
    std::error_code error;
    // An empty folder path means the current directory. A folder that cannot be opened sets
    // `error`, which ends the loop at once, so that folder simply holds nothing.
    std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error);
    std::optional<std::filesystem::path> found;
    std::size_t seen = 0;
    // At most kMaxFolderEntries entries are looked at per folder, and an error while stepping ends
    // the scan.
    for (; !error && it != std::filesystem::directory_iterator() && seen < kMaxFolderEntries; it.increment(error)) {
      ++seen;
      const std::string name = lower_ascii(it->path().filename().string());
      if ((name == gau || name == dll) && it->is_regular_file(error)) {
        // The .gau wins over a .dll of the same name, the first in name order among like names.
        if (!found || (name == gau && lower_ascii(found->extension().string()) != ".gau") || it->path() < *found) {
          found = it->path();
        }
      }
    }
    // The first folder holding a match wins, and later folders are not opened.
    if (found) return found;
  }
  return std::nullopt;
}

const GaugeInfo& GaugeLookup::info(const std::filesystem::path& module_file) {
  // A remembered result is returned as it is, failures included, so each module file is loaded at
  // most once per GaugeLookup. The reference stays valid because std::map never moves its elements
  // on insert.
  if (const auto it = infos_.find(module_file); it != infos_.end()) return it->second;
  GaugeInfo info;
  info.path = module_file;
  // Any std::exception thrown while loading or reading becomes `error`, and that outcome is
  // remembered the same way a success is.
  try {
    std::unique_ptr<bench::Host> host = bench::Host::load(module_file);
    host->setup();
    const bench::GaugeRecords records = bench::read_gauge_records(*host, host->linkage());
    if (!records.name) throw std::runtime_error("its gauge header has no readable name");
    info.name = *records.name;
    if (records.elements.empty()) throw std::runtime_error("the gauge has no elements to draw");
    // The first element's bitmap is taken as the gauge's background, and its pixel size is the
    // size the gauge is drawn at.
    const bench::Bitmap* background = host->image().bitmap(records.elements.front().header.bitmap_id);
    if (background == nullptr || !background->has_pixels()) {
      throw std::runtime_error("its background bitmap is missing or not an uncompressed 8-bit bitmap");
    }
    info.width = background->width;
    info.height = background->height;
  } catch (const std::exception& error) {
    info.error = error.what();
  }
  return infos_.emplace(module_file, std::move(info)).first->second;
}

std::string GaugeLookup::searched() const {
  std::string out;
  // Folders are joined with ", ", in search order.
  for (const std::filesystem::path& folder : folders_) out += (out.empty() ? "" : ", ") + folder.string();
  return out;
}

}  // namespace panelcfg
