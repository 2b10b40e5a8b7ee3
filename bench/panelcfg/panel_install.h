// Putting modules into an aircraft's panel folder and taking them out again: the module files
// copied in, a gauge line for each added to a window at its next free numbers, placed where it
// overlaps no other gauge; taken out, exactly those lines and files go. A plan is made first and
// shown or carried out; carrying it out writes nothing but files in the panel folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace panelcfg {

struct PanelPlan {
  std::filesystem::path cfg;  // the panel folder's panel.cfg
  std::string before;         // its bytes as read
  std::string after;          // its bytes once the plan is carried out
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> copies;  // module -> panel folder
  std::vector<std::filesystem::path> removals;                                  // modules in the panel folder
  std::vector<std::string> notes;     // one line each: what the plan does
  std::vector<std::string> warnings;  // one line each: what the plan does that the user should look at

  bool changes() const { return before != after || !copies.empty() || !removals.empty(); }
};

// Throws CfgError for a panel folder without a readable panel.cfg, a window it lacks, a module
// that cannot run, a different file of a module's name in the panel folder.
PanelPlan plan_install(const std::filesystem::path& panel_folder, const std::vector<std::filesystem::path>& modules,
                       int window, std::optional<std::pair<int, int>> at);
PanelPlan plan_uninstall(const std::filesystem::path& panel_folder, const std::vector<std::filesystem::path>& modules);

// Carries the plan out: the modules copied in (each atomically), the panel.cfg backed up and
// replaced atomically (refused when it changed since the plan read it), the removals made. Returns
// the backup of panel.cfg, empty when it did not change.
std::filesystem::path carry_out(const PanelPlan& plan);

// The plan as a unified diff of panel.cfg, after a line for each module copied or removed.
std::string plan_diff(const PanelPlan& plan);

}  // namespace panelcfg
