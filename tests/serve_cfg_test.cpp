// `gaugebench serve` of an aircraft's panel.cfg over HTTP: the windows and gauge lines it serves,
// the modules placed and scaled as their lines say, placeholders with their reasons, and the save:
// only the changed line rewritten, a backup kept, refused when the page's reading is stale, when the
// file changed on disk, or when the page is not at a loopback address.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "module_files.h"
#include "panel_fixtures.h"
#include "serve_support.h"

namespace GAUGE_UNITY_ID {

namespace fs = std::filesystem;
using testing_support::cfg_text;
using testing_support::read_text;

// The panel.cfg every CfgServer case reads: gauge00 carries a trailing comment the save must keep,
// gauge01 adds a width of 150 units, gauge02 names a module absent from the gauge folder, gauge03
// names a gauge the module does not hold, and gauge04 uses exhaust_temp a second time; the
// Window00 title holds the single byte \xC4, which the layout is expected to serve as UTF-8.
const std::vector<std::string> kLines = {
    "[Window Titles]", "Window00=Main \xC4rea", "Window01=Radio", "",
    "[Window00]", "file=panel.bmp", "size_mm=400",
    "gauge00=exhaust_temp!Zelmo WW1 EGT, 0, 0  // keep this comment",
    "gauge01=tovel_orvik_fuel!Orvik Fuel Gauge, 320, 20, 150",
    "gauge02=no_such_module!Clock, 500, 20",
    "gauge03=tovel_orvik_mag!Not Its Name, 600, 0",
    "gauge04=exhaust_temp!Zelmo WW1 EGT, 700, 0", "",
    "[Window01]", "size_mm=300,200", "background_color=10,20,30"};

// Each case gets its own scratch folder, bitmap, cfg and server process, so a save in one case
// never changes the file another case reads.
struct CfgServer : testing::Test {
  testing_support::ScratchFolder scratch;
  fs::path cfg;
  // Kept as written so the cases can compare the file on disk, and its backup, byte for byte with
  // it.
  std::string text = cfg_text(kLines);
  std::unique_ptr<testing_support::ServerProcess> server;

  void SetUp() override {
    fs::create_directories(scratch.path / "panel");
    testing_support::BmpSpec bmp;
    // 800 pixels across a size_mm of 400 gives the scale of 2.0, and 800/2 by 400/2 gives the
    // window's units of {400, 200}.
    bmp.width = 800;  // two panel pixels a unit
    bmp.height = 400;
    bmp.bits = 24;
    testing_support::write_file(scratch.path / "panel" / "panel.bmp", testing_support::make_bmp(bmp));
    cfg = scratch.path / "panel" / "panel.cfg";
    testing_support::write_file(cfg, text);
    server = std::make_unique<testing_support::ServerProcess>(
        std::vector<std::string>{cfg.string(), "--gauges", GAUGE_DIST_DIR, "--port", "0"});
    // Port 0 here means the server never printed its address; its first line and stderr show why.
    ASSERT_NE(server->port(), 0) << server->first_line() << server->err();
  }

  // An empty host leaves the request's own Host header in place; any other value replaces it, to
  // test the server's Host rule.
  testing_support::Reply save(const nlohmann::json& body, const std::string& host = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!host.empty()) headers.emplace_back("Host", host);
    return testing_support::request(*server, boost::beast::http::verb::post, "/api/cfg/save", body.dump(), headers);
  }
};

TEST_F(CfgServer, ServesEachWindowAndPlacesEachLineOrSaysWhyNot) {
  const nlohmann::json layout = testing_support::get_json(*server, "/api/cfg");
  ASSERT_EQ(layout["windows"].size(), 2u);
  EXPECT_EQ(layout["windows"][0]["title"], "Main \xC3\x84rea");
  EXPECT_EQ(layout["windows"][0]["scale"], 2.0);
  EXPECT_EQ(layout["windows"][0]["units"], nlohmann::json({400, 200}));
  EXPECT_EQ(layout["windows"][1]["width"], 300);
  // Indexes into the layout's gauges follow the cfg's gauge lines; an empty placeholder means the
  // line was placed.
  const struct {
    std::size_t index;
    const char* placeholder;
  } kCases[] = {{0, ""}, {1, ""}, {2, "no_such_module not found"}, {3, "holds \"Orvik Starter Switch\""},
                {4, "runs each module once"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.index);
    const std::string reason = layout["gauges"][c.index]["placeholder"];
    if (*c.placeholder == '\0') {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(c.placeholder), std::string::npos) << reason;
    }
  }
  const nlohmann::json panel = testing_support::get_json(*server, "/api/panel");
  // Only gauge00 and gauge01 are placed; the three lines with a placeholder are left off the
  // panel, which puts the fuel gauge at index 1.
  ASSERT_EQ(panel["gauges"].size(), 2u);
  const nlohmann::json& fuel = panel["gauges"][1];
  EXPECT_EQ(fuel["file"], "tovel_orvik_fuel.dll");
  EXPECT_EQ(fuel["x"], 640);       // 320 units, two pixels each
  // The line's y of 20 units is 40 pixels, and 28 more are added for the title.
  EXPECT_EQ(fuel["y"], 28 + 40);   // below the window's title
  // The width of 150 units is 300 pixels, divided by the module's own width in pixels.
  EXPECT_NEAR(fuel["scale"].get<double>(), 300.0 / fuel["width"].get<double>(), 1e-9);
  EXPECT_FALSE(panel["variables"].empty());  // dist's panel.json
  const auto png = testing_support::request(*server, boost::beast::http::verb::get, "/api/cfg/windows/1.png");
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.content_type, "image/png");
  // The cfg has windows 0 and 1 only, so window 7 is not found.
  EXPECT_EQ(testing_support::request(*server, boost::beast::http::verb::get, "/api/cfg/windows/7.png").status, 404);
}

