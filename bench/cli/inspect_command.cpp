// gaugebench inspect MODULE [--json]
#include <iostream>
#include <memory>

#include "commands.h"
#include "inspect.h"

namespace gaugebench {

void add_inspect(CLI::App& app, Command& chosen) {
  struct Options {
    std::string module;
    bool json = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "inspect",
      "Shows everything about a module: the PE summary, Linkage, the gauge header, every element with every field "
      "decoded, the set-up's service calls and prepared variables, the mouse areas in background pixels, the bitmaps "
      "and the version strings.\nExample: gaugebench inspect dist/tovel_orvik_fuel.dll");
  command->add_option("module", options->module, "The module file (.dll or .gau)")->required();
  command->add_flag("--json", options->json, "Print one JSON document instead of text");
  command->callback([&chosen, options] {
    chosen = [options] {
      const nlohmann::ordered_json doc = bench::inspect_module(options->module);
      if (options->json) {
        std::cout << doc.dump(2) << '\n';
      } else {
        bench::print_inspection(std::cout, doc);
      }
      return 0;
    };
  });
}

}  // namespace gaugebench
