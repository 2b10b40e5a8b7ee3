// `gaugebench panel check`, `install` and `uninstall` on aircraft panel folders made here: every
// finding of the panel phase shown firing on a file made for it, a clean panel clean, text and
// JSON as validate's, and install and uninstall that change exactly what they say and nothing twice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>

#include "catalogue.h"
#include "cli_support.h"
#include "module_files.h"
#include "panel_fixtures.h"
#include "panelcfg/gauge_lookup.h"
#include "panelcfg/panel_check.h"

namespace GAUGE_UNITY_ID {

namespace fs = std::filesystem;
using testing_support::cfg_text;
using testing_support::read_text;
using testing_support::write_file;

// A panel folder with an 800 x 400 8-bit panel.bmp, a broken.bmp, a broken.gau and `cfg` as panel.cfg.
fs::path aircraft(const fs::path& scratch, const std::string& cfg) {
  // broken.bmp is the first 500 bytes of an 800 x 400 bitmap whose pixel rows alone need 320000,
  // and broken.gau starts with "MZ" but holds nothing more; the firing cases point at these files.
  const fs::path panel = scratch / "aircraft" / "panel";
  fs::create_directories(panel);
  testing_support::BmpSpec bmp;
  bmp.width = 800;
  bmp.height = 400;
  write_file(panel / "panel.bmp", testing_support::make_bmp(bmp));
  write_file(panel / "broken.bmp", testing_support::make_bmp(bmp).substr(0, 500));
  write_file(panel / "broken.gau", "MZ but nothing more");
  write_file(panel / "panel.cfg", cfg);
  return panel / "panel.cfg";
}

// Reused gauge lines; kFuel gives its width of 150 and sits at x 320.
const std::string kEgt = "gauge00=exhaust_temp!Zelmo WW1 EGT, 0, 0";
const std::string kFuel = "gauge01=tovel_orvik_fuel!Orvik Fuel Gauge, 320, 0, 150";

// id is the finding the panel.cfg made of lines must produce.
struct FiringCase {
  const char* id;
  std::vector<std::string> lines;
};

// The gauge name is read from the fixture module itself, so the line names a gauge the module has,
// and the finding expected is about validating the module.
std::string flawed_line() {
  const fs::path flawed = testing_support::fixture_file("fixture_flaw_clobbers_ebx.dll");
  panelcfg::GaugeLookup lookup(flawed.parent_path(), {});
  return "gauge00=fixture_flaw_clobbers_ebx!" + lookup.info(flawed).name + ", 0, 0";
}

// Each case changes one thing from a plain window: gauge00 followed by gauge02, the same line
// twice, a gauge at x 600, a fuel gauge at x 100 over the EGT, keys and sections numbered 100, a
// title for Window01 with no [Window01] section, and a window whose size_mm has one number and no
// bitmap.
std::vector<FiringCase> firing_cases() {
  const std::string main = "[Window00]";
  const std::string bitmap = "file=panel.bmp";
  return {
      {"panel.bitmap-missing", {main, "file=nothing.bmp", "size_mm=10,10"}},
      {"panel.bitmap-unreadable", {main, "file=broken.bmp", "size_mm=10,10"}},
      {"panel.gauge-name-not-found", {main, bitmap, "gauge00=exhaust_temp!Exhaust, 0, 0"}},
      {"panel.gauge-number-gap", {main, bitmap, kEgt, "gauge02=tovel_orvik_fuel!Orvik Fuel Gauge, 320, 0, 150"}},
      {"panel.gauge-number-repeated", {main, bitmap, kEgt, kEgt}},
      {"panel.gauge-outside-window", {main, bitmap, "gauge00=exhaust_temp!Zelmo WW1 EGT, 600, 0"}},
      {"panel.gauges-overlap", {main, bitmap, kEgt, "gauge01=tovel_orvik_fuel!Orvik Fuel Gauge, 100, 0, 150"}},
      {"panel.line-malformed", {main, bitmap, "size_mm=wide"}},
      {"panel.line-too-long", {main, bitmap, "ident=" + std::string(5000, 'x')}},
      {"panel.module-fails-validate", {main, bitmap, flawed_line()}},
      {"panel.module-not-found", {main, bitmap, "gauge00=no_such_module!Clock, 0, 0"}},
      {"panel.module-unusable", {main, bitmap, "gauge00=broken!Clock, 0, 0"}},
      {"panel.no-window", {"[Window Titles]", "; nothing else"}},
      {"panel.path-outside-folder", {main, "file=..\\..\\panel.bmp", "size_mm=10,10"}},
      {"panel.too-many-gauges", {main, bitmap, "gauge100=exhaust_temp!Zelmo WW1 EGT, 0, 0"}},
      {"panel.too-many-windows", {"[Window100]", bitmap}},
      {"panel.window-section-missing", {"[Window Titles]", "Window00=Main", "Window01=Radio", main, bitmap}},
      {"panel.window-size-missing", {main, "size_mm=300"}},
  };
}

// The catalogue says which checks belong to the panel phase. Comparing the fired set with it fails
// both when a panel check has no case here and when a case names an id the catalogue does not
// list.
TEST(PanelCheck, EveryFindingOfThePanelPhaseFiresOnAFileMadeForIt) {
  std::set<std::string> declared, fired;
  for (const bench::CheckInfo& check : bench::catalogue()) {
    if (check.phase == bench::Phase::kPanel) declared.insert(std::string(check.id));
  }
  for (const FiringCase& c : firing_cases()) {
    SCOPED_TRACE(c.id);
    testing_support::ScratchFolder scratch;
    const fs::path cfg = aircraft(scratch.path, cfg_text(c.lines));
    // Gauges are looked up in the built gauges' folder and in the fixtures' folder.
    const bench::ValidationReport report =
        panelcfg::check_panel(cfg, {fs::path(GAUGE_DIST_DIR), testing_support::fixture_file("x").parent_path()},
                              bench::Machine::period());
    // usable must hold: each case has to be reported as a finding, not refused.
    ASSERT_TRUE(report.usable) << report.error;
    std::string all;
    // Every finding as one line, shown when an expectation fails.
    for (const bench::Finding& f : report.findings) all += f.id + ": " + f.where + ": " + f.message + "\n";
    EXPECT_TRUE(report.has(c.id)) << all;
    EXPECT_EQ(report.exit_code(), 1) << all;
    fired.insert(c.id);
  }
  EXPECT_EQ(fired, declared);
}

// file=Panel.BMP differs in case from panel.bmp on disk, and Window01's title holds a Windows-1252
// byte, yet the panel must check clean.
const std::vector<std::string> kClean = {
    "// made by the tests", "[Window Titles]", "Window00=Main Panel", "Window01=Radio \x80", "",
    "[Window00]", "file=Panel.BMP", "size_mm=800", kEgt, kFuel,
    "", "[Window01]", "size_mm=300,200", "background_color=0,0,0",
    "gauge00=tovel_orvik_mag!Orvik Starter Switch, 0, 0"};

TEST(PanelCheck, ACleanPanelIsCleanInTextAndJsonWithValidatesExitCodes) {
  testing_support::ScratchFolder scratch;
  const fs::path cfg = aircraft(scratch.path, cfg_text(kClean));
  const auto text = testing_support::run_gaugebench({"panel", "check", cfg.string(), "--gauges", GAUGE_DIST_DIR});
  EXPECT_EQ(text.exit_code, 0) << text.out << text.err;
  EXPECT_EQ(text.out, "panel.cfg: clean (0 fail, 0 warn, 0 note)\n");
  write_file(cfg, cfg_text(kClean) + "gauge01=no_such!X, 200, 0\r\n");
  const auto json = testing_support::run_gaugebench({"panel", "check", cfg.string(), "--gauges", GAUGE_DIST_DIR, "--json"});
  EXPECT_EQ(json.exit_code, 1);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["exit_code"], 1);
  const nlohmann::json& finding = doc["modules"][0]["findings"][0];
  EXPECT_EQ(finding["id"], "panel.module-not-found");
  EXPECT_EQ(finding["severity"], "fail");
  EXPECT_EQ(finding["where"], "line 16 [Window01] gauge01");
  // The literal's length of 11 keeps the NUL; a refused file exits 2, unlike a file with findings,
  // which exits 1.
  write_file(cfg, std::string("[Window00]\0", 11));
  const auto refused = testing_support::run_gaugebench({"panel", "check", cfg.string()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("line 1: a NUL byte"), std::string::npos) << refused.err;
}

// Counting folder entries shows whether a run added or left any file.
std::size_t files_in(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

TEST(Install, AddsEachGaugeWhereItOverlapsNoneOnceAndUninstallTakesOutExactlyThat) {
  testing_support::ScratchFolder scratch;
  const std::string original = cfg_text({"[Window00]", "file=panel.bmp", "gauge00=exhaust_temp!Zelmo WW1 EGT, 0, 0  // mine", "", "[Window01]", "size_mm=10,10"});
  const fs::path cfg = aircraft(scratch.path, original);
  const fs::path panel = cfg.parent_path();
  // The EGT module is put in place by the test, so the existing gauge00 resolves; uninstall must
  // leave it because install did not bring it.
  fs::copy_file(testing_support::dist_file("exhaust_temp.gau"), panel / "exhaust_temp.gau");
  const std::string fuel = testing_support::dist_file("tovel_orvik_fuel.dll").string();
  const std::string mag = testing_support::dist_file("tovel_orvik_mag.dll").string();
  const std::size_t before = files_in(panel);

  // A dry run only prints the diff: the cfg and the folder stay as they were, and the printed
  // lines keep the file's CRLF ends.
  const auto dry = testing_support::run_gaugebench({"install", fuel, mag, "--into", panel.string(), "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(read_text(cfg), original);
  EXPECT_EQ(files_in(panel), before);
  EXPECT_NE(dry.out.find("+gauge01=tovel_orvik_fuel!Orvik Fuel Gauge, 300, 0\r\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("+gauge02=tovel_orvik_mag!Orvik Starter Switch, 509, 0\r\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("@@ -1,6 +1,8 @@"), std::string::npos) << dry.out;

  const auto first = testing_support::run_gaugebench({"install", fuel, mag, "--into", panel.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string installed = read_text(cfg);
  // The new gauges go after the window's last gauge, before the blank line, numbered on from 00;
  // the author's "// mine" comment is kept.
  EXPECT_EQ(installed, cfg_text({"[Window00]", "file=panel.bmp", "gauge00=exhaust_temp!Zelmo WW1 EGT, 0, 0  // mine",
                                 "gauge01=tovel_orvik_fuel!Orvik Fuel Gauge, 300, 0",
                                 "gauge02=tovel_orvik_mag!Orvik Starter Switch, 509, 0", "", "[Window01]",
                                 "size_mm=10,10"}));
  // The backup holds the cfg as it was before the first real install.
  EXPECT_EQ(read_text(panel / "panel.cfg.bak"), original);
  EXPECT_EQ(read_text(panel / "tovel_orvik_mag.dll"), read_text(mag));
  const auto check = testing_support::run_gaugebench({"panel", "check", cfg.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out;

  const std::size_t after_first = files_in(panel);
  // Installing the same modules again changes nothing and adds no file, not even a second backup.
  const auto second = testing_support::run_gaugebench({"install", fuel, mag, "--into", panel.string()});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.out.find("nothing to change"), std::string::npos) << second.out;
  EXPECT_EQ(read_text(cfg), installed);
  EXPECT_EQ(files_in(panel), after_first);

  // Uninstall gives back the original bytes and deletes the two modules it copied in.
  const auto removed = testing_support::run_gaugebench({"uninstall", fuel, mag, "--from", panel.string()});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(read_text(cfg), original);
  EXPECT_FALSE(fs::exists(panel / "tovel_orvik_mag.dll"));
  EXPECT_FALSE(fs::exists(panel / "tovel_orvik_fuel.dll"));
  EXPECT_TRUE(fs::exists(panel / "exhaust_temp.gau"));
}

TEST(Install, PlacesAtTheGivenPointRenumbersOnUninstallAndRefusesAnotherFileOfTheName) {
  testing_support::ScratchFolder scratch;
  // A file with LF line ends, holding a window with no gauges.
  const fs::path cfg = aircraft(scratch.path, cfg_text({"[Window00]", "file=panel.bmp"}, "\n"));
  const fs::path panel = cfg.parent_path();
  const std::string fuel = testing_support::dist_file("tovel_orvik_fuel.dll").string();
  const std::string egt = testing_support::dist_file("exhaust_temp.gau").string();
  // --at places the gauge at exactly 7,9; the next install, given no point, picks 216,0 itself.
  ASSERT_EQ(testing_support::run_gaugebench({"install", fuel, "--into", panel.string(), "--at", "7,9"}).exit_code, 0);
  ASSERT_EQ(testing_support::run_gaugebench({"install", egt, "--into", panel.string()}).exit_code, 0);
  EXPECT_EQ(read_text(cfg), cfg_text({"[Window00]", "file=panel.bmp", "gauge00=tovel_orvik_fuel!Orvik Fuel Gauge, 7, 9",
                                      "gauge01=exhaust_temp!Zelmo WW1 EGT, 216, 0"}, "\n"));
  // Removing gauge00 renumbers the remaining EGT gauge from gauge01 to gauge00.
  ASSERT_EQ(testing_support::run_gaugebench({"uninstall", fuel, "--from", panel.string()}).exit_code, 0);
  EXPECT_EQ(read_text(cfg), cfg_text({"[Window00]", "file=panel.bmp", "gauge00=exhaust_temp!Zelmo WW1 EGT, 216, 0"}, "\n"));

  // A different file now holds the module's name in the folder; install must exit 2 and leave it
  // as it is.
  write_file(panel / "tovel_orvik_fuel.dll", "another file of the name");
  const auto refused = testing_support::run_gaugebench({"install", fuel, "--into", panel.string()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("a different module of this name"), std::string::npos) << refused.err;
  EXPECT_EQ(read_text(panel / "tovel_orvik_fuel.dll"), "another file of the name");
  // --window 3 names a section the cfg lacks, so the install is refused with exit 2.
  const auto no_window = testing_support::run_gaugebench({"install", egt, "--into", panel.string(), "--window", "3"});
  EXPECT_EQ(no_window.exit_code, 2);
  EXPECT_NE(no_window.err.find("no [Window03] section"), std::string::npos) << no_window.err;
}

}  // namespace GAUGE_UNITY_ID
