// Inputs the fuzzer once found to crash or hang the bench, kept so that they never do again: each
// is parsed, inspected and validated to an end, as the fuzz target does.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cli_support.h"
#include "emulator.h"
#include "host.h"
#include "inspect.h"
#include "validate.h"

namespace GAUGE_UNITY_ID {

// What validating each kept input must report, besides ending; every kept input is listed here.
const std::map<std::string, std::string> kExpected = {
    // Read a misaligned double out of a packed record (undefined behaviour the sanitizers caught).
    {"crash-b00d406b0c7cb8ae380eee1f260cb63dc1ab5967", "module.version-missing"},
    // A callback that never returns, swept again and again until the fuzzer gave up.
    {"timeout-7ff718467586b90ad217380483867202f5b6a8e4", "call.endless"},
};

TEST(FuzzRegressions, EveryKeptInputIsHandledToAnEnd) {
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(GAUGE_FUZZ_REGRESSIONS)) {
    const std::filesystem::path& file = entry.path();
    SCOPED_TRACE(file.filename().string());
    const auto expected = kExpected.find(file.filename().string());
    ASSERT_NE(expected, kExpected.end()) << "a kept input without its expected finding";
    ++seen;
    const std::vector<std::uint8_t> bytes = testing_support::read_bytes(file);
    std::optional<bench::PeImage> image;
    try {
      image.emplace(bench::PeImage::parse(bytes, file.filename().string()));
    } catch (const bench::LoadError& e) {
      ADD_FAILURE() << "no longer parses: " << e.what();
      continue;
    }
    try {
      bench::inspect_image(*image);
    } catch (const bench::HostError&) {
    } catch (const bench::GuestFault&) {
    } catch (const bench::EmulatorError&) {
    }
    // The kept inputs are modules of 1.0.0, built for SSE2 math: validated on a machine that runs them.
    const bench::ValidationReport report =
        bench::validate_image(std::move(*image), bench::Machine::named("pentium4", "xp"));
    EXPECT_TRUE(report.has(expected->second));
  }
  EXPECT_EQ(seen, kExpected.size());
}

}  // namespace
