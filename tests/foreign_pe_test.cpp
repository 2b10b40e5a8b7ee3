// PE files nobody here wrote, as the build machine has them: the MinGW-w64 runtime DLLs the cross
// compiler installs and the 32-bit DLLs and programs of Debian's nsis-common (scripts/install-deps
// installs it). inspect and validate give every file a one-line verdict and an exit code, text and
// JSON agree, and nothing crashes. Their time and memory maxima are the benchmark's
// (benchmarks/hostile_files.cpp), not this test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "text_escape.h"

namespace GAUGE_UNITY_ID {

namespace fs = std::filesystem;
using testing_support::ProgramRun;
using testing_support::run_gaugebench;

// Every process of this program walks these folders as it starts (GoogleTest lists the cases
// then), so the walk skips their header folders, which hold no PE file and three quarters of the
// entries.
std::vector<fs::path> foreign_files() {
  std::vector<fs::path> files;
  for (const char* folder : {"/usr/lib/gcc/i686-w64-mingw32", "/usr/i686-w64-mingw32", "/usr/share/nsis"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename() == "include") it.disable_recursion_pending();
      std::string extension = it->path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if ((extension == ".dll" || extension == ".exe") && it->is_regular_file()) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The cross compiler's runtime is always there; nsis-common adds some fifty more.
TEST(ForeignPeFiles, AreThere) {
  const std::size_t files = foreign_files().size();
  RecordProperty("files", static_cast<int>(files));
  EXPECT_GE(files, 10u) << "the MinGW-w64 runtime DLLs are missing";
}

// One case a file, so that the files run side by side.
class ForeignPeFile : public testing::TestWithParam<fs::path> {};

TEST_P(ForeignPeFile, GetsAOneLineVerdictAndAnExitCode) {
  const fs::path& file = GetParam();
  SCOPED_TRACE(file.string());
  const std::string name = bench::escape_text(file.filename().string());

  const ProgramRun inspect = run_gaugebench({"inspect", file.string()});
  ASSERT_TRUE(inspect.exit_code == 0 || inspect.exit_code == 2) << "crashed or hung: " << inspect.exit_code;
  if (inspect.exit_code == 2) {
    EXPECT_EQ(lines(inspect.err), 1u) << inspect.err;
    EXPECT_TRUE(inspect.err.starts_with("gaugebench: error: " + name + ": ")) << inspect.err;
    EXPECT_TRUE(inspect.out.empty());
  } else {
    EXPECT_TRUE(inspect.out.starts_with(name + ": ")) << inspect.out.substr(0, 200);
  }
  const ProgramRun inspect_json = run_gaugebench({"inspect", "--json", file.string()});
  EXPECT_EQ(inspect_json.exit_code, inspect.exit_code);
  EXPECT_TRUE(nlohmann::json::accept(inspect_json.out));

  const ProgramRun validate = run_gaugebench({"validate", file.string()});
  ASSERT_TRUE(validate.exit_code >= 0 && validate.exit_code <= 2) << "crashed or hung: " << validate.exit_code;
  ASSERT_FALSE(validate.out.empty());
  // The verdict is the last line: "FILE: clean (...)", "FILE: NOT clean (...)" or "FILE: unusable: ...".
  const std::string body = validate.out.substr(0, validate.out.size() - 1);
  const std::string verdict = body.substr(body.rfind('\n') + 1);
  const bool unusable = verdict.starts_with(name + ": unusable: ");
  EXPECT_TRUE(verdict.starts_with(name + ": clean (") || verdict.starts_with(name + ": NOT clean (") || unusable)
      << verdict;
  EXPECT_EQ(validate.exit_code == 2, unusable) << verdict;
  // None of them is a gauge module: each is refused (2) or reported (1), none called clean.
  EXPECT_NE(validate.exit_code, 0) << verdict;
  for (std::size_t at = 0; at < validate.out.size(); at = validate.out.find('\n', at) + 1) {
    const std::string line = validate.out.substr(at, validate.out.find('\n', at) - at);
    EXPECT_EQ(line, bench::escape_text(line)) << "raw bytes in the output";
  }
  const ProgramRun validate_json = run_gaugebench({"validate", "--json", file.string()});
  EXPECT_EQ(validate_json.exit_code, validate.exit_code);
  const nlohmann::json doc = nlohmann::json::parse(validate_json.out);
  EXPECT_EQ(doc["exit_code"], validate.exit_code);
}

// Each case is named after its file's path, every character other than a letter or digit made '_'.
INSTANTIATE_TEST_SUITE_P(Files, ForeignPeFile, testing::ValuesIn(foreign_files()), [](const auto& info) {
  std::string name = info.param.relative_path().string();
  std::replace_if(name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
  return name;
});
// Without nsis-common or the cross compiler there are no cases; ForeignPeFiles.AreThere fails then.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ForeignPeFile);

}  // namespace
