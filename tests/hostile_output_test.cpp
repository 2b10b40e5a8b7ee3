// What a module's own bytes can do to the output: names and strings with escape sequences, line
// breaks and bytes that are not UTF-8 are escaped the same way in text and JSON (text_escape.h),
// every finding stays one line, and JSON output is one valid document with the text mode's verdict
// and exit code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "module_files.h"
#include "pe_edits.h"
#include "text_escape.h"

namespace GAUGE_UNITY_ID {

using namespace testing_support;

struct EscapeCase {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeText, KeepsPrintableUtf8AndWritesEveryOtherByteAsHex) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(bench::escape_text(c.in), c.out);
  EXPECT_EQ(bench::escape_text(bench::escape_text(c.in)), c.out) << "escaping twice changes nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeText,
                         ::testing::Values(EscapeCase{"plain", ".text", ".text"},
                                           EscapeCase{"backslash_kept", "a\\b", "a\\b"},
                                           EscapeCase{"escape_sequence", "\x1b[2J", "\\x1b[2J"},
                                           EscapeCase{"line_breaks_and_tab", "a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
                                           EscapeCase{"nul_and_delete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
                                           EscapeCase{"byte_ff", "\xff.data", "\\xff.data"},
                                           EscapeCase{"latin_and_degree_kept",
                                                      "Z\xc3\xa4hler \xc2\xb0"
                                                      "C",
                                                      "Z\xc3\xa4hler \xc2\xb0"
                                                      "C"},
                                           EscapeCase{"c1_control",
                                                      "\xc2\x9b"
                                                      "31m",
                                                      "\\xc2\\x9b31m"},
                                           EscapeCase{"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
                                           EscapeCase{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                                           EscapeCase{"beyond_unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                                           EscapeCase{"truncated_sequence", "\xe2\x82", "\\xe2\\x82"},
                                           EscapeCase{"line_separator", "a\xe2\x80\xa8z", "a\\xe2\\x80\\xa8z"},
                                           EscapeCase{"right_to_left_override",
                                                      "\xe2\x80\xae"
                                                      "cod.exe",
                                                      "\\xe2\\x80\\xaecod.exe"},
                                           EscapeCase{"euro_kept", "\xe2\x82\xac", "\xe2\x82\xac"},
                                           EscapeCase{"emoji_kept", "\xf0\x9f\x9b\xa9", "\xf0\x9f\x9b\xa9"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fuel module with hostile bytes in its first section's name, its export directory's name and
// its gauge name, saved under a file name that holds an escape sequence too.
std::filesystem::path hostile_module() {
  static const std::filesystem::path path = [] {
    ModuleBytes bytes = read_bytes(dist_file("tovel_orvik_fuel.dll"));
    std::memcpy(bytes.data() + section_header(bytes, 0), ".t\x1b[2J\xff\n", 8);
    replace_text(bytes, std::string_view("tovel_orvik_fuel.dll\0", 21),
                 std::string_view("\x1b]0;pwned\x07\xfe\r\n", 14));
    replace_text(bytes, "Orvik Fuel Gauge", "Orv\x1b[31m\xff\x0a\x85Gauge");
    return write_mutant(bytes, "fuel\x1b[1m.dll");
  }();
  return path;
}

// Bytes that may reach a terminal: printable UTF-8 and line ends, nothing else.
::testing::AssertionResult terminal_safe(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (bench::escape_text(line) != line) return ::testing::AssertionFailure() << "raw bytes in: " << line;
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

TEST(HostileBytes, InspectTextEscapesThemAndKeepsOneItemALine) {
  const ProgramRun run = run_gaugebench({"inspect", hostile_module().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(terminal_safe(run.out));
  EXPECT_NE(run.out.find("fuel\\x1b[1m.dll: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  .t\\x1b[2J\\xff\\x0a at 0x"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"\\x1b]0;pwned\\x07\\xfe\\x0d\\x0a\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"Orv\\x1b[31m\\xff\\x0a\\x85Gauge\""), std::string::npos) << run.out;
}

TEST(HostileBytes, InspectJsonIsOneValidDocumentWithTheSameEscapes) {
  const ProgramRun text = run_gaugebench({"inspect", hostile_module().string()});
  const ProgramRun run = run_gaugebench({"inspect", "--json", hostile_module().string()});
  ASSERT_EQ(run.exit_code, text.exit_code) << run.err;
  const nlohmann::json doc = nlohmann::json::parse(run.out);  // throws on bytes that are not UTF-8
  EXPECT_EQ(doc["file"]["sections"][0]["name"], ".t\\x1b[2J\\xff\\x0a");
  EXPECT_EQ(doc["file"]["export_name"], "\\x1b]0;pwned\\x07\\xfe\\x0d\\x0a");
  EXPECT_EQ(doc["gauge"]["name"], "Orv\\x1b[31m\\xff\\x0a\\x85Gauge");
}

TEST(HostileBytes, ValidateTextHasOneLineAFindingAndNoRawBytes) {
  const ProgramRun run = run_gaugebench({"validate", hostile_module().string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_TRUE(terminal_safe(run.out));
  // Every line is a finding or the summary, each starting with the file name.
  const std::string prefix = "fuel\\x1b[1m.dll: ";
  std::size_t lines = 0;
  for (std::size_t at = 0; at < run.out.size(); at = run.out.find('\n', at) + 1, ++lines) {
    EXPECT_EQ(run.out.compare(at, prefix.size(), prefix), 0) << run.out.substr(at, 80);
  }
  EXPECT_GE(lines, 2u);
  EXPECT_NE(run.out.find("module.export-name-mismatch: export directory: the export directory names the module "
                         "'\\x1b]0;pwned\\x07\\xfe\\x0d\\x0a'"),
            std::string::npos)
      << run.out;
}

// With several modules, the good ones' reports and the verdict survive the hostile one.
TEST(HostileBytes, ValidateJsonKeepsEveryModuleAndTheTextVerdict) {
  const std::vector<std::string> modules{dist_file("exhaust_temp.gau").string(), hostile_module().string(),
                                         dist_file("tovel_orvik_mag.dll").string()};
  std::vector<std::string> arguments{"validate"};
  arguments.insert(arguments.end(), modules.begin(), modules.end());
  const ProgramRun text = run_gaugebench(arguments);
  arguments.push_back("--json");
  const ProgramRun run = run_gaugebench(arguments);
  EXPECT_EQ(run.exit_code, text.exit_code);
  EXPECT_EQ(run.exit_code, 1);
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["exit_code"], 1);
  ASSERT_EQ(doc["modules"].size(), 3u);
  EXPECT_EQ(doc["modules"][0]["clean"], true);
  EXPECT_EQ(doc["modules"][1]["file"], "fuel\\x1b[1m.dll");
  EXPECT_EQ(doc["modules"][1]["clean"], false);
  EXPECT_EQ(doc["modules"][2]["clean"], true);
}

// An unusable file still gives one JSON document, with exit code 2 and the error the text mode gives.
TEST(HostileBytes, InspectJsonDescribesAnUnusableFile) {
  ModuleBytes bytes = read_bytes(dist_file("tovel_orvik_fuel.dll"));
  bytes.resize(300);
  const std::filesystem::path file = write_mutant(bytes, "cut\xff.dll");
  const ProgramRun text = run_gaugebench({"inspect", file.string()});
  const ProgramRun run = run_gaugebench({"inspect", "--json", file.string()});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(run.exit_code, 2);
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["usable"], false);
  EXPECT_EQ(doc["exit_code"], 2);
  EXPECT_EQ(doc["file"]["name"], "cut\\xff.dll");
  EXPECT_EQ("gaugebench: error: " + doc["error"].get<std::string>() + "\n", text.err);
  EXPECT_TRUE(terminal_safe(text.err));
}

}  // namespace
