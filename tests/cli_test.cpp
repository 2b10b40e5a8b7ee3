// The gaugebench program as a panel designer meets it: its commands, their output and exit codes,
// and a one-line error with exit code 2 for a missing file, a malformed argument or an unusable
// module.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "../gauges/fuel/fuel_layout.h"
#include "../gauges/mag/mag_layout.h"
#include "cli_support.h"
#include "module_files.h"
#include "png_codec.h"
#include "render.h"

namespace GAUGE_UNITY_ID {

using testing_support::dist_file;
using testing_support::fixture_file;
using testing_support::ProgramRun;
using testing_support::run_gaugebench;

// These are paths of three built modules in dist/, looked up by name in the module table. kMissing
// lies under a folder that does not exist, so every command fails at reading it.
const std::string kFuel = dist_file(testing_support::module_named("fuel").file).string();
const std::string kMag = dist_file(testing_support::module_named("mag").file).string();
const std::string kThrottle = dist_file(testing_support::module_named("throttle").file).string();
const std::string kMissing = "/nonexistent/folder/missing_gauge.dll";

// Every module this repository builds, in dist/.
std::vector<std::string> every_module() {
  // There is one path per entry of kModules, in table order, so a module added there joins the
  // clean validate case below.
  std::vector<std::string> files;
  for (const testing_support::Module& module : testing_support::kModules)
    files.push_back(dist_file(module.file).string());
  return files;
}

std::string text_file() {
  // The file is made once per process and then reused. It is plain text under a .dll name, so
  // inspect rejects it for lacking the MZ signature.
  static const std::filesystem::path path = [] {
    const std::filesystem::path p = testing_support::scratch_folder() / "notes.dll";
    std::ofstream(p) << "not a module\n";
    return p;
  }();
  return path.string();
}

// Stands for an output path in a scratch folder of the case's own.
constexpr const char* kOut = "OUT";

struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;  // kOut for the output path
  const char* fragment;  // the error line names what is wrong
};

// This lets gtest name a case by its name field instead of printing the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CommandLineErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineErrors, AreOneLineOnStderrWithExitCode2) {
  const ErrorCase& c = GetParam();
  // Each case gets its own folder, so output paths never meet between cases. The folder is removed
  // right after the run.
  const std::filesystem::path scratch = testing_support::scratch_folder();
  std::vector<std::string> arguments = c.arguments;
  for (std::string& argument : arguments) {
    // Only arguments equal to the placeholder are swapped; a case without an output keeps its
    // words as given.
    if (argument == kOut) argument = (scratch / "out").string();
  }
  const ProgramRun run = run_gaugebench(arguments);
  std::filesystem::remove_all(scratch);
  // The captured output follows each failed expectation, to show what the program said.
  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  EXPECT_TRUE(run.err.starts_with("gaugebench: ")) << run.err;
  // Exactly one newline means the message is a single line that ends in one.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find(c.fragment), std::string::npos) << run.err;
}

// Case names become test names, so they use only letters, digits and underscores. In the integer
// case, 4294967296 is 2^32, one more than the largest 32-bit unsigned value and beyond any signed
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineErrors,
    ::testing::Values(
        ErrorCase{"inspect_missing_file", {"inspect", kMissing}, "missing_gauge.dll: cannot read"},
        ErrorCase{"validate_missing_file", {"validate", kMissing}, "missing_gauge.dll: cannot read"},
        ErrorCase{"render_missing_file", {"render", kMissing, "-o", kOut}, "missing_gauge.dll: cannot read"},
        ErrorCase{"click_missing_file", {"click", kMissing, "1", "2"}, "missing_gauge.dll: cannot read"},
        ErrorCase{"preview_missing_folder", {"preview", "/nonexistent/dist", "-o", kOut}, "/nonexistent/dist"},
        ErrorCase{"variable_without_value", {"click", kMag, "80", "80", "--var", "136"}, "--var '136'"},
        ErrorCase{
            "variable_token_not_a_number", {"render", kFuel, "--var", "fuel=3", "-o", kOut}, "--var 'fuel=3'"},
        ErrorCase{"variable_value_not_a_number",
                  {"render", kFuel, "--var", "304=lots", "-o", kOut},
                  "--var '304=lots'"},
        ErrorCase{"variable_integer_too_large",
                  {"click", kMag, "80", "80", "--var", "132=i32:4294967296"},
                  "--var '132=i32:4294967296'"},
        ErrorCase{"click_point_malformed", {"render", kFuel, "--click", "5", "-o", kOut}, "--click '5'"},
        ErrorCase{"value_malformed", {"render", kFuel, "--value", "1=x", "-o", kOut}, "--value '1=x'"},
        ErrorCase{"inspect_a_program", {"inspect", fixture_file("fixture_program.exe").string()}, "not a DLL"},
        ErrorCase{"inspect_a_text_file", {"inspect", text_file()}, "no 'MZ' signature"},
        ErrorCase{"render_an_importing_module",
                  {"render", fixture_file("fixture_importing.dll").string(), "-o", kOut},
                  "a gauge module must import nothing"},
        ErrorCase{"unknown_option", {"render", kFuel, "--bogus", "-o", kOut}, "--bogus"},
        ErrorCase{"output_required", {"render", kFuel}, "--output is required"},
        ErrorCase{"no_command", {}, "subcommand"}),
    [](const auto& info) { return std::string(info.param.name); });

