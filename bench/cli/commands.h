// The subcommands of gaugebench. Each adds itself to the application; when the command line names
// it, it leaves in `chosen` what to run, which returns the exit code.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace gaugebench {

using Command = std::function<int()>;

void add_inspect(CLI::App& app, Command& chosen);
void add_validate(CLI::App& app, Command& chosen);
void add_render(CLI::App& app, Command& chosen);
void add_click(CLI::App& app, Command& chosen);
void add_preview(CLI::App& app, Command& chosen);
void add_serve(CLI::App& app, Command& chosen);

}  // namespace gaugebench
