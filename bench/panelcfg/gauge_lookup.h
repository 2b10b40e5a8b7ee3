// Where a panel.cfg's module is found and what gauge it holds: the module's file (name without its
// extension, .gau or .dll, any case) in the panel folder first, then in each gauges folder given;
// its gauge's name and background size, read by loading it into the bench.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace panelcfg {

// Folders hold at most this many entries for a look-up; further entries are not looked at.
inline constexpr std::size_t kMaxFolderEntries = 20000;

struct GaugeInfo {
  std::filesystem::path path;
  std::optional<std::string> error;  // why the module cannot run; the rest is then empty
  std::string name;                  // the gauge header's name, bytes as the module holds them
  int width = 0;                     // its background, in pixels
  int height = 0;
};

class GaugeLookup {
 public:
  GaugeLookup(std::filesystem::path panel_folder, std::vector<std::filesystem::path> gauge_folders);

  // The module file `module` names; nothing when no folder holds one.
  std::optional<std::filesystem::path> find(const std::string& module) const;
  // The module loaded once and set up; remembered by path.
  const GaugeInfo& info(const std::filesystem::path& module_file);
  // The folders searched, in order, as the messages name them.
  std::string searched() const;

 private:
  std::vector<std::filesystem::path> folders_;
  std::map<std::filesystem::path, GaugeInfo> infos_;
};

}  // namespace panelcfg
