// Planning and carrying out `gaugebench install` and `uninstall` on a panel folder.
#include "panel_install.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "bmp_file.h"
#include "cfg_edit.h"
#include "gauge_lookup.h"
#include "layout.h"
#include "panel_cfg.h"

namespace panelcfg {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so that module files can be compared byte for byte and
// copied unchanged. A file that cannot be opened leaves `in` failed, and the function then throws
// CfgError.
std::string whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw CfgError(path.string() + ": cannot read");
  return text.str();
}

// Resolves the panel.cfg inside `folder` through file_in. It throws with a hint when the path is
// not a directory or holds no panel.cfg.
fs::path cfg_of(const fs::path& folder) {
  if (!fs::is_directory(folder)) throw CfgError(folder.string() + ": not a folder; name the aircraft's panel folder");
  const auto cfg = file_in(folder, "panel.cfg");
  if (!cfg) throw CfgError(folder.string() + ": holds no panel.cfg");
  return *cfg;
}

// The first place, row by row, where a box of `w` x `h` fits inside the window and overlaps none
// of `taken`: the window's corner or a corner right of or below a box taken.
std::pair<int, int> free_place(const std::vector<Box>& taken, int w, int h, std::optional<std::pair<int, int>> size) {
  // The candidate corners are 0 and every right edge for x, and 0 and every bottom edge for y. The
  // sets are sorted, so the search goes row by row from the top and then from the left. Example:
  // one box taken at 0,0 of 100 x 50 and a 40 x 40 gauge in a 200 x 200 window give xs {0,100} and
  // ys {0,50}. The corner 0,0 overlaps the box, so the result is 100,0.
  std::set<int> xs{0}, ys{0};
  for (const Box& b : taken) {
    xs.insert(b.x + b.w);
    ys.insert(b.y + b.h);
  }
  for (const int y : ys) {
    for (const int x : xs) {
      const Box box{.x = x, .y = y, .w = w, .h = h};
      // With no known window size, any corner that overlaps nothing is accepted.
      if (size && !box.inside(size->first, size->second)) continue;
      if (std::none_of(taken.begin(), taken.end(), [&](const Box& b) { return b.overlaps(box); })) return {x, y};
    }
  }
  // plan_install checks this place against the window and warns when it falls outside.
  return {0, *ys.rbegin()};  // below everything, though outside the window
}

}  // namespace

