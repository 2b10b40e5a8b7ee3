// gaugebench panel check PANEL.CFG [--gauges DIR]... [--json]
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "arguments.h"
#include "commands.h"
#include "panelcfg/panel_check.h"
#include "validate/report.h"

namespace gaugebench {

// panel only groups subcommands. require_subcommand(1) makes a bare "gaugebench panel" a parse
// error, and check is the one subcommand added here.
void add_panel(CLI::App& app, Command& chosen) {
  struct Options {
    std::string cfg;
    std::vector<std::string> gauges;
    bool json = false;
    MachineChoice machine;
  };
  auto options = std::make_shared<Options>();
  CLI::App* panel = app.add_subcommand("panel", "Works on an aircraft's own panel file, panel.cfg (see docs/panels.md).");
  panel->require_subcommand(1);
  CLI::App* check = panel->add_subcommand(
      "check",
      "Checks an aircraft's panel.cfg: malformed lines (by line number), windows without a usable bitmap or size, "
      "bitmaps that are no readable BMP, gaps and repeats in a window's gauge numbers, modules or gauge names not "
      "found, gauges outside their window or overlapping another, and modules that validate fails. One finding a "
      "line, with the ids validate --list-checks lists in its panel phase. Exit codes as validate's: 0 clean, 1 "
      "findings that fail or warn, 2 a file that cannot be read as a panel.cfg.\n"
      "Example: gaugebench panel check AIRCRAFT/panel/panel.cfg --gauges dist");
  check->add_option("panel.cfg", options->cfg, "The aircraft's panel.cfg")->required();
  check->add_option("--gauges", options->gauges,
                    "A folder of modules, searched after the panel folder; may be given several times");
  check->add_flag("--json", options->json, "Print one JSON document instead of text");
  add_machine_options(check, options->machine);
  check->callback([&chosen, options] {
    chosen = [options] {
      // The --gauges folders keep their command-line order, which is the order they are searched
      // after the panel folder.
      std::vector<std::filesystem::path> folders(options->gauges.begin(), options->gauges.end());
      // check_panel returns a report even for a panel.cfg that cannot be read. That case is marked
      // by usable being false and is printed like any other report.
      const bench::ValidationReport report =
          panelcfg::check_panel(options->cfg, folders, options->machine.machine());
      if (options->json) {
        // The single report is passed as a one-element list, the form both printers take.
        std::cout << bench::validation_json({report}).dump(2) << '\n';
      } else {
        bench::print_validation(std::cout, {report});
      }
      // An unusable file also gets its one-line error on stderr, after the report has been printed
      // to stdout.
      if (!report.usable) std::cerr << "gaugebench: error: " << one_line(report.error) << '\n';
      // The exit code comes from the report: 0 when clean, 1 for findings that fail or warn, 2 for
      // an unreadable panel.cfg.
      return report.exit_code();
    };
  });
}

}  // namespace gaugebench