// Help goes to stdout with exit code 0 and must mention each of the five commands.
TEST(CommandLineHelp, NamesTheExitCodes) {
  const ProgramRun run = run_gaugebench({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("Exit codes: 0 success"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2 a missing or unusable file, a malformed argument or any other usage error"),
            std::string::npos);
  for (const char* command : {"inspect", "validate", "render", "click", "preview"}) {
    EXPECT_NE(run.out.find(command), std::string::npos) << command;
  }
}

struct ValidateCase {
  const char* name;
  std::vector<std::string> modules;
  int exit_code;
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class ValidateCommand : public ::testing::TestWithParam<ValidateCase> {};

// The JSON's exit_code must match the process's own exit code. The modules array must list one
// entry per file given, even when a file is unusable.
TEST_P(ValidateCommand, ExitCodeAndJsonAgree) {
  const ValidateCase& c = GetParam();
  std::vector<std::string> arguments{"validate", "--json"};
  arguments.insert(arguments.end(), c.modules.begin(), c.modules.end());
  const ProgramRun run = run_gaugebench(arguments);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  // json::parse throws on output that is not JSON, which fails the test.
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["exit_code"], c.exit_code);
  ASSERT_EQ(doc["modules"].size(), c.modules.size());
}

// The cases expect exit codes 0, 1 and 2 for clean, flawed and unusable modules. In one_unusable
// the program file comes first, and two entries are still expected, so its failure does not stop
// fuel from being checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateCommand,
    ::testing::Values(ValidateCase{"our_modules_clean", every_module(), 0},
                      ValidateCase{"one_flawed", {kFuel, fixture_file("fixture_flaw_clobbers_ebx.dll").string()}, 1},
                      ValidateCase{"one_unusable", {fixture_file("fixture_program.exe").string(), kFuel}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateCommandText, OneLineAFindingThenASummary) {
  const std::string file = fixture_file("fixture_flaw_dial_table_unordered.dll").string();
  const ProgramRun run = run_gaugebench({"validate", file});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("fixture_flaw_dial_table_unordered.dll: fail needle.dial-table-not-increasing: element 1 "
                         "(needle at 0x"),
            std::string::npos)
      << run.out;
  // The summary counts one fail and also one note from the same fixture.
  EXPECT_NE(run.out.find("fixture_flaw_dial_table_unordered.dll: NOT clean (1 fail, 0 warn, 1 note)"),
            std::string::npos)
      << run.out;
}

TEST(RenderCommand, WritesThePictureTheLibraryDraws) {
  const std::filesystem::path png = testing_support::scratch_folder() / "fuel.png";
  // 0x12F is variable 303 written in hex, which is why the state below sets 303. At --scale 2 the
  // picture is twice the dial's size.
  const ProgramRun run = run_gaugebench(
      {"render", kFuel, "--var", "304=20", "--var", "0x12F=5", "--var", "305=3", "--scale", "2", "-o", png.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("element 1 (needle): value 1.0598000000000001"), std::string::npos) << run.out;
  const std::string size = std::to_string(2 * layout::fuel::kDial.width) + " x " +
                           std::to_string(2 * layout::fuel::kDial.height);  // at scale 2
  // The wrote line names the path and the size as width x height.
  EXPECT_NE(run.out.find("wrote " + png.string() + " (" + size + ")"), std::string::npos) << run.out;

  bench::GaugeState state;
  // Each variable holds the 8 bytes of a double, with the same values the command line gave.
  state.variables = {{304, std::bit_cast<std::array<std::uint8_t, 8>>(20.0)},
                     {303, std::bit_cast<std::array<std::uint8_t, 8>>(5.0)},
                     {305, std::bit_cast<std::array<std::uint8_t, 8>>(3.0)}};
  bench::RenderOptions options;
  options.scale = 2;
  // The same fuel module, loaded through the library, set up and rendered with the same state and
  // scale, must match the written PNG pixel for pixel.
  auto host = testing_support::load_dist("tovel_orvik_fuel.dll");
  bench::set_up(*host, state);
  const bench::Picture expected = bench::render(*host, options).picture;
  const bench::Picture written = bench::read_png(png);
  EXPECT_EQ(written.width, 2 * layout::fuel::kDial.width);
  EXPECT_TRUE(written.pixels == expected.pixels);
}

TEST(RenderCommand, ClicksTurnTheMagnetoKey) {
  const std::filesystem::path png = testing_support::scratch_folder() / "mag.png";
  // These are three clicks at the same point on the magneto key. Afterwards the frame image
  // reports value 3 and frame bitmap 309 drawn at the key's origin.
  const ProgramRun run =
      run_gaugebench({"render", kMag, "--click", "80,80", "--click", "80,80", "--click", "80,80", "-o", png.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string key_origin =
      "(" + std::to_string(layout::mag::kKeyOrigin.x) + ", " + std::to_string(layout::mag::kKeyOrigin.y) + ")";
  EXPECT_NE(run.out.find("element 1 (frame image): value 3, frame bitmap 309 at " + key_origin), std::string::npos)
      << run.out;
}

struct ClickCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<const char*> lines;  // fragments the output holds
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class ClickCommand : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickCommand, PrintsTheAreaTheVariablesReadAndTheEventsSent) {
  const ProgramRun run = run_gaugebench(GetParam().arguments);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Every fragment must appear somewhere in the output; their order is not checked.
  for (const char* line : GetParam().lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClickCommand,
    ::testing::Values(
        ClickCase{"magneto_right_knob_below_threshold",
                  {"click", kMag, "80", "75"},
                  {"area: record 3, box (56, 60, 43, 40) in background pixels", "point in the area: (24, 15)",
                   "variables read:\n  136 (0x88): not set", "events sent: none"}},
        ClickCase{"magneto_right_knob_above_threshold",
                  {"click", kMag, "80", "75", "--var", "136=1000.5"},
                  {"136 (0x88): 1000.5", "events sent:\n  0x101e8 (66024) parameter 0"}},
        ClickCase{"magneto_starter_at_auf", {"click", kMag, "50", "130"}, {"area: record 6", "events sent: none"}},
        ClickCase{"throttle_left_lever_top_row",
                  {"click", kThrottle, "20", "33"},
                  {"area: record 1", "variables read: none", "0x1011c (65820) parameter 16364"}},
        ClickCase{"throttle_middle_lever_last_row",
                  {"click", kThrottle, "60", "259"},
                  {"area: record 2", "0x10183 (65923) parameter 0"}},
        ClickCase{"fuel_has_no_areas", {"click", kFuel, "5", "5"}, {"no mouse area holds (5, 5)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewCommand, RendersEveryModuleInItsStatesWithAPage) {
  const std::filesystem::path dist = testing_support::scratch_folder();
  // Three built modules are copied into a fresh folder, the throttle under a .gau name. Preview
  // writes one folder per module, named by its file name without the last extension.
  std::filesystem::copy_file(kFuel, dist / "tovel_orvik_fuel.dll");
  std::filesystem::copy_file(kMag, dist / "tovel_orvik_mag.dll");
  std::filesystem::copy_file(kThrottle, dist / "TOVEL_throttle.single_prop.gau");
  const ProgramRun run = run_gaugebench({"preview", dist.string(), "-o", (dist / "preview").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto pictures = [&](const char* stem) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dist / "preview" / stem)) {
      names.push_back(entry.path().filename().string());
    }
    // The names are sorted because directory_iterator gives no order; the numbered prefixes then
    // put them in the order preview made them.
    std::sort(names.begin(), names.end());
    return names;
  };
  // As set-up leaves it, then each of the four dial points and the three steps between them.
  EXPECT_EQ(pictures("tovel_orvik_fuel"),
            (std::vector<std::string>{"00-as-set-up.png", "01-needle1-point0.png", "02-needle1-between0-1.png",
                                      "03-needle1-point1.png", "04-needle1-between1-2.png", "05-needle1-point2.png",
                                      "06-needle1-between2-3.png", "07-needle1-point3.png"}));
  // Every one of the key's five frames.
  EXPECT_EQ(pictures("tovel_orvik_mag"),
            (std::vector<std::string>{"00-as-set-up.png", "01-frame1-0.png", "02-frame1-1.png", "03-frame1-2.png",
                                      "04-frame1-3.png", "05-frame1-4.png"}));
  // The levers at rest, midway and full together, then each alone at full travel.
  EXPECT_EQ(pictures("TOVEL_throttle.single_prop"),
            (std::vector<std::string>{"00-as-set-up.png", "01-sliders-rest.png", "02-sliders-midway.png",
                                      "03-sliders-full.png", "04-slider1y-full.png", "05-slider2y-full.png",
                                      "06-slider3y-full.png"}));
  // The index page names the modules, links their pictures and describes each picture's state in
  // words.
  const std::string page = testing_support::read_text(dist / "preview" / "index.html");
  for (const char* fragment :
       {"Orvik Fuel Gauge", "Orvik Starter Switch", "TOVEL_throttle.single_prop", "tovel_orvik_mag/03-frame1-2.png",
        "frame image [1] frame 2: bitmap 306", "sliders midway: [1] y 8192, [2] y 8192, [3] y 8192"}) {
    EXPECT_NE(page.find(fragment), std::string::npos) << fragment;
  }
  // 8 fuel pictures, 6 magneto pictures and 7 throttle pictures make the 21 counted.
  EXPECT_NE(run.out.find("previewed 3 of 3 module(s), 21 picture(s)"), std::string::npos) << run.out;
}

}  // namespace