// Builds the whole change in memory and writes nothing. It collects the boxes and numbers of the
// window's gauges, checks each module, and plans a copy only where needed. Each new line gets the
// lowest free number and a free place. All new lines go in one insert after the window's last
// line, and plan.after is the cfg with that insert applied.
PanelPlan plan_install(const fs::path& panel_folder, const std::vector<fs::path>& modules, int window,
                       std::optional<std::pair<int, int>> at) {
  PanelPlan plan;
  plan.cfg = cfg_of(panel_folder);
  const PanelCfg cfg = read_cfg(plan.cfg);
  plan.before = cfg.bytes;
  const Window* target = cfg.window(window);
  // A window whose line is 0 is refused just like one that is absent.
  if (target == nullptr || target->line == 0) {
    throw CfgError(plan.cfg.string() + ": has no [Window" + two_digits(window) + "] section; name another with --window");
  }
  // One --at position is given, so a second module placed there would land on the first.
  if (at && modules.size() != 1) throw CfgError("--at places one module; install the others apart");
  std::vector<fs::path> module_folders;
  for (const fs::path& m : modules) module_folders.push_back(m.parent_path());
  GaugeLookup lookup(panel_folder, module_folders);

  // 0 x 0 stands for no bitmap; window_size then works without one.
  int bitmap_w = 0, bitmap_h = 0;
  if (target->file) {
    if (const auto bmp = file_in(panel_folder, *target->file)) {
      try {
        const bench::Picture picture = read_bmp(*bmp);
        bitmap_w = picture.width;
        bitmap_h = picture.height;
      } catch (const std::exception&) {
        // a window without a readable bitmap places gauges by its size_mm alone
      }
    }
  }
  const auto size = window_size(*target, bitmap_w, bitmap_h);
  std::vector<Box> taken;
  std::set<int> numbers;
  // Starting from the section's last line and taking the highest gauge line keeps the new lines
  // below every existing gauge of the window.
  std::size_t last = target->last_line;
  for (const GaugeLine& g : target->gauges) {
    numbers.insert(g.number);
    last = std::max(last, g.line);
    // A gauge whose module is not found, or cannot run, takes no space here, so a new gauge may be
    // placed over it.
    if (const auto module = lookup.find(g.module)) {
      const GaugeInfo& info = lookup.info(*module);
      if (!info.error) taken.push_back(gauge_box(g, info.width, info.height));
    }
  }
  CfgEdits edits;
  CfgEdits::Insert added;
  added.after = last;
  for (const fs::path& module : modules) {
    if (!fs::is_regular_file(module)) throw CfgError(module.string() + ": no such module file");
    const GaugeInfo& info = lookup.info(module);
    if (info.error) throw CfgError(module.string() + ": cannot run in the bench: " + *info.error);
    const std::string stem = module.stem().string();
    // '!' and ',' separate the fields of a gauge line (module!name,...), so a name holding either
    // would be read back wrongly.
    if (!plain_file_name(stem) || stem.find_first_of("!,") != std::string::npos ||
        info.name.find(',') != std::string::npos) {
      throw CfgError(module.string() + ": its file or gauge name cannot stand in a gauge line (a comma or '!')");
    }
    const fs::path destination = panel_folder / module.filename();
    // An identical file already in the folder is not copied again. A different file of the same
    // name stops the whole plan before anything is written.
    if (const auto present = file_in(panel_folder, module.filename().string())) {
      if (whole_file(*present) != whole_file(module)) {
        throw CfgError(present->string() + ": a different module of this name is in the panel folder already; "
                                           "remove or rename it first");
      }
    } else {
      plan.copies.emplace_back(module, destination);
      plan.notes.push_back("copy " + module.string() + " to " + destination.string());
    }
    // The module is compared case-insensitively in ASCII and the gauge name exactly. A gauge
    // already listed gets no second line, though its copy may still be planned.
    const bool listed = std::any_of(target->gauges.begin(), target->gauges.end(), [&](const GaugeLine& g) {
      return lower_ascii(g.module) == lower_ascii(stem) && g.name == info.name;
    });
    if (listed) {
      plan.notes.push_back(stem + "!" + info.name + " is in [Window" + two_digits(window) + "] already");
      continue;
    }
    // Picks the lowest unused number, filling gaps. Example: {0,1,3} gives 2, and the next module
    // then gets 4.
    int number = 0;
    while (numbers.contains(number)) ++number;
    if (number >= kMaxGaugesPerWindow) throw CfgError(plan.cfg.string() + ": [Window" + two_digits(window) + "] is full");
    numbers.insert(number);
    GaugeLine line;
    line.key = "gauge" + two_digits(number);
    line.module = stem;
    line.name = info.name;
    std::tie(line.x, line.y) = at ? *at : free_place(taken, info.width, info.height, size);
    const Box box = gauge_box(line, info.width, info.height);
    if (size && !box.inside(size->first, size->second)) {
      plan.warnings.push_back(stem + " (" + std::to_string(box.w) + " x " + std::to_string(box.h) +
                              ") does not fit inside [Window" + two_digits(window) + "] (" + std::to_string(size->first) +
                              " x " + std::to_string(size->second) + ") at " + std::to_string(line.x) + "," +
                              std::to_string(line.y) + ": give --at, or a width in its line, or another --window");
    }
    // The new box counts as taken, so the next module is placed beside it rather than on it.
    taken.push_back(box);
    const std::string text = line.key + "=" + gauge_value(line);
    added.lines.push_back(text);
    plan.notes.push_back("add " + text + " to [Window" + two_digits(window) + "]");
  }
  if (!added.lines.empty()) edits.insert.push_back(std::move(added));
  plan.after = apply_edits(cfg, edits);
  return plan;
}

