// Line edits of a panel.cfg, their unified diff, and the backed-up atomic write of a panel folder's file.
#include "cfg_edit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace panelcfg {
namespace {

// Each line keeps its own '\n', and a last line without one is kept as it is. Empty text gives no
// lines, and "a\nb" gives "a\n" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Gives a hunk range: a 1-based first line, or, for an empty range, the number of the line before
// it. For example, (4, 2) gives "5,2" and (4, 0) gives "4,0".
std::string range(std::size_t start, std::size_t count) {
  return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
}

// Reads errno, so it must be called while errno still holds the error of the failing call.
[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what) {
  throw CfgError(path.string() + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

// Line numbers are 1-based, and insertions "after 0" go before the first line. Two replacements of
// the same line keep the last one; insertions after the same line are joined in the order given.
std::string apply_edits(const PanelCfg& cfg, const CfgEdits& edits) {
  std::map<std::size_t, const CfgEdits::Replace*> replaced;
  for (const CfgEdits::Replace& r : edits.replace) replaced[r.line] = &r;
  std::map<std::size_t, std::vector<std::string>> inserted;
  for (const CfgEdits::Insert& i : edits.insert) {
    auto& lines = inserted[i.after];
    lines.insert(lines.end(), i.lines.begin(), i.lines.end());
  }
  const std::set<std::size_t> removed(edits.remove.begin(), edits.remove.end());
  const std::string newline = cfg.crlf ? "\r\n" : "\n";
  std::string out;
  out.reserve(cfg.bytes.size() + 256);
  // previous_ended is false when the line before had no line end (a last line), so a line end is
  // added first and the inserted lines start on lines of their own.
  auto add_inserted = [&](std::size_t after, bool previous_ended) {
    const auto it = inserted.find(after);
    if (it == inserted.end()) return;
    if (!previous_ended) out += newline;
    for (const std::string& line : it->second) out += line + newline;
  };
  add_inserted(0, true);
  for (std::size_t i = 0; i < cfg.lines.size(); ++i) {
    const std::size_t n = i + 1;
    const Line& line = cfg.lines[i];
    if (removed.contains(n)) {
      // A removed last line without a line end leaves the line before it without one too.
      if (line.end.empty() && out.ends_with(newline) && !inserted.contains(n)) out.resize(out.size() - newline.size());
      // Lines inserted after a removed line still go in its place; that is also why the line end
      // before it is kept above when there are any.
      add_inserted(n, true);
      continue;
    }
    const auto r = replaced.find(n);
    if (r == replaced.end()) {
      out += line.text;
    } else {
      // The value lies between '=' and a trailing comment; the key, spacing and comment stay.
      const std::size_t equals = line.text.find('=');
      std::size_t value_end = line.text.size();
      const std::size_t comment = line.text.find("//", equals + 1);
      if (comment != std::string::npos) value_end = comment;
      std::size_t begin = equals + 1;
      while (begin < value_end && (line.text[begin] == ' ' || line.text[begin] == '\t')) ++begin;
      std::size_t end = value_end;
      while (end > begin && (line.text[end - 1] == ' ' || line.text[end - 1] == '\t' || line.text[end - 1] == '\r'))
        --end;
      std::string head = line.text.substr(0, begin);
      // A new key keeps the leading blanks but replaces everything up to '=', so spacing before
      // '=' goes. For example, "  Size = 10" with key "Width" becomes "  Width= 10".
      if (r->second->key) {
        std::size_t key_begin = 0;
        while (key_begin < equals && (head[key_begin] == ' ' || head[key_begin] == '\t')) ++key_begin;
        head = head.substr(0, key_begin) + *r->second->key + head.substr(equals);
      }
      // The tail from the end of the value keeps the trailing spacing, the comment and any '\r'.
      out += head + r->second->value + line.text.substr(end);
    }
    out += line.end;
    add_inserted(n, !line.end.empty());
  }
  return out;
}

// Makes one hunk spanning from the first differing line to the last, with up to 3 lines of context
// on each side. Equal texts give an empty diff.
std::string unified_diff(const std::string& before, const std::string& after, const std::string& name) {
  if (before == after) return "";
  const std::vector<std::string> a = split_lines(before);
  const std::vector<std::string> b = split_lines(after);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  constexpr std::size_t kContext = 3;
  const std::size_t start = head > kContext ? head - kContext : 0;
  const std::size_t after_context = std::min(tail, kContext);
  // For example, with 10 lines where only the sixth differs: head 5, tail 4, start 2, and a_end is
  // 10 - 4 + 3 = 9, giving "@@ -3,7 +3,7 @@".
  const std::size_t a_end = a.size() - tail + after_context;
  const std::size_t b_end = b.size() - tail + after_context;
  std::ostringstream out;
  out << "--- " << name << "\n+++ " << name << "\n";
  out << "@@ -" << range(start, a_end - start) << " +" << range(start, b_end - start) << " @@\n";
  auto line = [&out](char mark, const std::string& text) {
    out << mark << text;
    if (!text.ends_with('\n')) out << "\n\\ No newline at end of file\n";
  };
  for (std::size_t i = start; i < head; ++i) line(' ', a[i]);
  for (std::size_t i = head; i < a.size() - tail; ++i) line('-', a[i]);
  for (std::size_t i = head; i < b.size() - tail; ++i) line('+', b[i]);
  for (std::size_t i = a.size() - tail; i < a_end; ++i) line(' ', a[i]);
  return out.str();
}

std::string read_bytes(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw CfgError(path.string() + ": cannot read: " + error.message());
  if (size > kMaxCfgBytes) throw CfgError(path.string() + ": larger than " + std::to_string(kMaxCfgBytes) + " bytes");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw CfgError(path.string() + ": cannot read");
  return text.str();
}

// When expected is given, the file on disk must still hold exactly those bytes, or nothing is
// written. Returns the backup's path, which is empty when there was no file.
std::filesystem::path replace_file(const std::filesystem::path& path, const std::string& bytes,
                                   const std::optional<std::string>& expected) {
  namespace fs = std::filesystem;
  // A bare file name has no parent, so the backup and the temporary file go in the current folder.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string name = path.filename().string();
  std::error_code error;
  const bool exists = fs::exists(path, error);
  std::string old;
  if (exists) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    old = text.str();
  }
  if (expected && (!exists || old != *expected)) {
    throw CfgError(path.string() +
                   ": changed on disk since it was read; nothing was written: read it again and make the change anew");
  }
  fs::path backup;
  if (exists) {
    backup = folder / (name + ".bak");
    // The backups are tried as name.bak, then name.bak.2 up to name.bak.999; copy_file with no
    // options fails rather than overwrite one.
    for (int i = 2; fs::exists(backup); ++i) {
      if (i > 999) throw CfgError(path.string() + ": 999 backups beside it already; remove some");
      backup = folder / (name + ".bak." + std::to_string(i));
    }
    fs::copy_file(path, backup, fs::copy_options::none, error);
    if (error) throw CfgError(backup.string() + ": cannot keep the backup: " + error.message() + "; nothing was written");
  }
  // The temporary file lies in the same folder so the rename stays on one filesystem. The process
  // id in its name and O_EXCL keep it from reusing an existing file.
  const fs::path temporary = folder / ("." + name + ".new." + std::to_string(::getpid()));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail(temporary, "cannot write the new file");
  std::size_t done = 0;
  // write may store fewer bytes than asked, so it loops until all are written, retrying a call
  // interrupted by a signal.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
      fail(temporary, "cannot write the new file");
    }
    done += static_cast<std::size_t>(wrote);
  }
  // fsync comes before the rename so that the new content is on disk before it takes the file's
  // name.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(temporary.c_str());
    fail(temporary, "cannot write the new file");
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    fail(path, "cannot put the new file in place");
  }
  return backup;
}

}  // namespace panelcfg
