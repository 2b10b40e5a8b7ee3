// gaugebench serve PANEL [--bind ADDR] [--port N] [--flightgear HOST:PORT]
#include <iostream>
#include <memory>

#include "arguments.h"
#include "commands.h"
#include "live_panel.h"
#include "server.h"

namespace gaugebench {

void add_serve(CLI::App& app, Command& chosen) {
  struct Options {
    std::string panel;
    std::string bind = "127.0.0.1";
    int port = 8080;
    std::string flightgear;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "serve",
      "Serves the live panel: loads the modules into the bench and keeps them running behind a local web server, "
      "whose page shows them as one aircraft panel to drag, click and watch, with the modules' own code deciding "
      "every value. PANEL is a panel file (JSON, see docs/live-panel.md) or a folder of modules, laid out side by "
      "side with every variable they read offered by hand. Prints \"serving http://ADDR:PORT/\" first; SIGINT or "
      "SIGTERM stops it.\n"
      "Example: gaugebench serve dist/panel.json");
  command->add_option("panel", options->panel, "The panel file or a folder of modules")->required();
  command
      ->add_option("--bind", options->bind,
                   "The address to listen on; loopback by default (any other address is warned about)")
      ->capture_default_str();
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
        panel = serve::LivePanel::open(options->panel);
      } catch (const serve::PanelError& e) {
        throw UsageError(e.what());
      }
      serve::ServerOptions server{options->bind, static_cast<std::uint16_t>(options->port), std::nullopt, {}};
      if (!options->flightgear.empty()) {
        try {
          server.flightgear = serve::parse_flightgear_address(options->flightgear);
        } catch (const std::invalid_argument& e) {
          throw UsageError("--flightgear " + options->flightgear + ": " + e.what());
        }
        if (!panel->panel().flightgear) {
          throw UsageError("--flightgear: " + options->panel +
                           " has no \"flightgear\" section saying which properties drive its variables");
        }
      }
      serve::serve_panel(*panel, server, std::cout, std::cerr);
      return 0;
    };
  });
}

}  // namespace gaugebench