// A panel-folder file is removed only when it matches the named module byte for byte. The gauge
// lines of every window whose module stem matches (ASCII case-insensitively) are taken out whether
// or not the file goes.
PanelPlan plan_uninstall(const fs::path& panel_folder, const std::vector<fs::path>& modules) {
  PanelPlan plan;
  plan.cfg = cfg_of(panel_folder);
  const PanelCfg cfg = read_cfg(plan.cfg);
  plan.before = cfg.bytes;
  std::set<std::string> stems;
  for (const fs::path& module : modules) {
    stems.insert(lower_ascii(module.stem().string()));
    const auto present = file_in(panel_folder, module.filename().string());
    if (!present) continue;
    // When the named module file no longer exists, the panel's copy cannot be compared and is
    // kept.
    if (fs::is_regular_file(module) && whole_file(*present) == whole_file(module)) {
      plan.removals.push_back(*present);
      plan.notes.push_back("remove " + present->string());
    } else {
      plan.notes.push_back("keep " + present->string() + ": it is not the module named");
    }
  }
  CfgEdits edits;
  for (const Window& w : cfg.windows) {
    // The gauges after one taken out move up a number, so that the window's numbers keep no gap.
    int gone = 0;
    std::vector<const GaugeLine*> ordered;
    for (const GaugeLine& g : w.gauges) ordered.push_back(&g);
    // Sorting by number makes `gone` count exactly the removed gauges numbered below this one.
    // Example: gauge00 A, gauge01 B removed, gauge02 C gives C the key gauge01.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const GaugeLine* a, const GaugeLine* b) { return a->number < b->number; });
    for (const GaugeLine* g : ordered) {
      if (stems.contains(lower_ascii(g->module))) {
        edits.remove.push_back(g->line);
        plan.notes.push_back("take out line " + std::to_string(g->line) + " " + g->key + " of [Window" +
                             two_digits(w.number) + "]");
        ++gone;
      } else if (gone != 0) {
        GaugeLine moved = *g;
        moved.number -= gone;
        // The value is kept as the text lies in the line (lines are numbered from 1), so only the
        // key changes.
        edits.replace.push_back({.line = g->line,
                                 .value = cfg.lines[g->line - 1].text.substr(g->value_begin,
                                                                            g->value_end - g->value_begin),
                                 .key = "gauge" + two_digits(moved.number)});
        plan.notes.push_back("renumber " + g->key + " of [Window" + two_digits(w.number) + "] to gauge" + two_digits(moved.number));
      }
    }
  }
  plan.after = apply_edits(cfg, edits);
  return plan;
}

// The order matters. Copies land before panel.cfg names them, and files are removed only after
// panel.cfg has stopped naming them. If replacing panel.cfg throws, the copies stay and no removal
// is made.
fs::path carry_out(const PanelPlan& plan) {
  for (const auto& [from, to] : plan.copies) replace_file(to, whole_file(from), std::nullopt);
  fs::path backup;
  // The path stays empty when panel.cfg's bytes are unchanged.
  if (plan.before != plan.after) backup = replace_file(plan.cfg, plan.after, plan.before);
  for (const fs::path& file : plan.removals) fs::remove(file);
  return backup;
}

std::string plan_diff(const PanelPlan& plan) {
  std::string out;
  for (const auto& [from, to] : plan.copies) out += "copy " + from.string() + " to " + to.string() + "\n";
  for (const fs::path& file : plan.removals) out += "remove " + file.string() + "\n";
  return out + unified_diff(plan.before, plan.after, plan.cfg.string());
}

}  // namespace panelcfg
