// gaugebench validate MODULE... [--json]
// gaugebench validate --list-checks [--json]
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "arguments.h"
#include "commands.h"
#include "validate/report.h"

namespace gaugebench {

// Registers the subcommand and leaves the work to `chosen`: parsing only fills `options`, and the
// validation runs only when the caller invokes `chosen` later.
void add_validate(CLI::App& app, Command& chosen) {
  struct Options {
    std::vector<std::string> modules;
    bool json = false;
    bool list_checks = false;
    MachineChoice machine;
  };
  // Shared rather than local, because the option bindings and both lambdas below outlive this
  // function and must all see the same Options.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "validate",
      "Checks modules against the rules of the format and runs each through a whole life in the bench, reporting "
      "every finding with a stable id, a severity (fail, warn, note) and the record and field or the call and guest "
      "address. Exit code 0 when every module is clean, 1 when any finding fails or warns, 2 when a file is not a "
      "module at all. --list-checks prints every finding id with its severity, phase and reason.\nExample: gaugebench "
      "validate dist/*.dll dist/*.gau");
  command->add_option("modules", options->modules, "The module files");
  command->add_flag("--json", options->json, "Print one JSON document instead of text");
  command->add_flag("--list-checks", options->list_checks,
                    "Print every check (finding id, severity, phase, reason) instead of validating");
  add_machine_options(command, options->machine);
  // Runs when validate is named on the command line; `chosen` is captured by reference, so the
  // caller's Command must outlive parsing.
  command->callback([&chosen, options] {
    chosen = [options] {
      // --list-checks takes precedence over any module names, which are then ignored, and it
      // always exits 0.
      if (options->list_checks) {
        if (options->json) {
          std::cout << bench::catalogue_json().dump(2) << '\n';
        } else {
          bench::print_catalogue(std::cout);
        }
        return 0;
      }
      if (options->modules.empty()) throw UsageError("validate: name at least one module file, or --list-checks");
      const bench::Machine machine = options->machine.machine();
      std::vector<bench::ValidationReport> reports;
      // Every module is validated before anything is printed, so one JSON document or one listing
      // covers them all, in the order given.
      for (const std::string& module : options->modules) reports.push_back(bench::validate_module(module, machine));
      if (options->json) {
        std::cout << bench::validation_json(reports).dump(2) << '\n';
      } else {
        bench::print_validation(std::cout, reports);
      }
      // Unusable files are also named on stderr after the report, each error folded onto one line.
      for (const bench::ValidationReport& report : reports) {
        if (!report.usable) std::cerr << "gaugebench: error: " << one_line(report.error) << '\n';
      }
      return bench::combined_exit_code(reports);
    };
  });
}

}  // namespace gaugebench
