// The panel.cfg reader and writer and the .bmp reader: files as aircraft authors write them read
// right and written back byte for byte, a gauge line changed alone, hostile files refused or
// reported with their line, bitmaps of each kind decoded and lying ones refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bytes.h"
#include "panel_fixtures.h"
#include "panelcfg/bmp_file.h"
#include "panelcfg/cfg_edit.h"
#include "panelcfg/panel_cfg.h"

namespace GAUGE_UNITY_ID {

using testing_support::cfg_text;

// The sample mixes both comment styles, a Windows-1252 title, keys in any case, an upper-case
// [WINDOW00] header, spaces around "=", a key the reader does not know, uneven spacing and a
// trailing comment on a gauge line, and a gauge numbered 03 after 01; the round trip expects all
// of it read and kept.
const std::vector<std::string> kSample = {
    "// An aircraft's panel, as its author wrote it",
    "; a comment of the other kind",
    "[Window Titles]",
    "Window00=Haupt\xE4nel \x80",  // Windows-1252: a-umlaut and the euro sign
    "window01=Radio",
    "",
    "[WINDOW00]",
    "FILE=panel.bmp",
    "size_mm = 640",
    "position=7",
    "ident=MAIN_PANEL",
    "unknown_key=kept as it is",
    "Gauge00=exhaust_temp!Zelmo WW1 EGT,  10 ,20   // the EGT",
    "gauge01=tovel_orvik_fuel!Orvik Fuel Gauge, 300, 20, 150",
    "gauge03=missing!Thing, 500, 20, 80, 60",
    "",
    "[Window01]",
    "size_mm=300,200",
    "background_color=10,20,30",
    "visible=0",
};

// bytes is the whole file as given to parse_cfg; crlf is the line end the reader must report for
// it.
struct RoundTrip {
  const char* name;
  std::string bytes;
  bool crlf;
};

// GoogleTest finds this overload to print a parameter, so a failure shows the case name instead of
// the kilobytes of file text.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class CfgRoundTrip : public testing::TestWithParam<RoundTrip> {};

// apply_edits with no edits must hand back the input unchanged, so the byte order mark, a missing
// final line end and a stray LF all have to survive the parse.
TEST_P(CfgRoundTrip, ReadsTheFileAndWritesItBackByteForByte) {
  const panelcfg::PanelCfg cfg = panelcfg::parse_cfg(GetParam().bytes, "panel.cfg");
  EXPECT_EQ(panelcfg::apply_edits(cfg, {}), GetParam().bytes);
  EXPECT_EQ(cfg.crlf, GetParam().crlf);
  // The streamed message is only evaluated when the expectation fails, so front() is reached only
  // when problems holds an entry.
  EXPECT_TRUE(cfg.problems.empty()) << cfg.problems.front().message;
  ASSERT_EQ(cfg.windows.size(), 2u);
  const panelcfg::Window& main = cfg.windows[0];
  // The title stays as raw Windows-1252 bytes; converting turns 0xE4 into C3 A4 and 0x80 into E2
  // 82 AC.
  EXPECT_EQ(panelcfg::cp1252_to_utf8(main.title), "Haupt\xC3\xA4nel \xE2\x82\xAC");
  EXPECT_EQ(main.file, "panel.bmp");
  EXPECT_EQ(main.size_w, 640);
  // size_mm with a single number sets only the width.
  EXPECT_EQ(main.size_h, std::nullopt);
  EXPECT_EQ(main.position, 7);
  ASSERT_EQ(main.gauges.size(), 3u);
  EXPECT_EQ(main.gauges[0].key, "Gauge00");
  EXPECT_EQ(main.gauges[0].name, "Zelmo WW1 EGT");
  EXPECT_EQ(main.gauges[0].x, 10);
  EXPECT_EQ(main.gauges[0].y, 20);
  EXPECT_EQ(main.gauges[0].w, std::nullopt);
  EXPECT_EQ(main.gauges[1].w, 150);
  // The number comes from the key's digits, so gauge03 is 3 although it is the third gauge line
  // read.
  EXPECT_EQ(main.gauges[2].number, 3);
  EXPECT_EQ(main.gauges[2].h, 60);
  const panelcfg::Window& radio = cfg.windows[1];
  // The lower-case key window01 still gives the second window its title.
  EXPECT_EQ(radio.title, "Radio");
  EXPECT_EQ(radio.size_h, 200);
  EXPECT_FALSE(radio.visible);
  ASSERT_TRUE(radio.background.has_value());
  EXPECT_EQ((*radio.background)[2], 30);
}

// Five encodings of one file. no_last_line_end drops the final two bytes, the "\r\n".
// mixed_mostly_crlf appends one LF line and still expects crlf. The BOM case puts three bytes
// ahead of the first line. The lambda names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Files, CfgRoundTrip,
    testing::Values(RoundTrip{"crlf", cfg_text(kSample), true}, RoundTrip{"lf", cfg_text(kSample, "\n"), false},
                    RoundTrip{"no_last_line_end", cfg_text(kSample).substr(0, cfg_text(kSample).size() - 2), true},
                    RoundTrip{"mixed_mostly_crlf", cfg_text(kSample) + "// added on Linux\n", true},
                    RoundTrip{"utf8_byte_order_mark", "\xEF\xBB\xBF" + cfg_text(kSample), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the value part of the gauge line is rewritten; the key's case, the trailing comment with
// its spacing and the CRLF stay as they were.
TEST(CfgEdit, ChangesTheGaugeLineAloneKeepingItsKeyCommentAndLineEnd) {
  const std::string before = cfg_text(kSample);
  const panelcfg::PanelCfg cfg = panelcfg::parse_cfg(before, "panel.cfg");
  // A copy is edited; cfg itself is not changed, and moved.line tells apply_edits which line to
  // replace.
  panelcfg::GaugeLine moved = cfg.windows[0].gauges[0];
  moved.x = 11;
  moved.w = 200;
  const std::string after =
      panelcfg::apply_edits(cfg, {.replace = {{.line = moved.line, .value = panelcfg::gauge_value(moved), .key = {}}},
                                  .insert = {},
                                  .remove = {}});
  std::string expected = before;
  const std::string old_line = "Gauge00=exhaust_temp!Zelmo WW1 EGT,  10 ,20   // the EGT";
  // Building the expected text by replacing that one line proves every other byte is untouched.
  expected.replace(expected.find(old_line), old_line.size(), "Gauge00=exhaust_temp!Zelmo WW1 EGT, 11, 20, 200   // the EGT");
  EXPECT_EQ(after, expected);
  // Read again, the line says what was written.
  const panelcfg::PanelCfg again = panelcfg::parse_cfg(after, "panel.cfg");
  EXPECT_EQ(again.windows[0].gauges[0].x, 11);
  EXPECT_EQ(again.windows[0].gauges[0].w, 200);
}

// Lines are counted from 1: after = 3 puts the new line after the gauge00 line, and a line given
// without an ending is written with the file's own line end.
TEST(CfgEdit, InsertsAndRemovesWholeLinesWithTheFilesLineEnd) {
  for (const char* end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? "crlf" : "lf");
    const std::string before = cfg_text({"[Window00]", "size_mm=10,10", "gauge00=a!A, 0, 0", "[Window01]"}, end);
    const panelcfg::PanelCfg cfg = panelcfg::parse_cfg(before, "panel.cfg");
    const std::string added = panelcfg::apply_edits(cfg, {.replace = {}, .insert = {{.after = 3, .lines = {"gauge01=b!B, 5, 5"}}}, .remove = {}});
    EXPECT_EQ(added, cfg_text({"[Window00]", "size_mm=10,10", "gauge00=a!A, 0, 0", "gauge01=b!B, 5, 5", "[Window01]"}, end));
    const panelcfg::PanelCfg grown = panelcfg::parse_cfg(added, "panel.cfg");
    EXPECT_EQ(panelcfg::apply_edits(grown, {.replace = {}, .insert = {}, .remove = {4}}), before);
  }
}

struct Hostile {
  const char* name;
  std::string bytes;
  // With id nullptr, line is not checked.
  const char* id;       // the problem reported, or nullptr when the file is refused
  std::size_t line;     // where
  const char* message;  // in the problem or the refusal
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

class CfgHostile : public testing::TestWithParam<Hostile> {};

// A refused file must throw CfgError naming the cause; a reported one keeps at most kMaxProblems +
// 1 problems and at most kMaxWindows windows, and its first problem carries the expected id, line
// and text.
TEST_P(CfgHostile, IsRefusedOrReportedWithItsLine) {
  const Hostile& c = GetParam();
  if (c.id == nullptr) {
    try {
      panelcfg::parse_cfg(c.bytes, "panel.cfg");
      FAIL() << "not refused";
    } catch (const panelcfg::CfgError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    return;
  }
  const panelcfg::PanelCfg cfg = panelcfg::parse_cfg(c.bytes, "panel.cfg");
  ASSERT_FALSE(cfg.problems.empty());
  EXPECT_LE(cfg.problems.size(), panelcfg::kMaxProblems + 1);
  EXPECT_LE(cfg.windows.size(), static_cast<std::size_t>(panelcfg::kMaxWindows));
  EXPECT_EQ(cfg.problems.front().id, c.id);
  EXPECT_EQ(cfg.problems.front().line, c.line);
  EXPECT_NE(cfg.problems.front().message.find(c.message), std::string::npos) << cfg.problems.front().message;
  // Even a file with problems writes back unchanged when there are no edits.
  EXPECT_EQ(panelcfg::apply_edits(cfg, {}), c.bytes);  // kept, every byte
}

std::string thousand_windows() {
  std::string out;
  for (int i = 0; i < 1000; ++i) out += "[Window0" + std::to_string(i) + "]\r\nsize_mm=10,10\r\n";
  return out;
}

// The NUL case passes length 12 so the NUL stays inside the string. A file one byte over
// kMaxCfgBytes is refused before any line is read. The long line is "ident=" plus a million bytes,
// 1000006 in all, and is reported rather than refused. The PNG signature followed by four NUL
// bytes is refused for its NULs.
INSTANTIATE_TEST_SUITE_P(
    Files, CfgHostile,
    testing::Values(
        Hostile{"nul_byte", cfg_text({"[Window00]", std::string("file=a\0b.bmp", 12)}), nullptr, 0, "line 2: a NUL"},
        Hostile{"larger_than_any", std::string(panelcfg::kMaxCfgBytes + 1, 'x'), nullptr, 0, "larger than"},
        Hostile{"line_of_a_megabyte_less", cfg_text({"[Window00]", "ident=" + std::string(1000000, 'a')}),
                "panel.line-too-long", 2, "1000006 bytes"},
        Hostile{"a_thousand_windows", thousand_windows(), "panel.too-many-windows", 201, "Window0100"},
        Hostile{"bitmap_path_leaving_the_folder", cfg_text({"[Window00]", "file=..\\..\\x.bmp"}),
                "panel.path-outside-folder", 2, "not a plain file name"},
        Hostile{"module_with_slashes", cfg_text({"[Window00]", "gauge00=../../bin/sh!X, 0, 0"}),
                "panel.path-outside-folder", 2, "../../bin/sh"},
        Hostile{"gauge_line_without_module", cfg_text({"[Window00]", "gauge00=Clock, 0, 0"}), "panel.line-malformed",
                2, "module!Gauge Name"},
        Hostile{"coordinate_too_far", cfg_text({"[Window00]", "gauge00=a!A, 0, 99999999999"}),
                "panel.line-malformed", 2, "whole numbers"},
        Hostile{"neither_section_nor_key", cfg_text({"[Window00]", "size_mm=10,10", "what is this"}),
                "panel.line-malformed", 3, "neither"},
        Hostile{"binary_not_text", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4, '\0'), nullptr, 0, "NUL"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every field is given positionally, so each entry of the case table fits on one line.
testing_support::BmpSpec spec(int width, int height, int bits, bool top_down, std::int32_t claimed_height,
                              std::uint32_t claimed_colours, std::uint8_t index_beyond) {
  testing_support::BmpSpec out;
  out.width = width;
  out.height = height;
  out.bits = bits;
  out.top_down = top_down;
  out.claimed_height = claimed_height;
  out.claimed_colours = claimed_colours;
  out.index_beyond = index_beyond;
  return out;
}

struct BmpCase {
  const char* name;
  testing_support::BmpSpec spec;
  // With error nullptr the bitmap must decode; otherwise decode_bmp must throw LoadError with that
  // text.
  const char* error;  // nullptr: decodes
};

void PrintTo(const BmpCase& c, std::ostream* os) { *os << c.name; }

class BmpFile : public testing::TestWithParam<BmpCase> {};

// Whatever the row order or pixel depth, the decoded picture must be the one make_bmp draws, top
// row first: red top-left, green top-right, blue bottom-left, grey bottom-right, all opaque.
TEST_P(BmpFile, DecodesEachKindAndRefusesALie) {
  const BmpCase& c = GetParam();
  const std::string bytes = testing_support::make_bmp(c.spec);
  if (c.error != nullptr) {
    try {
      panelcfg::decode_bmp(bytes, "panel.bmp");
      FAIL() << "decoded";
    } catch (const bench::LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      // rfind at position 0 is a starts-with test: every message must begin with the file name.
      EXPECT_EQ(std::string(e.what()).rfind("panel.bmp: ", 0), 0u) << e.what();
    }
    return;
  }
  const bench::Picture p = panelcfg::decode_bmp(bytes, "panel.bmp");
  ASSERT_EQ(p.width, c.spec.width);
  ASSERT_EQ(p.height, c.spec.height);
  // Indices of the last column and the last row.
  const int w = c.spec.width - 1, h = c.spec.height - 1;
  EXPECT_EQ(p.at(0, 0), (bench::Rgba{255, 0, 0, 255}));
  EXPECT_EQ(p.at(w, 0), (bench::Rgba{0, 255, 0, 255}));
  EXPECT_EQ(p.at(0, h), (bench::Rgba{0, 0, 255, 255}));
  EXPECT_EQ(p.at(w, h), (bench::Rgba{128, 128, 128, 255}));
}

// The widths make rows that need padding: 5 pixels at 24 bits are 15 bytes stored in 16, and 5 at
// 8 bits are stored in 8. The failing cases claim 30000 or 9000 rows that the data does not hold,
// a count of 1000 colours for 8 bits, and a top-left pixel of index 200 in a 4-colour palette.
INSTANTIATE_TEST_SUITE_P(
    Files, BmpFile,
    testing::Values(
        BmpCase{"palette_bottom_up", spec(5, 3, 8, false, 0, 0, 0), nullptr},
        BmpCase{"palette_top_down", spec(5, 3, 8, true, 0, 0, 0), nullptr},
        BmpCase{"rgb_bottom_up", spec(5, 4, 24, false, 0, 0, 0), nullptr},
        BmpCase{"rgb_top_down", spec(3, 4, 24, true, 0, 0, 0), nullptr},
        BmpCase{"height_beyond_the_file", spec(5, 3, 8, false, 30000, 0, 0), "truncated"},
        BmpCase{"more_colours_than_bits", spec(5, 3, 8, false, 0, 1000, 0), "1000 colours"},
        BmpCase{"index_beyond_palette", spec(5, 3, 8, false, 0, 0, 200), "colour 200"},
        BmpCase{"larger_than_drawn", spec(5, 3, 24, false, 9000, 0, 0), "larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BmpFile, RefusesWhatIsNoBmp) {
  // A GIF header, a bare "BM" signature and no bytes at all must each throw LoadError.
  for (const std::string& bytes : {std::string("GIF89a and more bytes"), std::string("BM"), std::string()}) {
    SCOPED_TRACE(bytes.size());
    EXPECT_THROW(panelcfg::decode_bmp(bytes, "panel.bmp"), bench::LoadError);
  }
}

TEST(ReplaceFile, KeepsABackupAndRefusesAFileChangedOnDisk) {
  testing_support::ScratchFolder scratch;
  const std::filesystem::path file = scratch.path / "panel.cfg";
  testing_support::write_file(file, "old\r\n");
  // The third argument is what the caller read earlier; when the disk holds something else, the
  // call throws and writes neither the file nor a backup.
  EXPECT_THROW(panelcfg::replace_file(file, "new\r\n", std::string("what the page read\r\n")), panelcfg::CfgError);
  EXPECT_EQ(testing_support::read_text(file), "old\r\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "panel.cfg.bak"));
  const std::filesystem::path backup = panelcfg::replace_file(file, "new\r\n", std::string("old\r\n"));
  EXPECT_EQ(backup, scratch.path / "panel.cfg.bak");
  EXPECT_EQ(testing_support::read_text(file), "new\r\n");
  EXPECT_EQ(testing_support::read_text(backup), "old\r\n");
  // std::nullopt skips the comparison; with panel.cfg.bak already taken, the backup goes to
  // panel.cfg.bak.2 and the first backup stays as it was.
  EXPECT_EQ(panelcfg::replace_file(file, "newer\r\n", std::nullopt), scratch.path / "panel.cfg.bak.2");
  EXPECT_EQ(testing_support::read_text(scratch.path / "panel.cfg.bak"), "old\r\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path)) ++files;
  // panel.cfg and its two backups.
  EXPECT_EQ(files, 3u);  // no temporary left behind
}

TEST(UnifiedDiff, ShowsTheChangedLinesWithThreeOfContext) {
  const std::string before = cfg_text({"1", "2", "3", "4", "5", "6", "7", "8"}, "\n");
  const std::string after = cfg_text({"1", "2", "3", "4", "4a", "5", "6", "7", "8"}, "\n");
  EXPECT_EQ(panelcfg::unified_diff(before, after, "panel.cfg"),
            "--- panel.cfg\n+++ panel.cfg\n@@ -2,6 +2,7 @@\n 2\n 3\n 4\n+4a\n 5\n 6\n 7\n");
  EXPECT_EQ(panelcfg::unified_diff(before, before, "panel.cfg"), "");
}

}  // namespace GAUGE_UNITY_ID
