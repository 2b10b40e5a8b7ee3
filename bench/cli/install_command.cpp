// gaugebench install MODULE... --into PANEL_FOLDER [--window N] [--at X,Y] [--dry-run]
// gaugebench uninstall MODULE... --from PANEL_FOLDER [--dry-run]
#include <iostream>
#include <memory>

#include "arguments.h"
#include "commands.h"
#include "panelcfg/panel_cfg.h"
#include "panelcfg/panel_install.h"

namespace gaugebench {
namespace {

// Warnings go to stderr in both modes. A dry run only prints the plan's diff, so nothing is
// written and no notes are shown. Otherwise the notes are printed and the plan is carried out only
// if it changes something. Every path through this function returns 0; failures arrive as
// exceptions.
int run_plan(const panelcfg::PanelPlan& plan, bool dry_run) {
  for (const std::string& warning : plan.warnings) std::cerr << "gaugebench: warning: " << one_line(warning) << '\n';
  if (dry_run) {
    std::cout << panelcfg::plan_diff(plan);
    return 0;
  }
  for (const std::string& note : plan.notes) std::cout << note << '\n';
  // A plan without changes writes nothing, which is how installing the same modules again reports
  // "nothing to change".
  if (!plan.changes()) {
    std::cout << plan.cfg.string() << ": nothing to change\n";
    return 0;
  }
  const std::filesystem::path backup = panelcfg::carry_out(plan);
  // carry_out returns an empty path when it kept no backup; in that case no line is printed.
  if (!backup.empty()) std::cout << "the old " << plan.cfg.filename().string() << " is kept as " << backup.string() << '\n';
  return 0;
}

}  // namespace

// install and uninstall use the same Options struct but separate instances. uninstall never reads
// window or at.
void add_install(CLI::App& app, Command& chosen) {
  struct Options {
    std::vector<std::string> modules;
    std::string folder;
    int window = 0;
    std::string at;
    bool dry_run = false;
  };
  auto install = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "install",
      "Installs gauge modules into an aircraft's panel: copies each into the panel folder and adds a gauge line for "
      "it to a window of panel.cfg at the window's next free number, where it overlaps no other gauge (or where --at "
      "says). panel.cfg is backed up first and replaced atomically; installing the same modules again changes "
      "nothing; nothing outside the panel folder is written.\n"
      "Example: gaugebench install dist/exhaust_temp.gau --into AIRCRAFT/panel");
  command->add_option("modules", install->modules, "The module files")->required();
  command->add_option("--into", install->folder, "The aircraft's panel folder, holding panel.cfg")->required();
  // The range check rejects a window number outside 0 to kMaxWindows - 1 while parsing, which main
  // turns into exit code 2.
  command->add_option("--window", install->window, "The window's number, as in [Window00]")
      ->check(CLI::Range(0, panelcfg::kMaxWindows - 1))
      ->capture_default_str();
  command->add_option("--at", install->at, "X,Y in the window's units: where the gauge's top-left corner goes");
  command->add_flag("--dry-run", install->dry_run, "Print the change as a unified diff and write nothing");
  command->callback([&chosen, install] {
    chosen = [install] {
      std::optional<std::pair<int, int>> at;
      // --at is parsed only when given. Without it, at stays empty and plan_install picks the
      // place itself. A malformed X,Y throws UsageError.
      if (!install->at.empty()) at = parse_point(install->at);
      std::vector<std::filesystem::path> modules(install->modules.begin(), install->modules.end());
      try {
        // CfgError is rethrown as UsageError, so main prints its message without the "error:"
        // prefix. Both routes still give exit code 2.
        return run_plan(panelcfg::plan_install(install->folder, modules, install->window, at), install->dry_run);
      } catch (const panelcfg::CfgError& e) {
        throw UsageError(e.what());
      }
    };
  });

  // The uninstall command has its own Options instance, so parsing one subcommand cannot touch the
  // other's fields.
  auto uninstall = std::make_shared<Options>();
  CLI::App* remove = app.add_subcommand(
      "uninstall",
      "Takes out of an aircraft's panel what install put in: every gauge line naming the modules (the gauges after "
      "them renumbered so that no gap stops the simulator), and each module's copy in the panel folder when it is "
      "the same file. panel.cfg is backed up first and replaced atomically.\n"
      "Example: gaugebench uninstall dist/exhaust_temp.gau --from AIRCRAFT/panel");
  remove->add_option("modules", uninstall->modules, "The module files, or their names")->required();
  remove->add_option("--from", uninstall->folder, "The aircraft's panel folder, holding panel.cfg")->required();
  remove->add_flag("--dry-run", uninstall->dry_run, "Print the change as a unified diff and write nothing");
  remove->callback([&chosen, uninstall] {
    chosen = [uninstall] {
      std::vector<std::filesystem::path> modules(uninstall->modules.begin(), uninstall->modules.end());
      try {
        // Uninstall plans go through the same run_plan, so --dry-run, the warnings and the backup
        // line behave as they do for install.
        return run_plan(panelcfg::plan_uninstall(uninstall->folder, modules), uninstall->dry_run);
      } catch (const panelcfg::CfgError& e) {
        throw UsageError(e.what());
      }
    };
  });
}

}  // namespace gaugebench
