// gaugebench: runs panel gauge modules of the 1998 panel format on Linux, in an emulated host, so
// that a panel designer can look into one, check it, draw it and click it without the simulator.
#include <CLI/CLI.hpp>

#include <iostream>

#include "arguments.h"
#include "commands.h"
#include "isolation.h"

int main(int argc, char** argv) {
  CLI::App app{
      "gaugebench: loads panel gauge modules (32-bit Windows DLLs of the 1998 panel format) into an emulated host "
      "and plays the simulator's part."};
  app.footer(
      "Exit codes: 0 success (validate, panel check: clean, notes allowed); 1 validate or panel check found "
      "problems that fail or warn, or preview could not preview a module; 2 a missing or unusable file, a malformed argument or any other usage "
      "error. Errors are one line on stderr.\n"
      "A readable 32-bit i386 DLL that is not a gauge module gives 1 from validate, which lists why it is none, and 2 "
      "from inspect, render and click, which cannot run it; preview counts it among the modules it could not "
      "preview. Text and JSON show a module's bytes that are not printable UTF-8 as \\xHH.\n"
      "Run 'gaugebench COMMAND --help' for a command's options.");
  app.set_version_flag("--version", "gaugebench " GAUGEBENCH_VERSION);
  app.require_subcommand(1);
  gaugebench::Command chosen;
  gaugebench::add_inspect(app, chosen);
  gaugebench::add_validate(app, chosen);
  gaugebench::add_render(app, chosen);
  gaugebench::add_click(app, chosen);
  gaugebench::add_preview(app, chosen);
  gaugebench::add_serve(app, chosen);
  gaugebench::add_panel(app, chosen);
  gaugebench::add_install(app, chosen);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::cerr << "gaugebench: " << gaugebench::one_line(e.what()) << " (see gaugebench --help)\n";
    return 2;
  }
  const auto run = [&chosen]() -> int {
    try {
      return chosen();
    } catch (const gaugebench::UsageError& e) {
      std::cerr << "gaugebench: " << gaugebench::one_line(e.what()) << '\n';
    } catch (const std::exception& e) {
      std::cerr << "gaugebench: error: " << gaugebench::one_line(e.what()) << '\n';
    }
    return 2;
  };
  // The modules' code runs in a process of its own, so that nothing a module makes the emulator do
  // can end the command without its report. The live panel keeps running and isolates each gauge
  // itself.
  if (app.got_subcommand("serve")) return run();
  try {
    return bench::run_isolated(run);
  } catch (const std::exception& e) {
    std::cerr << "gaugebench: error: " << gaugebench::one_line(e.what()) << '\n';
    return 2;
  }
}