TEST_F(CfgServer, SavesTheChangedLineAloneAndRefusesStaleOrForeignSaves) {
  // The save must echo this token back; a save carrying any other reading is refused.
  const std::string read = testing_support::get_json(*server, "/api/cfg")["read"];
  const nlohmann::json move = {{"read", read}, {"gauges", {{{"line", 8}, {"x", 5}, {"y", 6}, {"w", 120}, {"h", nullptr}}}}};

  const auto foreign = save(move, "10.1.2.3:" + std::to_string(server->port()));
  EXPECT_GE(foreign.status, 400);
  // Both refusals above leave the file exactly as it was written.
  const auto stale = save({{"read", "0"}, {"gauges", move["gauges"]}});
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(read_text(cfg), text);

  const auto saved = save(move);
  ASSERT_EQ(saved.status, 200) << saved.body;
  std::string expected = text;
  const std::string old_line = "gauge00=exhaust_temp!Zelmo WW1 EGT, 0, 0  // keep this comment";
  // Only the coordinate fields change; the comment after them keeps its place and spacing.
  expected.replace(expected.find(old_line), old_line.size(), "gauge00=exhaust_temp!Zelmo WW1 EGT, 5, 6, 120  // keep this comment");
  EXPECT_EQ(read_text(cfg), expected);
  EXPECT_EQ(read_text(cfg.parent_path() / "panel.cfg.bak"), text);
  // The reply's line text leaves the trailing comment out.
  EXPECT_EQ(saved.json()["lines"][0]["text"], "gauge00=exhaust_temp!Zelmo WW1 EGT, 5, 6, 120");

  // Changed on disk since: refused, the file as the other hand left it.
  const std::string by_hand = expected + "; edited by hand\r\n";
  testing_support::write_file(cfg, by_hand);
  const nlohmann::json again = {{"read", saved.json()["read"]}, {"gauges", {{{"line", 9}, {"x", 1}, {"y", 1}}}}};
  const auto refused = save(again);
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.json()["error"].get<std::string>().find("changed on disk"), std::string::npos) << refused.body;
  EXPECT_EQ(read_text(cfg), by_hand);
  // A refused save writes no second backup.
  EXPECT_FALSE(fs::exists(cfg.parent_path() / "panel.cfg.bak.2"));
}

// Served on every address, a request naming any IP literal passes the server's Host rule; only one
// naming loopback may write the file, and a page of another origin may not at all.
TEST(CfgServerOnEveryAddress, SavesOnlyForALoopbackPage) {
  testing_support::ScratchFolder scratch;
  const fs::path cfg = scratch.path / "panel.cfg";
  const std::string text = cfg_text({"[Window00]", "size_mm=400,300", "gauge00=exhaust_temp!Zelmo WW1 EGT, 0, 0"});
  testing_support::write_file(cfg, text);
  testing_support::ServerProcess server({cfg.string(), "--gauges", GAUGE_DIST_DIR, "--bind", "0.0.0.0", "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string port = std::to_string(server.port());
  const nlohmann::json move = {{"read", testing_support::get_json(server, "/api/cfg")["read"]},
                               {"gauges", {{{"line", 3}, {"x", 4}, {"y", 0}}}}};
  // The cases run in order on one file: both refusals come before the loopback save, so each
  // refusal still finds the original text.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } kCases[] = {
      {"another address", {{"Host", "10.1.2.3:" + port}}, 403},
      {"another origin", {{"Host", "127.0.0.1:" + port}, {"Origin", "http://example.com"}}, 403},
      {"loopback", {{"Host", "127.0.0.1:" + port}}, 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto reply =
        testing_support::request(server, boost::beast::http::verb::post, "/api/cfg/save", move.dump(), c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // The file matches the original exactly while the save is refused, and differs once it
    // succeeds.
    EXPECT_EQ(read_text(cfg) == text, c.status != 200);
  }
}

TEST(CfgServerOfAHostileFile, ServesAHugeWindowWithoutAHugePicture) {
  testing_support::ScratchFolder scratch;
  const fs::path cfg = scratch.path / "panel.cfg";
  // A window 100000 units square, plus a bitmap path and a module name that both lead out of the
  // folder.
  testing_support::write_file(cfg, cfg_text({"[Window00]", "size_mm=100000,100000", "background_color=1,2,3",
                                             "file=..\\..\\etc\\x.bmp", "gauge00=../x!Y, 0, 0"}));
  testing_support::ServerProcess server({cfg.string(), "--no-panel", "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  const nlohmann::json layout = testing_support::get_json(server, "/api/cfg");
  EXPECT_EQ(layout["windows"][0]["width"], 100000);
  EXPECT_TRUE(layout["gauges"].empty());  // the module name leaving the folder is no gauge
  const auto png = testing_support::request(server, boost::beast::http::verb::get, "/api/cfg/windows/0.png");
  EXPECT_EQ(png.status, 200);
  // The served picture stays small although the layout keeps the full width of 100000.
  EXPECT_LT(png.body.size(), 1000u);
}

TEST(CfgServerOfAPanelFile, AnswersNullForTheLayout) {
  testing_support::ServerProcess server({testing_support::panel_file(), "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.err();
  // A panel file is not a cfg, so there is no layout to serve and no save route.
  EXPECT_TRUE(testing_support::get_json(server, "/api/cfg").is_null());
  EXPECT_EQ(testing_support::request(server, boost::beast::http::verb::post, "/api/cfg/save", "{}").status, 404);
}

}  // namespace GAUGE_UNITY_ID
