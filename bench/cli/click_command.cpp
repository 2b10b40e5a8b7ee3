// gaugebench click MODULE X Y [--var TOKEN=VALUE]... [--flags N]
#include <algorithm>
#include <iostream>
#include <memory>

#include "arguments.h"
#include "commands.h"
#include "gauge_records.h"
#include "listing.h"

namespace gaugebench {

// The options live in a shared_ptr because CLI11 writes the parsed values into these fields after
// this function has returned. Both the parse callback and the stored command capture the pointer,
// so the fields outlive this frame.
void add_click(CLI::App& app, Command& chosen) {
  struct Options {
    std::string module;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::vector<std::string> variables;
    std::uint32_t flags = 0;
    MachineChoice machine;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "click",
      "Runs set-up, finds the mouse area under the point (in background pixels; the first area in list order that "
      "holds it), calls its handler with the point relative to the area, and prints the area, the variables the "
      "handler read and the events it sent.\nExample: gaugebench click dist/tovel_orvik_mag.dll 80 75 --var 136=0");
  command->add_option("module", options->module, "The module file (.dll or .gau)")->required();
  command->add_option("x", options->x, "X in background pixels")->required();
  command->add_option("y", options->y, "Y in background pixels")->required();
  command->add_option("--var", options->variables,
                      "TOKEN=VALUE: a host variable, placed before set-up; VALUE a 64-bit float or i32:N");
  command->add_option("--flags", options->flags, "The mouse flags handed to the handler")->capture_default_str();
  add_machine_options(command, options->machine);
  // The callback runs only when the command line names click. It does not do the work: it leaves
  // the work in chosen, and main calls chosen after parsing.
  command->callback([&chosen, options] {
    chosen = [options] {
      // The --var texts are parsed before the module is loaded, so a malformed one throws
      // UsageError before any module code runs.
      const std::vector<Variable> variables = parse_variables(options->variables);
      const std::unique_ptr<bench::Host> host =
          bench::Host::load(options->module, std::nullopt, options->machine.machine());
      // The variables are placed before set-up so that set-up already sees them.
      for (const auto& [token, raw] : variables) host->set_variable_bytes(token, raw);
      host->setup();
      const std::optional<bench::Hit> hit = host->hit(options->x, options->y);
      if (!hit) {
        std::cout << "no mouse area holds (" << options->x << ", " << options->y << ")\n";
        // A point outside every mouse area is not an error: the command still exits with 0.
        return 0;
      }
      const bench::ResolvedArea& area = hit->area;
      std::cout << "area: record " << area.record << ", box (" << area.x << ", " << area.y << ", " << area.width << ", "
                << area.height << ") in background pixels, handler "
                << bench::hex(host->preferred_address(area.handler)) << ", cursor " << area.cursor << ", help id "
                << bench::hex(area.help_id) << ", event mask " << bench::hex(area.event_mask) << '\n';
      std::cout << "point in the area: (" << hit->x << ", " << hit->y << "), flags " << bench::hex(options->flags)
                << '\n';
      // The log is cleared here so that the service calls and events listed below are the
      // handler's alone, not set-up's.
      host->clear_log();
      const std::uint32_t result = host->mouse(area.record, hit->x, hit->y, options->flags);
      std::cout << "handler returned " << result << '\n';
      std::cout << "variables read:";
      std::size_t listed = 0, left_out = 0;
      for (const bench::ServiceCall& call : host->service_calls()) {
        // Only service calls at the read-variable position count as reads; every other call is
        // skipped.
        if (call.position != gauge::kServiceReadVariable) continue;
        // Reads past the first kListedEntries are only counted. With kListedEntries + 3 reads,
        // kListedEntries lines are printed and then "... and 3 more".
        if (listed == bench::kListedEntries) {
          ++left_out;
          continue;
        }
        // The call's first argument is an address in the module's memory, and the token is the
        // 32-bit value stored there.
        const auto token = host->read<std::uint32_t>(call.arguments[0]);
        const auto value = host->variable(token);
        std::cout << "\n  " << token << " (" << bench::hex(token)
                  << "): " << (value ? describe_value(*value) : "not set; the record keeps what it held");
        ++listed;
      }
      if (left_out != 0) std::cout << "\n  ... and " << left_out << " more";
      // When nothing was listed, " none" goes on the same line as the heading.
      std::cout << (listed != 0 ? "\n" : " none\n") << "events sent:";
      const std::vector<bench::Event>& events = host->events();
      // Events are capped at the same kListedEntries, and the rest are reported as a count.
      for (std::size_t i = 0; i < std::min(events.size(), bench::kListedEntries); ++i) {
        std::cout << "\n  " << bench::hex(events[i].id) << " (" << events[i].id << ") parameter " << events[i].parameter;
      }
      if (events.size() > bench::kListedEntries) {
        std::cout << "\n  ... and " << events.size() - bench::kListedEntries << " more";
      }
      std::cout << (events.empty() ? " none\n" : "\n");
      return 0;
    };
  });
}

}  // namespace gaugebench
