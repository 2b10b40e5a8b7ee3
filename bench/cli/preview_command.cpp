// gaugebench preview DIST_DIR -o OUT_DIR [--scale N]
#include <iostream>
#include <memory>

#include "arguments.h"
#include "commands.h"
#include "preview.h"

namespace gaugebench {

void add_preview(CLI::App& app, Command& chosen) {
  struct Options {
    std::string dist;
    std::string output;
    int scale = 2;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "preview",
      "Renders every module in a folder (*.dll, *.gau) in the states its records name (needles at each dial point "
      "and between, every frame, sliders at rest, midway and full) and writes the pictures and an index.html that "
      "shows them side by side. Exit code 1 when a module could not be previewed.\n"
      "Example: gaugebench preview dist -o dist/preview");
  command->add_option("dist", options->dist, "The folder that holds the modules")->required();
  command->add_option("-o,--output", options->output, "The folder to write the pictures and index.html to")->required();
  // The range check keeps --scale between 1 and 8 while parsing; anything else is a parse error
  // with exit code 2.
  command->add_option("--scale", options->scale, "Enlarge every picture N times")
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  command->callback([&chosen, options] {
    chosen = [options] {
      std::error_code error;
      // The error_code overload makes a missing or unreachable path give a status instead of
      // throwing, and exists() is false for that status.
      const std::filesystem::file_status status = std::filesystem::status(options->dist, error);
      // A missing folder throws runtime_error, which main prints with "error:". A file in place of
      // a folder throws UsageError, printed without it. Both exit with 2.
      if (!std::filesystem::exists(status)) throw std::runtime_error(options->dist + ": no such folder");
      if (!std::filesystem::is_directory(status)) {
        throw UsageError(options->dist +
                         ": is a file, not a folder; preview renders every module in a folder (use render for one "
                         "module)");
      }
      const bench::PreviewSummary summary = bench::write_preview(options->dist, options->output, options->scale);
      // A module that fails does not stop the preview. Each failure becomes one stderr line, and
      // the rest are still written.
      for (const std::string& error : summary.errors) std::cerr << "gaugebench: preview: " << one_line(error) << '\n';
      // With 5 modules and 1 error this prints "previewed 4 of 5 module(s) (1 failed)", and the
      // command exits with 1.
      const int previewed = summary.modules - static_cast<int>(summary.errors.size());
      std::cout << "previewed " << previewed << " of " << summary.modules << " module(s)";
      if (!summary.errors.empty()) std::cout << " (" << summary.errors.size() << " failed)";
      // The output folder comes from the user, so it goes through one_line before it is printed.
      std::cout << ", " << summary.pictures << " picture(s), in " << one_line(options->output) << "/index.html\n";
      return summary.errors.empty() ? 0 : 1;
    };
  });
}

}  // namespace gaugebench
