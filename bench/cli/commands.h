// The subcommands of gaugebench. Each adds itself to the application; when the command line names
// it, it leaves in `chosen` what to run, which returns the exit code.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "arguments.h"

namespace gaugebench {

using Command = std::function<int()>;

// --cpu and --windows, the processor and Windows a command runs modules as.
inline void add_machine_options(CLI::App* command, MachineChoice& choice) {
  command->add_option("--cpu", choice.cpu, "The processor the module runs on: " + machine_choices().first)
      ->capture_default_str();
  command->add_option("--windows", choice.windows, "The Windows the module runs under: " + machine_choices().second)
      ->capture_default_str();
}

void add_inspect(CLI::App& app, Command& chosen);
void add_validate(CLI::App& app, Command& chosen);
void add_render(CLI::App& app, Command& chosen);
void add_click(CLI::App& app, Command& chosen);
void add_preview(CLI::App& app, Command& chosen);
void add_serve(CLI::App& app, Command& chosen);
void add_panel(CLI::App& app, Command& chosen);
void add_install(CLI::App& app, Command& chosen);  // and uninstall

}  // namespace gaugebench
