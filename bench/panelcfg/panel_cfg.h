// An aircraft's panel.cfg: the simulator's own panel file, read as its authors write it (sections in
// brackets, key=value lines, `//` and `;` comments, names of any case, CRLF or LF, Windows-1252
// text). The reader keeps every byte of the file, so that a change of some gauge lines rewrites
// those lines alone and leaves every other byte as it was.
//
// The file is untrusted: its size, its line length, its window and gauge counts are bounded, a NUL
// byte refuses it, and a name that would reach outside the panel folder is reported, never used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace panelcfg {

// A panel.cfg that cannot be read at all: "FILE: line N: what is wrong".
class CfgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Limits the reader holds a file to.
inline constexpr std::uintmax_t kMaxCfgBytes = 1 << 20;
inline constexpr std::size_t kMaxLineBytes = 4096;
inline constexpr int kMaxWindows = 100;          // Window00 to Window99
inline constexpr int kMaxGaugesPerWindow = 100;  // gauge00 to gauge99
inline constexpr int kMaxCoordinate = 100000;    // window units, either way
inline constexpr std::size_t kMaxProblems = 200;  // further problems are counted in one more

// One line as it lies in the file: its text without the line end, and the line end itself.
struct Line {
  std::size_t start = 0;  // byte offset of the text
  std::string text;
  std::string end;  // "\r\n", "\n" or "" for a last line without one
};

// A line the reader could not take, with why: reported by `panel check`, skipped otherwise.
struct LineProblem {
  std::size_t line = 0;  // 1-based
  std::string id;        // a finding id of the catalogue
  std::string message;
};

// gaugeNN=module!Gauge Name, x, y[, w[, h]]
struct GaugeLine {
  std::size_t line = 0;  // 1-based
  int number = 0;        // NN
  std::string key;       // the key as written ("gauge03", "Gauge03")
  std::string module;    // as written, Windows-1252
  std::string name;      // the gauge's name, as written
  int x = 0;
  int y = 0;
  std::optional<int> w;
  std::optional<int> h;
  std::size_t value_begin = 0;  // where the value lies in the line's text, trailing comment excluded
  std::size_t value_end = 0;
};

struct Window {
  int number = 0;             // NN of [WindowNN]
  std::size_t line = 0;       // of its section header; 0 when only a title names it
  std::size_t last_line = 0;  // the section's last line that is not blank (its header when empty)
  std::string title;          // from [Window Titles], Windows-1252; empty when none
  std::optional<std::string> file;  // the background bitmap, as written
  std::size_t file_line = 0;
  std::optional<int> size_w;  // size_mm
  std::optional<int> size_h;
  std::size_t size_line = 0;
  std::optional<int> position;  // 0..8
  bool visible = true;
  std::optional<std::array<int, 3>> background;  // background_color
  std::vector<GaugeLine> gauges;                  // in file order
};

struct PanelCfg {
  std::string name;   // the file's name, for messages
  std::string bytes;  // the whole file, exactly
  std::vector<Line> lines;
  bool crlf = true;  // the line end the file mostly uses; new lines take it
  std::vector<Window> windows;  // in window number order
  std::vector<LineProblem> problems;

  const Window* window(int number) const;
};

// Reads `bytes` as a panel.cfg named `name`. Throws CfgError for a file that is not text (a NUL
// byte) or too large; everything else wrong is a problem of the line it came from.
PanelCfg parse_cfg(std::string bytes, const std::string& name);
// Reads the file, bounded by kMaxCfgBytes. Throws CfgError.
PanelCfg read_cfg(const std::filesystem::path& path);

// The value a gauge line carries, as this system writes it: "module!Name, x, y[, w[, h]]".
std::string gauge_value(const GaugeLine& gauge);

// A name taken from the file (a bitmap, a module) that is a plain file name in the panel folder:
// not empty, no slash, backslash, colon or drive, not "." or "..", no control characters.
bool plain_file_name(const std::string& name);

// ASCII letters made small, for names compared as Windows compares them.
std::string lower_ascii(std::string text);
// "07" for 7: a window's or gauge's number as the file writes it.
std::string two_digits(int number);

// Windows-1252 bytes as UTF-8, for pages and JSON.
std::string cp1252_to_utf8(const std::string& text);

}  // namespace panelcfg
