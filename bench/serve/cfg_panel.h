// The live panel of an aircraft's panel.cfg: every window with its bitmap at its size, each gauge
// line's module placed and scaled as the line says, a placeholder with the reason for each line
// whose module or gauge is not found or cannot run; the variables, events, engine model and
// FlightGear mapping from a panel file of the bench's kind. And the layout edit the page makes:
// gauge lines rewritten in place, nothing else of the file touched.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_answers.h"
#include "panel_file.h"
#include "panelcfg/panel_cfg.h"
#include "render.h"

namespace serve {

class LivePanel;

// Panel pixels between windows stacked on the page, room for a window's title.
inline constexpr int kWindowGap = 28;
// The most pixels the windows' bitmaps of one panel hold together; a bitmap past them is left out,
// its window drawn in its background colour.
inline constexpr std::uint64_t kMaxPanelPixels = 32u << 20;

struct CfgWindowView {
  int number = 0;
  std::string title;           // UTF-8
  int x = 0, y = 0;            // where the window stands on the panel, in panel pixels
  int width = 0, height = 0;   // in panel pixels
  int units_w = 0, units_h = 0;  // in the window's units
  double scale = 1;            // panel pixels per window unit
  std::optional<bench::Picture> bitmap;
  std::array<int, 3> background{0, 0, 0};
  std::string problem;  // why the bitmap or size is not as the file says; empty when it is
};

struct CfgGaugeView {
  panelcfg::GaugeLine line;
  int window = 0;
  std::string file;         // the running module's file name; empty for a placeholder
  std::string placeholder;  // why nothing runs there; empty when the module runs
  int gauge_w = 0, gauge_h = 0;  // the module's background, in its pixels; 0 when unknown
};

class CfgLayout {
 public:
  CfgLayout(std::filesystem::path path, panelcfg::PanelCfg cfg) : path_(std::move(path)), cfg_(std::move(cfg)) {}

  const std::filesystem::path& path() const { return path_; }
  std::vector<CfgWindowView>& windows() { return windows_; }
  std::vector<CfgGaugeView>& gauges() { return gauges_; }

  // GET /api/cfg: the windows, the gauge lines and the token a save must bring (null for a panel
  // not read from a panel.cfg).
  nlohmann::json describe() const;
  // GET /api/cfg/windows/N.png
  std::string window_png(int number) const;
  // POST /api/cfg/save {"read": TOKEN, "gauges": [{"line", "x", "y", "w", "h"}]}: the lines that
  // changed rewritten, a backup kept, the file replaced atomically. Throws BadRequest (409 when the
  // file changed on disk or since the page read it).
  nlohmann::json save(const nlohmann::json& request);

 private:
  std::string token() const;

  std::filesystem::path path_;
  panelcfg::PanelCfg cfg_;
  std::vector<CfgWindowView> windows_;
  std::vector<CfgGaugeView> gauges_;
};

// The live panel's Panel of `cfg`: modules found in its folder, then in `gauge_folders`; the
// variables, events, engine and FlightGear mapping of `bench_panel` when given, else none. Throws
// PanelError for a panel.cfg or panel file that cannot be read.
Panel panel_from_cfg(const std::filesystem::path& cfg, const std::vector<std::filesystem::path>& gauge_folders,
                     const std::optional<std::filesystem::path>& bench_panel);

// Whether a path names a panel.cfg rather than a panel file of the bench's kind.
bool is_panel_cfg(const std::filesystem::path& path);

// The answer to a request for /api/cfg...; nothing for any other path. Only a page of this server
// at a loopback address may save.
std::optional<Response> cfg_route(LivePanel& panel, const Request& request, const std::string& path);

}  // namespace serve
