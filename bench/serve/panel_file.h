// A panel: which modules sit where, which host variables the panel offers, what each host event
// does to them, whether the engine model runs and how the panel meets FlightGear. Read from a JSON
// panel file, or made up from a folder of modules. Everything in it is checked on load: a fault is
// one line naming the field.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "flightgear_mapping.h"
#include "panel_variable.h"

namespace serve {

class CfgLayout;  // cfg_panel.h

// A panel file that cannot be used; the message is one line: "FILE: FIELD: what is wrong".
class PanelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PanelModule {
  std::filesystem::path path;  // as given, resolved against the panel file's folder
  std::string file;            // the file name, which names the gauge everywhere
  int x = 0;                   // where the gauge's top-left corner sits on the panel, in panel pixels
  int y = 0;
  double scale = 1;  // panel pixels per background pixel
};

// What the host does with an event: sets a variable to the event's parameter or to a fixed value.
struct PanelEvent {
  std::uint32_t id = 0;
  std::string name;
  std::optional<std::uint32_t> sets;  // the variable it sets, if any
  std::optional<double> to;           // the fixed value; the event's parameter when empty
};

struct Panel {
  std::vector<PanelModule> modules;
  std::vector<PanelVariable> variables;
  std::vector<PanelEvent> events;
  bool engine = false;                          // whether the engine model runs when the server starts
  std::optional<FlightGearMapping> flightgear;  // how the panel flies with FlightGear, if it can
  std::shared_ptr<CfgLayout> cfg;               // the aircraft's panel.cfg it was made from, if any

  const PanelVariable* variable(std::uint32_t token) const;
  const PanelEvent* event(std::uint32_t id) const;
};

// Limits a panel file is held to.
inline constexpr std::size_t kMaxModules = 32;
inline constexpr std::size_t kMaxVariables = 256;
inline constexpr std::size_t kMaxEvents = 1024;
inline constexpr std::uintmax_t kMaxPanelFileSize = 1 << 20;
inline constexpr int kMaxPanelCoordinate = 20000;

// A folder of modules laid out as a panel: gauges side by side, this far apart in pixels, and every
// variable the modules read offered by hand over this range.
inline constexpr int kFolderGap = 16;
inline constexpr double kFolderVariableMax = 20000;

// Reads and checks a panel file. Module paths are resolved against its folder; the files
// themselves are not opened here.
Panel read_panel_file(const std::filesystem::path& path);
// Checks a panel given as JSON text; `name` starts every error.
Panel parse_panel(const std::string& text, const std::string& name, const std::filesystem::path& folder);

// A folder's modules (its .dll and .gau files, by name) as a panel, every gauge at the origin until
// laid out. Throws PanelError for a folder that holds none or more than kMaxModules.
Panel folder_panel(const std::filesystem::path& folder);
// Lays out a folder panel once its gauges' widths are known (in background pixels, one for each
// module): left to right, kFolderGap apart; and offers the variables `tokens` names, up to
// kMaxVariables, each from 0 to kFolderVariableMax and starting at 0.
void lay_out_folder(Panel& panel, const std::vector<int>& widths, const std::set<std::uint32_t>& tokens);

// A value as the panel keeps it: finite (else the variable keeps its value), within its range,
// whole for an i32.
std::optional<double> kept_value(const Panel& panel, std::uint32_t token, double value);

// What an event does to the panel's variables: the variable it sets and the value, kept as the
// panel keeps it; nothing when the panel gives the event no variable or the value is not kept.
struct VariableWrite {
  std::uint32_t token = 0;
  double value = 0;
};
std::optional<VariableWrite> event_effect(const Panel& panel, std::uint32_t event, std::uint32_t parameter);

}  // namespace serve
