// Reading panel.cfg line by line, keeping every byte, and the names and numbers its lines carry.
#include "panel_cfg.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace panelcfg {
namespace {

// '\r' counts as blank, so a carriage return left inside a line's text is trimmed like a space.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Returns offsets rather than a copy, so callers can keep positions in the line's text, such as a
// gauge's value_begin and value_end.
std::pair<std::size_t, std::size_t> trimmed(const std::string& text, std::size_t begin, std::size_t end) {
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return {begin, end};
}

std::string trim(const std::string& text) {
  const auto [b, e] = trimmed(text, 0, text.size());
  return text.substr(b, e - b);
}

// A whole number in `text`, trimmed; nothing for anything else or beyond the limit.
std::optional<int> whole(const std::string& text, int low, int high) {
  // Trimmed first, so " 12 " reads as 12.
  const std::string t = trim(text);
  int value = 0;
  const char* first = t.data();
  // std::from_chars takes no leading '+', so it is stepped over here.
  if (!t.empty() && t[0] == '+') ++first;
  const auto [end, error] = std::from_chars(first, t.data() + t.size(), value);
  // All of the trimmed text must be a number in [low, high]. "12px" leaves bytes over, and a value
  // beyond int makes from_chars report an error; both give nothing.
  if (t.empty() || error != std::errc() || end != t.data() + t.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Always returns at least one part: "" gives {""}, "a,,b" gives three parts and "a," ends with an
// empty one. size_mm relies on this when it reads parts[0] without a check.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// "window07" -> 7, "gauge12" -> 12 when `key` is `prefix` and digits; -1 otherwise.
int numbered(const std::string& key, const std::string& prefix) {
  // The key must be longer than the prefix, so "window" alone is -1. The comparison is
  // case-sensitive, and callers pass keys already made lower case.
  if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string digits = key.substr(prefix.size());
  // At most six digits keeps std::stoi from overflowing. "window0000007" has seven and is -1,
  // while "window100" gives 100, which callers check against their limits.
  if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(digits);
}

class Reader {
 public:
  explicit Reader(PanelCfg& cfg) : cfg_(cfg) {}

  // Past kMaxProblems, problems are only counted; `read` adds one summary for them at the end.
  void problem(std::size_t line, const char* id, std::string message) {
    if (cfg_.problems.size() < kMaxProblems) {
      cfg_.problems.push_back({line, id, std::move(message)});
    } else {
      ++left_out_;
    }
  }

  Window& window(int number) {
    auto it = windows_.find(number);
    if (it == windows_.end()) {
      Window w;
      w.number = number;
      it = windows_.emplace(number, std::move(w)).first;
    }
    return it->second;
  }

  void read() {
    // `current` is null outside a valid [WindowNN] section, and there only [Window Titles] keys
    // are read.
    std::string section;
    Window* current = nullptr;
    for (std::size_t i = 0; i < cfg_.lines.size(); ++i) {
      const std::size_t n = i + 1;
      const std::string& text = cfg_.lines[i].text;
      // An over-long line is skipped before anything is read from it, even a section header, so
      // the section before it stays current.
      if (text.size() > kMaxLineBytes) {
        problem(n, "panel.line-too-long",
                "a line of " + std::to_string(text.size()) + " bytes; the bench reads lines of at most " +
                    std::to_string(kMaxLineBytes) + " and skips this one");
        continue;
      }
      // Notepad starts a file it saves as UTF-8 with a byte-order mark.
      const std::size_t mark = i == 0 && text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
      const auto [b, e] = trimmed(text, mark, text.size());
      // Blank lines and lines starting with // or ; are skipped and do not move a window's
      // last_line. compare with count 2 is bounded by the string's end, so a one-byte line is
      // handled.
      if (b == e || text.compare(b, 2, "//") == 0 || text[b] == ';') continue;
      if (text[b] == '[') {
        const std::size_t close = text.find(']', b);
        if (close == std::string::npos || close > e) {
          // A broken header ends the current section, so the keys after it are read as belonging
          // to no window.
          problem(n, "panel.line-malformed", "a section header without its closing ]");
          current = nullptr;
          section.clear();
          continue;
        }
        // "[ Window01 ]" becomes "window01". Any other section name, such as "vcockpit01", leaves
        // `current` null.
        section = lower_ascii(trim(text.substr(b + 1, close - b - 1)));
        current = nullptr;
        const int number = numbered(section, "window");
        // Numbers up to six digits get through `numbered`, so [Window100] is reported here rather
        // than read.
        if (number >= kMaxWindows) {
          problem(n, "panel.too-many-windows",
                  "[" + text.substr(b + 1, close - b - 1) + "]: the bench reads windows 00 to " +
                      std::to_string(kMaxWindows - 1) + " and skips this one");
        } else if (number >= 0) {
          current = &window(number);
          // `line` keeps the first header of a repeated section, and last_line moves on with each
          // later header or key.
          if (current->line == 0) current->line = n;
          current->last_line = n;
        }
        continue;
      }
      const std::size_t equals = text.find('=', b);
      // The '=' must lie within the trimmed text.
      if (equals == std::string::npos || equals >= e) {
        problem(n, "panel.line-malformed", "neither a [section], a key=value line nor a comment");
        continue;
      }
      if (current != nullptr) current->last_line = n;
      // The key is compared in lower case; gauge_key reads it again from the line to keep it as
      // written.
      const std::string key = lower_ascii(trim(text.substr(b, equals - b)));
      // A value ends before a // comment that follows it.
      std::size_t value_end = e;
      // Only // after the '=' ends a value: "gauge00=a!B, 1, 2 // note" gives "a!B, 1, 2". A ';'
      // there stays part of the value.
      const std::size_t comment = text.find("//", equals + 1);
      if (comment != std::string::npos && comment < e) value_end = comment;
      const auto [vb, ve] = trimmed(text, equals + 1, value_end);
      const std::string value = text.substr(vb, ve - vb);
      // In [Window Titles] a "windowNN" key sets the title and creates the window when no section
      // has named it yet; other keys there are ignored.
      if (section == "window titles") {
        const int number = numbered(key, "window");
        if (number >= kMaxWindows) {
          problem(n, "panel.too-many-windows",
                  "the bench reads windows 00 to " + std::to_string(kMaxWindows - 1) + " and skips this title");
        } else if (number >= 0) {
          window(number).title = value;
        }
      } else if (current != nullptr) {
        // vb and ve are offsets in the line's text, which gauge lines keep for later edits.
        window_key(*current, n, key, value, vb, ve);
      }
    }
    // The summary is pushed directly, past the cap, and takes the file's last line number.
    if (left_out_ != 0) {
      cfg_.problems.push_back({cfg_.lines.size(), "panel.line-malformed",
                               "... and " + std::to_string(left_out_) + " more problems past the first " +
                                   std::to_string(kMaxProblems)});
    }
    // std::map yields ascending numbers, so `windows` ends up sorted by number.
    for (auto& [number, window] : windows_) cfg_.windows.push_back(std::move(window));
  }

 private:
  void window_key(Window& w, std::size_t n, const std::string& key, const std::string& value, std::size_t vb,
                  std::size_t ve) {
    // Messages name the key in lower case and the number as two digits, e.g. "[Window03]
    // position".
    const std::string where = "[Window" + two_digits(w.number) + "] " + key;
    if (key == "file") {
      // The name is kept even when refused here; panel_check tests it again and opens only a plain
      // name.
      w.file = value;
      w.file_line = n;
      if (!plain_file_name(value)) {
        problem(n, "panel.path-outside-folder",
                where + "=" + value + ": not a plain file name in the panel folder; the bench opens none other");
      }
    } else if (key == "size_mm") {
      const std::vector<std::string> parts = split(value, ',');
      // "800" alone gives a width and no height. "800,600,1" and "800,x" are refused.
      std::optional<int> width = whole(parts[0], 1, kMaxCoordinate);
      std::optional<int> height = parts.size() == 2 ? whole(parts[1], 1, kMaxCoordinate) : std::nullopt;
      if (!width || parts.size() > 2 || (parts.size() == 2 && !height)) {
        problem(n, "panel.line-malformed",
                where + "=" + value + ": expected W or W,H, whole numbers from 1 to " + std::to_string(kMaxCoordinate));
        // Returning before assigning leaves any earlier valid size_mm in place. A later valid one
        // replaces it.
        return;
      }
      w.size_w = width;
      w.size_h = height;
      w.size_line = n;
    } else if (key == "position") {
      // A bad position is left empty as well as reported.
      w.position = whole(value, 0, 8);
      if (!w.position) problem(n, "panel.line-malformed", where + "=" + value + ": expected 0 to 8");
    } else if (key == "visible") {
      const std::optional<int> v = whole(value, 0, 1);
      if (!v) problem(n, "panel.line-malformed", where + "=" + value + ": expected 0 or 1");
      // A bad value is reported and read as visible.
      w.visible = v.value_or(1) == 1;
    } else if (key == "background_color") {
      const std::vector<std::string> parts = split(value, ',');
      std::array<int, 3> rgb{};
      bool ok = parts.size() == 3;
      // Stops at the first component that fails; a failure leaves any earlier background
      // unchanged.
      for (std::size_t i = 0; ok && i < 3; ++i) {
        const std::optional<int> c = whole(parts[i], 0, 255);
        ok = c.has_value();
        if (ok) rgb[i] = *c;
      }
      if (!ok) {
        problem(n, "panel.line-malformed", where + "=" + value + ": expected R,G,B, each 0 to 255");
        return;
      }
      w.background = rgb;
    } else if (const int number = numbered(key, "gauge"); number >= 0) {
      if (number >= kMaxGaugesPerWindow) {
        problem(n, "panel.too-many-gauges",
                where + ": the bench reads gauges 00 to " + std::to_string(kMaxGaugesPerWindow - 1) +
                    " and skips this one");
        return;
      }
      gauge_key(w, n, number, value, vb, ve);
    }
  }

  void gauge_key(Window& w, std::size_t n, int number, const std::string& value,
                 std::size_t vb, std::size_t ve) {
    // The key is taken from the raw line, text before the first '=', so "Gauge03" keeps its case
    // for messages and edits.
    const std::string& text = cfg_.lines[n - 1].text;
    const std::string written = trim(text.substr(0, text.find('=')));
    const std::string where = "[Window" + two_digits(w.number) + "] " + written;
    const std::size_t bang = value.find('!');
    // Everything before the first '!' is the module. The rest is split on commas, so
    // "inst!Altimeter, 10, 20, 80" gives module "inst", name "Altimeter", x 10, y 20 and w 80.
    const std::vector<std::string> parts = split(bang == std::string::npos ? value : value.substr(bang + 1), ',');
    if (bang == std::string::npos || parts.size() < 3 || parts.size() > 5) {
      problem(n, "panel.line-malformed", where + ": expected module!Gauge Name, x, y[, w[, h]]");
      return;
    }
    GaugeLine g;
    g.line = n;
    g.number = number;
    g.key = written;
    g.module = trim(value.substr(0, bang));
    g.name = trim(parts[0]);
    g.value_begin = vb;
    g.value_end = ve;
    const std::optional<int> x = whole(parts[1], -kMaxCoordinate, kMaxCoordinate);
    const std::optional<int> y = whole(parts[2], -kMaxCoordinate, kMaxCoordinate);
    if (parts.size() > 3) g.w = whole(parts[3], 1, kMaxCoordinate);
    if (parts.size() > 4) g.h = whole(parts[4], 1, kMaxCoordinate);
    // Any part that is present must parse. x and y may be negative; w and h must be at least 1.
    if (!x || !y || (parts.size() > 3 && !g.w) || (parts.size() > 4 && !g.h)) {
      problem(n, "panel.line-malformed",
              where + ": x and y must be whole numbers within " + std::to_string(kMaxCoordinate) +
                  " either way, w and h from 1");
      return;
    }
    g.x = *x;
    g.y = *y;
    // The module is checked after the numbers, so a line wrong in both reports only its numbers.
    if (!plain_file_name(g.module)) {
      problem(n, "panel.path-outside-folder",
              where + ": module \"" + g.module + "\" is not a plain file name; the bench looks for none other");
      return;
    }
    // Only lines that pass every check become gauges. Repeated numbers are all kept, for
    // panel_check to report.
    w.gauges.push_back(std::move(g));
  }


  PanelCfg& cfg_;
  std::map<int, Window> windows_;
  std::size_t left_out_ = 0;
};

}  // namespace

// A linear search by number. Returns nullptr when there is no such window.
const Window* PanelCfg::window(int number) const {
  for (const Window& w : windows) {
    if (w.number == number) return &w;
  }
  return nullptr;
}

PanelCfg parse_cfg(std::string bytes, const std::string& name) {
  // The size check comes before any other work on the bytes.
  if (bytes.size() > kMaxCfgBytes) {
    throw CfgError(name + ": larger than " + std::to_string(kMaxCfgBytes) + " bytes: no panel.cfg is");
  }
  PanelCfg cfg;
  cfg.name = name;
  if (const std::size_t nul = bytes.find('\0'); nul != std::string::npos) {
    // The line holding the NUL is one more than the count of newlines before it.
    const auto line = std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
    throw CfgError(name + ": line " + std::to_string(line) + ": a NUL byte: this is no text file");
  }
  cfg.bytes = std::move(bytes);
  std::size_t crlf = 0, lf = 0;
  // An empty file has no lines. A file ending in '\n' has no empty last line, since the loop stops
  // at the end of the bytes.
  for (std::size_t at = 0; at < cfg.bytes.size();) {
    const std::size_t newline = cfg.bytes.find('\n', at);
    Line line;
    line.start = at;
    if (newline == std::string::npos) {
      line.text = cfg.bytes.substr(at);
      at = cfg.bytes.size();
    } else {
      std::size_t text_end = newline;
      // A '\r' directly before '\n' belongs to the line end, not the text. A '\r' anywhere else
      // stays in the text.
      if (text_end > at && cfg.bytes[text_end - 1] == '\r') {
        --text_end;
        ++crlf;
      } else {
        ++lf;
      }
      line.text = cfg.bytes.substr(at, text_end - at);
      // Line ends are kept exactly, so joining text and end over all lines gives back `bytes`.
      line.end = cfg.bytes.substr(text_end, newline + 1 - text_end);
      at = newline + 1;
    }
    cfg.lines.push_back(std::move(line));
  }
  // A tie, including a file without any line end, chooses CRLF.
  cfg.crlf = crlf >= lf;
  Reader(cfg).read();
  return cfg;
}

PanelCfg read_cfg(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::error_code error;
  // The size on disk is checked before reading, so an oversized file is never loaded. parse_cfg
  // checks the bytes actually read once more.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw CfgError(path.string() + ": cannot read the panel file: " + error.message());
  if (size > kMaxCfgBytes) {
    throw CfgError(name + ": " + std::to_string(size) + " bytes, larger than " + std::to_string(kMaxCfgBytes) +
                   ": no panel.cfg is");
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw CfgError(path.string() + ": cannot read the panel file");
  return parse_cfg(text.str(), name);
}

std::string gauge_value(const GaugeLine& g) {
  // Always written as "module!Name, x, y" with ", " between parts. h is written only along with w.
  std::string out = g.module + "!" + g.name + ", " + std::to_string(g.x) + ", " + std::to_string(g.y);
  if (g.w) out += ", " + std::to_string(*g.w);
  if (g.w && g.h) out += ", " + std::to_string(*g.h);
  return out;
}

bool plain_file_name(const std::string& name) {
  // Names longer than 255 bytes are refused.
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (unsigned char c : name) {
    // Control bytes, DEL, both slashes and ':' are refused. Bytes from 0x80 up are allowed, since
    // names are Windows-1252.
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

std::string lower_ascii(std::string text) {
  // Each byte passes through std::tolower as unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// 7 gives "07"; 42 and 100 stay as they are.
std::string two_digits(int number) { return (number < 10 ? "0" : "") + std::to_string(number); }

std::string cp1252_to_utf8(const std::string& text) {
  // 0x80 to 0x9F; 0 where Windows-1252 leaves the byte undefined (it then stands for itself).
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  for (unsigned char c : text) {
    // Bytes 0xA0 to 0xFF, and table entries of 0, keep their own value as the code point: 0xE9
    // becomes the two bytes C3 A9.
    char32_t u = c;
    if (c >= 0x80 && c < 0xA0 && kHigh[c - 0x80] != 0) u = kHigh[c - 0x80];
    // Every code point here is below 0x10000, so one to three UTF-8 bytes are enough.
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace panelcfg
