// gaugebench render MODULE [--var TOKEN=VALUE]... [--click X,Y]... [--value ELEMENT=VALUE]... [--hide N]...
//                   [--scale N] -o FILE.png
#include <iostream>
#include <memory>

#include "arguments.h"
#include "commands.h"
#include "gauge_records.h"
#include "png_codec.h"

namespace gaugebench {

// Options sit in a shared_ptr because CLI11 fills the fields after this function returns, and the
// deferred command needs them when main runs it.
void add_render(CLI::App& app, Command& chosen) {
  struct Options {
    std::string module;
    std::vector<std::string> variables;
    std::vector<std::string> clicks;
    std::vector<std::string> values;
    std::vector<std::size_t> hidden;
    int scale = 1;
    std::string output;
    MachineChoice machine;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "render",
      "Draws the gauge as the host would: sets the variables, runs set-up and the clicks, asks every element's value "
      "callback and draws the chain in order (needles turned between their dial points, sliders moved by value times "
      "scale, frame images showing their frame, pure black transparent). Writes an RGBA PNG.\n"
      "Example: gaugebench render dist/tovel_orvik_fuel.dll --var 304=20 --var 303=5 --scale 2 -o fuel.png");
  command->add_option("module", options->module, "The module file (.dll or .gau)")->required();
  command->add_option("--var", options->variables,
                      "TOKEN=VALUE: a host variable, placed before set-up; VALUE a 64-bit float (20.5, nan, inf) or "
                      "i32:N for a variable read as a 32-bit integer");
  command->add_option("--click", options->clicks, "X,Y: a click in background pixels after set-up, in order");
  command->add_option("--value", options->values,
                      "ELEMENT=VALUE (ELEMENT.x= or ELEMENT.y= for a slider): draw the element with this value "
                      "instead of asking its callback; ELEMENT is its index in drawing order, as inspect shows it");
  command->add_option("--hide", options->hidden, "ELEMENT: leave this element out of the picture");
  command->add_option("--scale", options->scale, "Enlarge the picture N times")
      ->check(CLI::Range(1, 16))
      ->capture_default_str();
  command->add_option("-o,--output", options->output, "The PNG file to write")->required();
  add_machine_options(command, options->machine);
  command->callback([&chosen, options] {
    chosen = [options] {
      bench::GaugeState state;
      // Every argument is parsed before the module is loaded, so a malformed --var, --click or
      // --value throws UsageError before any module code runs.
      state.variables = parse_variables(options->variables);
      // Clicks keep their command-line order, which is the order they are made after set-up.
      for (const std::string& click : options->clicks) state.clicks.push_back(parse_point(click));
      bench::RenderOptions render;
      for (const std::string& value : options->values) render.values.push_back(parse_value_override(value));
      // The --hide indexes are not checked against the element count here.
      render.hidden.insert(options->hidden.begin(), options->hidden.end());
      render.scale = options->scale;
      const std::unique_ptr<bench::Host> host =
          bench::Host::load(options->module, std::nullopt, options->machine.machine());
      // set_up places the variables, runs set-up and then the clicks. It returns the events those
      // clicks sent, which are listed after the elements.
      const std::vector<bench::Event> events = bench::set_up(*host, state);
      // The picture is rendered after set_up, so it shows the state the clicks left behind.
      const bench::Rendering rendering = bench::render(*host, render);
      // The PNG is written before anything is listed. A write that throws ends the command with
      // exit code 2 and no element lines.
      bench::write_png(options->output, rendering.picture);
      for (const bench::DrawnElement& e : rendering.elements) {
        // The problem text and the not-drawn note are each added only when they apply, so an
        // element drawn without trouble gets one plain line.
        std::cout << "element " << e.index << " (" << bench::element_kind_name(e.kind) << "): " << bench::describe(e)
                  << (e.problem.empty() ? "" : "; cannot be drawn as it is: " + e.problem)
                  << (e.drawn ? "" : "; not drawn: " + e.note) << '\n';
      }
      for (const bench::Event& event : events) {
        std::cout << "event " << bench::hex(event.id) << " (" << event.id << ") parameter " << event.parameter
                  << " sent by the clicks\n";
      }
      std::cout << "wrote " << options->output << " (" << rendering.picture.width << " x " << rendering.picture.height
                << ")\n";
      return 0;
    };
  });
}

}  // namespace gaugebench
