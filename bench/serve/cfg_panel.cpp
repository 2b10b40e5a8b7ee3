// Making the live panel of an aircraft's panel.cfg: its windows stacked on the panel, its gauge
// lines' modules placed and scaled in them, placeholders for the lines that cannot run.
#include "cfg_panel.h"

#include <cmath>
#include <set>

#include "isolation.h"
#include "live_panel.h"
#include "panelcfg/bmp_file.h"
#include "panelcfg/gauge_lookup.h"
#include "panelcfg/layout.h"
#include "png_codec.h"

namespace serve {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds a live Panel from a panel.cfg and keeps a CfgLayout that describes it to the page.
// panel_from_cfg takes the variables, events, engine and FlightGear mapping from an optional bench
// panel file. It then walks the cfg's windows in file order, stacking each below the last and
// reading its bitmap under one pixel budget for the whole panel. Each gauge line either becomes a
// PanelModule, placed and scaled inside its window, or a CfgGaugeView whose placeholder gives the
// reason it cannot run. The layout is shared with the Panel through panel.cfg, and it answers
// describe and window_png from the views gathered here.
bool is_panel_cfg(const fs::path& path) { return panelcfg::lower_ascii(path.extension().string()) == ".cfg"; }

std::unique_ptr<LivePanel> LivePanel::open_panel(Panel panel) {
  // The rehearsal gets `panel` by reference and must run before the move on the next line; only
  // the second LivePanel is kept and isolated.
  bench::rehearse([&panel] { LivePanel rehearsal(panel, false); });
  auto live = std::make_unique<LivePanel>(std::move(panel), false);
  live->isolate();
  return live;
}

Panel panel_from_cfg(const fs::path& cfg_path, const std::vector<fs::path>& gauge_folders,
                     const std::optional<fs::path>& bench_panel) {
  Panel panel;
  // Only these four parts come from the bench panel; its modules are not taken, because the
  // modules come from the cfg's gauge lines below.
  if (bench_panel) {
    Panel from = read_panel_file(*bench_panel);
    panel.variables = std::move(from.variables);
    panel.events = std::move(from.events);
    panel.engine = from.engine;
    panel.flightgear = std::move(from.flightgear);
  }
  panelcfg::PanelCfg cfg;
  try {
    cfg = panelcfg::read_cfg(cfg_path);
  } catch (const panelcfg::CfgError& e) {
    // A cfg that cannot be read reaches callers as the same PanelError that an unreadable bench
    // panel file gives.
    throw PanelError(e.what());
  }
  // A bare file name has an empty parent, so "." keeps bitmap and module lookups relative to the
  // working directory.
  const fs::path folder = cfg_path.parent_path().empty() ? fs::path(".") : cfg_path.parent_path();
  auto layout = std::make_shared<CfgLayout>(cfg_path, cfg);
  panelcfg::GaugeLookup lookup(folder, gauge_folders);
  std::set<std::string> running;
  // The budget is spent in file order. An early large bitmap can therefore leave a later window
  // drawn in its background colour.
  std::uint64_t pixels_left = kMaxPanelPixels;
  int top = 0;
  for (const panelcfg::Window& w : cfg.windows) {
    // A window whose line is 0 gets no view, and its gauges are neither run nor listed.
    if (w.line == 0) continue;
    CfgWindowView view;
    view.number = w.number;
    view.title = panelcfg::cp1252_to_utf8(w.title.empty() ? "Window" + panelcfg::two_digits(w.number) : w.title);
    if (!w.visible) view.title += " (visible=0: hidden until the pilot opens it)";
    if (w.background) view.background = *w.background;
    if (w.file) {
      if (const auto bmp = panelcfg::file_in(folder, *w.file)) {
        try {
          view.bitmap = panelcfg::read_bmp(*bmp);
          // The product is taken in 64 bits because width times height can pass the range of int.
          const auto pixels = static_cast<std::uint64_t>(view.bitmap->width) * static_cast<std::uint64_t>(view.bitmap->height);
          // Example: with 33,554,432 pixels left, two 4096 x 4096 bitmaps fit exactly, and a third
          // of any size is refused. A refused bitmap spends nothing, so a later one that fits is
          // still read.
          if (pixels > pixels_left) {
            view.bitmap.reset();
            // The throw reuses the catch below to record the reason in view.problem, the same way
            // an unreadable bitmap is recorded.
            throw std::runtime_error(*w.file + ": the panel's bitmaps together pass " +
                                     std::to_string(kMaxPanelPixels) + " pixels; this one is left out");
          }
          pixels_left -= pixels;
        } catch (const std::exception& e) {
          view.problem = e.what();
        }
      } else {
        view.problem = "no bitmap " + panelcfg::cp1252_to_utf8(*w.file) + " in the panel folder";
      }
    }
    const int bw = view.bitmap ? view.bitmap->width : 0;
    const int bh = view.bitmap ? view.bitmap->height : 0;
    const auto units = panelcfg::window_size(w, bw, bh);
    // The problem text is appended after "; ", so a bitmap problem and a size problem both show.
    if (!units) view.problem += (view.problem.empty() ? "" : "; ") + std::string("no size_mm=W,H and no bitmap: drawn 640 x 480");
    view.units_w = units ? units->first : 640;
    view.units_h = units ? units->second : 480;
    // Example: a bitmap 1024 wide in a window 2048 units wide gives a scale of 0.5. Without a
    // bitmap the scale is 1, and one unit is one panel pixel.
    view.scale = bw > 0 ? static_cast<double>(bw) / view.units_w : 1.0;
    view.width = bw > 0 ? bw : view.units_w;
    view.height = bh > 0 ? bh : static_cast<int>(std::lround(view.units_h * view.scale));
    // Windows stack down a column with x left at 0. For example, a first window 480 high takes y
    // 28 to 508, and the next starts at 536.
    view.y = top + kWindowGap;
    top = view.y + view.height;
    for (const panelcfg::GaugeLine& g : w.gauges) {
      CfgGaugeView gauge;
      gauge.line = g;
      gauge.window = w.number;
      // The checks run in order, and the first that fails sets the placeholder. Only a line that
      // passes all of them gets a running module.
      const auto module = lookup.find(g.module);
      if (!module) {
        gauge.placeholder = "module " + g.module + " not found in " + lookup.searched();
      } else if (const panelcfg::GaugeInfo& info = lookup.info(*module); info.error) {
        gauge.placeholder = module->filename().string() + " cannot run: " + *info.error;
      } else if (info.name != g.name) {
        gauge.placeholder = module->filename().string() + " holds \"" + info.name + "\", not \"" + g.name + "\"";
      } else if (running.contains(module->filename().string()) || panel.modules.size() == kMaxModules) {
        gauge.placeholder = "the bench runs each module once, at most " + std::to_string(kMaxModules) +
                            " in a panel; this one runs already";
      } else {
        gauge.gauge_w = info.width;
        gauge.gauge_h = info.height;
        gauge.file = module->filename().string();
        running.insert(gauge.file);
        // The box is in window units, so position and size are multiplied by view.scale and offset
        // by the window's origin. Example: a box 200 wide at scale 0.5 over a module 100 wide
        // gives a module scale of 1.0.
        const panelcfg::Box box = panelcfg::gauge_box(g, info.width, info.height);
        panel.modules.push_back(PanelModule{
            .path = *module,
            .file = gauge.file,
            .x = view.x + static_cast<int>(std::lround(box.x * view.scale)),
            .y = view.y + static_cast<int>(std::lround(box.y * view.scale)),
            .scale = box.w * view.scale / info.width,
        });
      }
      // The placeholder can hold the line's module and gauge names, which are converted from
      // cp1252 here with the rest of the text.
      gauge.placeholder = panelcfg::cp1252_to_utf8(gauge.placeholder);
      // Every gauge line gets a view, whether it runs or not, so describe lists them all.
      layout->gauges().push_back(std::move(gauge));
    }
    layout->windows().push_back(std::move(view));
  }
  panel.cfg = std::move(layout);
  return panel;
}

// The token is the hash of the file's bytes as read or last saved. Any text that hashes
// differently gives a different token.
std::string CfgLayout::token() const { return std::to_string(std::hash<std::string>{}(cfg_.bytes)); }

json CfgLayout::describe() const {
  nlohmann::json windows = nlohmann::json::array();
  for (const CfgWindowView& w : windows_) {
    windows.push_back({{"number", w.number},
                       {"title", w.title},
                       {"x", w.x},
                       {"y", w.y},
                       {"width", w.width},
                       {"height", w.height},
                       {"units", {w.units_w, w.units_h}},
                       {"scale", w.scale},
                       {"bitmap", w.bitmap.has_value()},
                       {"background", w.background},
                       {"problem", w.problem}});
  }
  nlohmann::json gauges = nlohmann::json::array();
  for (const CfgGaugeView& g : gauges_) {
    const panelcfg::GaugeLine& l = g.line;
    // A line whose module never ran has no natural size, so its box is drawn from an assumed 100 x
    // 100.
    const panelcfg::Box box = panelcfg::gauge_box(l, g.gauge_w > 0 ? g.gauge_w : 100, g.gauge_h > 0 ? g.gauge_h : 100);
    gauges.push_back({{"line", l.line},
                      {"key", l.key},
                      {"window", g.window},
                      {"text", panelcfg::cp1252_to_utf8(l.key + "=" + panelcfg::gauge_value(l))},
                      {"head", panelcfg::cp1252_to_utf8(l.key + "=" + l.module + "!" + l.name)},
                      {"x", l.x},
                      {"y", l.y},
                      {"w", l.w ? nlohmann::json(*l.w) : nlohmann::json(nullptr)},
                      {"h", l.h ? nlohmann::json(*l.h) : nlohmann::json(nullptr)},
                      {"box", {box.x, box.y, box.w, box.h}},
                      {"natural", {g.gauge_w, g.gauge_h}},
                      {"file", g.file},
                      {"placeholder", g.placeholder}});
  }
  // "read" is the token that save must receive back unchanged.
  return {{"file", path_.filename().string()}, {"read", token()}, {"windows", windows}, {"gauges", gauges}};
}

std::string CfgLayout::window_png(int number) const {
  for (const CfgWindowView& w : windows_) {
    if (w.number != number) continue;
    // The first window with this number answers.
    if (w.bitmap) return bench::encode_png(*w.bitmap);
    bench::Picture plain(1, 1);  // the page stretches it over the window, of any size
    for (bench::Rgba& p : plain.pixels) {
      p = {static_cast<std::uint8_t>(w.background[0]), static_cast<std::uint8_t>(w.background[1]),
           static_cast<std::uint8_t>(w.background[2]), 255};
    }
    return bench::encode_png(plain);
  }
  // A number that matches no window is a 404.
  throw BadRequest(404, "no window " + std::to_string(number));
}

}  // namespace serve
