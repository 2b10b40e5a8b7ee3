// gaugebench serve PANEL [--bind ADDR] [--port N] [--flightgear HOST:PORT]
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "cfg_panel.h"
#include "isolation.h"
#include "commands.h"
#include "live_panel.h"
#include "server.h"

namespace gaugebench {
namespace {

// The bench's own default panel, whose variables, events, engine and FlightGear mapping a panel.cfg
// takes when no panel file is named: the first --gauges folder's, the installed one, the build's.
std::optional<std::filesystem::path> default_panel(const std::vector<std::filesystem::path>& folders) {
  // The error_code overloads keep an unreadable folder or an absent /proc from throwing. The
  // search order is the --gauges folders first, then beside the installed binary, then the build
  // tree.
  std::error_code error;
  for (const std::filesystem::path& folder : folders) {
    // The first --gauges folder holding a regular panel.json wins, and later folders are not
    // looked at.
    if (std::filesystem::is_regular_file(folder / "panel.json", error)) return folder / "panel.json";
  }
  // On Linux, /proc/self/exe links to the running executable. If it cannot be read, there is no
  // default panel at all.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  // Installed: PREFIX/bin/gaugebench beside PREFIX/share/gaugebench; built: BUILD/bench/cli/gaugebench
  // beside BUILD/dist.
  for (const std::filesystem::path& candidate :
       {self.parent_path().parent_path() / "share" / "gaugebench" / "panel.json",
        self.parent_path().parent_path().parent_path() / "dist" / "panel.json"}) {
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  // With nothing found, the panel.cfg is served without variables, events, engine or FlightGear
  // mapping.
  return std::nullopt;
}

}  // namespace

void add_serve(CLI::App& app, Command& chosen) {
  struct Options {
    std::string panel;
    std::string bind = "127.0.0.1";
    int port = 8080;
    // The optional tells an absent --flightgear from one given with an empty value. A given value,
    // even empty, is handed to parse_flightgear_address.
    std::optional<std::string> flightgear;  // given, even empty
    std::vector<std::string> gauges;
    std::string mapping;
    bool no_mapping = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "serve",
      "Serves the live panel: loads the modules into the bench and keeps them running behind a local web server, "
      "whose page shows them as one aircraft panel to drag, click and watch, with the modules' own code deciding "
      "every value. PANEL is a panel file (JSON, see docs/live-panel.md) or a folder of modules, laid out side by "
      "side with every variable they read offered by hand. Prints \"serving http://ADDR:PORT/\" first; SIGINT or "
      "SIGTERM stops it.\n"
      "An aircraft's panel.cfg is served window by window with its bitmaps, each gauge line placed as it says, a "
      "placeholder with the reason where a module or gauge is not found; the page's edit mode lays it out and saves "
      "the gauge lines (docs/panels.md).\n"
      "Example: gaugebench serve dist/panel.json");
  command->add_option("panel", options->panel, "The panel file, a folder of modules, or an aircraft's panel.cfg")
      ->required();
  command->add_option("--gauges", options->gauges,
                      "For a panel.cfg: a folder of modules, searched after the panel folder; may be given several "
                      "times. The first holding a panel.json gives the variables, events, engine and FlightGear "
                      "mapping");
  // The flag --no-panel sets no_mapping, while the option --panel sets mapping.
  command->add_flag("--no-panel", options->no_mapping,
                   "For a panel.cfg: no variables, events or engine model at all (gauges read what they are given)");
  command->add_option("--panel", options->mapping,
                      "For a panel.cfg: the bench's panel file (JSON) whose variables, events, engine and FlightGear "
                      "mapping the panel takes. Without it: the panel.json of the first --gauges folder that has "
                      "one, else the one installed beside gaugebench (share/gaugebench/panel.json), else the build "
                      "tree's dist/panel.json");
  command
      ->add_option("--bind", options->bind,
                   "The address to listen on; loopback by default (any other address is warned about)")
      ->capture_default_str();
  // The range check keeps the port within 0 to 65535, which makes the uint16_t cast below
  // lossless.
  command->add_option("--port", options->port, "The port; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  command->add_option("--flightgear", options->flightgear,
                      "Fly the panel with FlightGear: HOST:PORT of its --httpd server. Its property listener then "
                      "drives the panel's variables and the modules' events set its properties, as the panel file's "
                      "\"flightgear\" section maps them; the engine model stays off. When FlightGear is absent or "
                      "goes away, the panel keeps its last values, marked stale, and reconnects");
  command->callback([&chosen, options] {
    chosen = [options] {
      std::unique_ptr<serve::LivePanel> panel;
      try {
        if (serve::is_panel_cfg(options->panel)) {
          const std::vector<std::filesystem::path> folders(options->gauges.begin(), options->gauges.end());
          std::optional<std::filesystem::path> mapping;
          // An explicit --panel is used even when --no-panel is also given, because the default
          // search below runs only when mapping is still empty.
          if (!options->mapping.empty()) mapping = options->mapping;
          // Without --panel, the default search runs unless --no-panel asked for no mapping at
          // all.
          if (!mapping && !options->no_mapping) mapping = default_panel(folders);
          // Reading the gauge lines loads each module once: rehearsed first, so that a module that
          // makes the emulator itself fail there gets a placeholder instead of ending the server.
          const auto made = [&] { return serve::panel_from_cfg(options->panel, folders, mapping); };
          // Exceptions in the rehearsal are swallowed, because the real call to made() below
          // throws them again and they are reported there.
          bench::rehearse([&made] {
            try {
              made();
            } catch (const std::exception&) {
              // reported below, when it is made for real
            }
          });
          panel = serve::LivePanel::open_panel(made());
        } else {
          // For a panel file or a folder of modules, --gauges and --panel are rejected as usage
          // errors.
          if (!options->gauges.empty() || !options->mapping.empty()) {
            throw UsageError("--gauges and --panel are for a panel.cfg; " + options->panel + " is none");
          }
          panel = serve::LivePanel::open(options->panel);
        }
      } catch (const serve::PanelError& e) {
        // PanelError becomes UsageError, so main prints it without "error:"; the exit code is
        // still 2.
        throw UsageError(e.what());
      }
      // A port of 0 is passed through unchanged, which per the help text picks a free port.
      serve::ServerOptions server{options->bind, static_cast<std::uint16_t>(options->port), std::nullopt, {}};
      // --flightgear is checked only after the panel is open, because it needs the panel's own
      // flightgear section.
      if (options->flightgear) {
        try {
          server.flightgear = serve::parse_flightgear_address(*options->flightgear);
        } catch (const std::invalid_argument& e) {
          throw UsageError("--flightgear " + *options->flightgear + ": " + e.what());
        }
        // An address alone is not enough: the panel must also map FlightGear properties to its
        // variables, or the command stops with a usage error.
        if (!panel->panel().flightgear) {
          throw UsageError("--flightgear: " + options->panel +
                           " has no \"flightgear\" section saying which properties drive its variables");
        }
      }
      // serve_panel runs until the server stops, per the help text on SIGINT or SIGTERM. Its
      // status lines go to stdout and its errors to stderr.
      serve::serve_panel(*panel, server, std::cout, std::cerr);
      return 0;
    };
  });
}

}  // namespace gaugebench
