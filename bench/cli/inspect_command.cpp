// gaugebench inspect MODULE [--json]
#include <filesystem>
#include <iostream>
#include <memory>

#include "arguments.h"
#include "commands.h"
#include "inspect.h"
#include "text_escape.h"

namespace gaugebench {

void add_inspect(CLI::App& app, Command& chosen) {
  struct Options {
    std::string module;
    bool json = false;
    MachineChoice machine;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "inspect",
      "Shows everything about a module: the PE summary, Linkage, the gauge header, every element with every field "
      "decoded, the set-up's service calls and prepared variables, the mouse areas in background pixels, the bitmaps "
      "and the version strings.\nExample: gaugebench inspect dist/tovel_orvik_fuel.dll");
  command->add_option("module", options->module, "The module file (.dll or .gau)")->required();
  command->add_flag("--json", options->json, "Print one JSON document instead of text");
  add_machine_options(command, options->machine);
  command->callback([&chosen, options] {
    chosen = [options] {
      // The machine is resolved before the try, so an unknown --cpu or --windows throws UsageError
      // to main even with --json. It then gives exit code 2 and a line on stderr, but no JSON
      // document.
      const bench::Machine machine = options->machine.machine();
      if (!options->json) {
        // In text mode, any failure of inspect_module goes up to main, which prints one line and
        // returns 2.
        bench::print_inspection(std::cout, bench::inspect_module(options->module, machine));
        return 0;
      }
      // JSON output is one document whatever happens: an unusable file is described in it, with the
      // exit code and the one-line error that the text mode gives.
      nlohmann::ordered_json doc;
      // Every std::exception from loading or inspecting is caught here, so stdout still gets a
      // single JSON document.
      try {
        doc = bench::inspection_json(bench::inspect_module(options->module, machine));
      } catch (const std::exception& error) {
        // one_line gives the same single-line message that text mode shows, so it can sit in the
        // JSON and on stderr alike.
        const std::string message = one_line(error.what());
        // Only the file name goes into the document, escaped, because the name may hold bytes that
        // are not printable UTF-8.
        doc = {{"file", {{"name", bench::escape_text(std::filesystem::path(options->module).filename().string())}}},
               {"usable", false},
               {"error", message},
               {"exit_code", 2}};
        std::cout << doc.dump(2) << '\n';
        // The message also goes to stderr, so a script that ignores stdout sees the error as it
        // would in text mode.
        std::cerr << "gaugebench: error: " << message << '\n';
        return 2;
      }
      std::cout << doc.dump(2) << '\n';
      return 0;
    };
  });
}

}  // namespace gaugebench
