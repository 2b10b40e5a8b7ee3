// Changes to a panel.cfg as edits of whole lines: a gauge line's value replaced, lines added after a
// given line, lines taken out. Every byte an edit does not name stays as it was. And the one way
// this system writes a panel folder's file: a backup of the old file first, then the new one in
// place atomically, refused when the file on disk is no longer the one the edits were made on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "panel_cfg.h"

namespace panelcfg {

struct CfgEdits {
  struct Replace {
    std::size_t line = 0;  // 1-based
    std::string value;     // the new value, in place of the old between '=' and a trailing comment
    std::optional<std::string> key;  // a new key, in place of the old before '='
  };
  struct Insert {
    std::size_t after = 0;  // 1-based; the new lines follow this line
    std::vector<std::string> lines;
  };
  std::vector<Replace> replace;
  std::vector<Insert> insert;
  std::vector<std::size_t> remove;  // 1-based

  bool empty() const { return replace.empty() && insert.empty() && remove.empty(); }
};

// The file's bytes with the edits made; new lines end as the file's lines mostly do.
std::string apply_edits(const PanelCfg& cfg, const CfgEdits& edits);

// A unified diff from `before` to `after`, both named `name`: one hunk from the first line that
// differs to the last, with three lines of context.
std::string unified_diff(const std::string& before, const std::string& after, const std::string& name);

// Writes `bytes` to `path` in its folder: the old file is first copied to a backup beside it
// (returned), then a temporary file in the same folder is renamed over it. When `expected` is
// given and the file on disk is not exactly it, nothing is written and CfgError says so.
std::filesystem::path replace_file(const std::filesystem::path& path, const std::string& bytes,
                                   const std::optional<std::string>& expected);

// The file's bytes, bounded by kMaxCfgBytes; throws CfgError.
std::string read_bytes(const std::filesystem::path& path);

}  // namespace panelcfg
