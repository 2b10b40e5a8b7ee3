// The panel check: the file's lines, each window's bitmap and size, each window's gauge numbers,
// each gauge's module, name and box, and each module through validate.
#include "panel_check.h"

#include <algorithm>
#include <map>
#include <set>

#include "bmp_file.h"
#include "bytes.h"
#include "catalogue.h"
#include "gauge_lookup.h"
#include "layout.h"
#include "panel_cfg.h"

namespace panelcfg {
namespace {

std::string line_text(std::size_t line) { return "line " + std::to_string(line); }

std::string gauge_where(const Window& w, const GaugeLine& g) {
  return line_text(g.line) + " [Window" + two_digits(w.number) + "] " + g.key;
}

std::string box_text(const Box& b) {
  return "(" + std::to_string(b.x) + ", " + std::to_string(b.y) + ") " + std::to_string(b.w) + " x " +
         std::to_string(b.h);
}

}  // namespace

bench::ValidationReport check_panel(const std::filesystem::path& cfg_path,
                                    const std::vector<std::filesystem::path>& gauge_folders,
                                    const bench::Machine& machine) {
  bench::ValidationReport report;
  report.file = cfg_path.filename().string();
  PanelCfg cfg;
  // A file that cannot be read at all gives an unusable report with its error and no findings.
  try {
    cfg = read_cfg(cfg_path);
  } catch (const CfgError& e) {
    report.usable = false;
    report.error = e.what();
    return report;
  }
  auto add = [&report](std::string_view id, std::string where, std::string message) {
    // Messages carry text from the file, so they are converted from Windows-1252 to UTF-8 for the
    // report.
    report.findings.push_back(bench::make_finding(id, std::move(where), cp1252_to_utf8(message)));
  };
  // The reader's line problems come first, in file order.
  for (const LineProblem& p : cfg.problems) add(p.id, line_text(p.line), p.message);
  if (cfg.windows.empty()) add("panel.no-window", "file", "no [Window00] section: the panel shows nothing");

  const std::filesystem::path folder = cfg_path.parent_path().empty() ? "." : cfg_path.parent_path();
  // One lookup serves every window, so a module named by many gauges is loaded once.
  GaugeLookup lookup(folder, gauge_folders);
  std::map<std::filesystem::path, std::size_t> validated_at;  // module -> the first line naming it
  for (const Window& w : cfg.windows) {
    const std::string section = "[Window" + two_digits(w.number) + "]";
    // A window named only by a title is reported, and nothing else is checked for it.
    if (w.line == 0) {
      add("panel.window-section-missing", "[Window Titles] Window" + two_digits(w.number),
          "the title names window " + two_digits(w.number) + " but no " + section + " section follows; add one");
      continue;
    }
    int bitmap_w = 0, bitmap_h = 0;
    // Only a plain name is opened. When the bitmap is missing or unreadable its size stays 0 x 0,
    // and window_size falls back on size_mm alone.
    if (w.file && plain_file_name(*w.file)) {
      if (const auto path = file_in(folder, *w.file)) {
        try {
          const bench::Picture picture = read_bmp(*path);
          bitmap_w = picture.width;
          bitmap_h = picture.height;
        } catch (const std::exception& e) {
          add("panel.bitmap-unreadable", line_text(w.file_line) + " " + section + " file", e.what());
        }
      } else {
        add("panel.bitmap-missing", line_text(w.file_line) + " " + section + " file",
            "no file " + *w.file + " in " + folder.string());
      }
    }
    const auto size = window_size(w, bitmap_w, bitmap_h);
    if (!size) {
      add("panel.window-size-missing", line_text(w.line) + " " + section,
          "neither a readable bitmap nor size_mm=W,H says how large the window is: give both numbers and "
          "background_color=R,G,B, or a bitmap");
    }
    // The simulator reads gauge00, gauge01, ... and stops at the first number missing.
    std::map<int, std::vector<const GaugeLine*>> by_number;
    // Grouped in ascending number order, and within a number in file order.
    for (const GaugeLine& g : w.gauges) by_number[g.number].push_back(&g);
    for (const auto& [number, lines] : by_number) {
      // Each line after the first with the same number gets its own finding.
      for (std::size_t i = 1; i < lines.size(); ++i) {
        add("panel.gauge-number-repeated", gauge_where(w, *lines[i]),
            "gauge" + two_digits(number) + " is given already on " + line_text(lines[0]->line) +
                "; the simulator reads only one of them: renumber it");
      }
    }
    int expected = 0;
    // Numbers 0, 1 and 3 give one finding on gauge03 naming gauge02. Only the first gap is
    // reported, because of the break.
    for (const auto& [number, lines] : by_number) {
      if (number != expected) {
        add("panel.gauge-number-gap", gauge_where(w, *lines[0]),
            "no gauge" + two_digits(expected) + " before it: the simulator stops reading at the gap and never shows this "
            "gauge or any after it; renumber from gauge" + two_digits(expected));
        break;
      }
      ++expected;
    }
    std::vector<std::pair<const GaugeLine*, Box>> boxes;
    for (const GaugeLine& g : w.gauges) {
      const std::string where = gauge_where(w, g);
      const auto module = lookup.find(g.module);
      // Without a module file, or with one that cannot run, the gauge's name, validation and box
      // go unchecked, and it does not join the overlap list.
      if (!module) {
        add("panel.module-not-found", where,
            "no module " + g.module + ".gau or " + g.module + ".dll in " + lookup.searched() +
                "; copy it into the panel folder or name its folder with --gauges");
        continue;
      }
      const GaugeInfo& info = lookup.info(*module);
      if (info.error) {
        add("panel.module-unusable", where, module->filename().string() + " cannot run: " + *info.error);
        continue;
      }
      // Compared byte for byte, so a difference in case alone is reported.
      if (info.name != g.name) {
        add("panel.gauge-name-not-found", where,
            module->filename().string() + " holds the gauge \"" + info.name + "\", not \"" + g.name +
                "\" (names must match exactly, case included)");
      }
      // A module is validated once, and its finding is attached to the first gauge that names it.
      if (!validated_at.contains(*module)) {
        validated_at[*module] = g.line;
        const bench::ValidationReport module_report = bench::validate_module(*module, machine);
        const std::size_t fails = module_report.count(bench::Severity::kFail);
        if (!module_report.usable || fails != 0) {
          // Reads the id of the first failing finding, to name it in the message.
          std::string first;
          for (const bench::Finding& f : module_report.findings) {
            if (f.severity == bench::Severity::kFail) {
              first = f.id;
              break;
            }
          }
          add("panel.module-fails-validate", where,
              module->filename().string() + ": " +
                  (module_report.usable ? std::to_string(fails) + " failing findings, the first " + first
                                        : module_report.error) +
                  "; run gaugebench validate on it");
        }
      }
      // The box uses the background size that info read from the loaded module.
      const Box box = gauge_box(g, info.width, info.height);
      // The window's bounds are checked only when its size is known.
      if (size && !box.inside(size->first, size->second)) {
        add("panel.gauge-outside-window", where,
            "its box " + box_text(box) + " reaches beyond the window's " + std::to_string(size->first) + " x " +
                std::to_string(size->second));
      }
      // Each new box is compared with every earlier box in this window, so an overlapping pair is
      // reported once, on the later gauge.
      for (const auto& [other, other_box] : boxes) {
        if (box.overlaps(other_box)) {
          add("panel.gauges-overlap", where,
              "its box " + box_text(box) + " overlaps " + other->key + "'s " + box_text(other_box) + " (" +
                  line_text(other->line) + ")");
        }
      }
      boxes.emplace_back(&g, box);
    }
  }
  return report;
}

}  // namespace panelcfg
