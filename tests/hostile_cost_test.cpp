// What a module claims costs nothing until the file holds it: a 62 KB module whose header claims
// 64 MiB of memory, or a section of 60 MiB, is inspected, validated and rendered in the memory its
// bytes need. Measured as the process's peak resident memory (reset before each command), not as
// time: the speed of these commands is measured by the benchmarks.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "inspect.h"
#include "module_files.h"
#include "loader_edits.h"
#include "pe_format.h"
#include "render.h"
#include "validate.h"

namespace GAUGE_UNITY_ID {

using namespace testing_support;

// The process's peak resident memory in KiB since the last reset, or -1 where Linux keeps none.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

long current_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// How much the peak resident memory grew while `work` ran, in KiB.
long growth_kib(const std::function<void()>& work) {
  if (!reset_peak()) return -1;
  const long before = current_kib();
  work();
  return peak_kib() - before;
}

struct ClaimCase {
  const char* name;
  void (*edit)(ModuleBytes&);
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

class ClaimBeyondFile : public ::testing::TestWithParam<ClaimCase> {};

// The claim is 64 MiB; every command together stays within a quarter of it, three loads included.
TEST_P(ClaimBeyondFile, CostsTheMemoryOfTheBytesThereNotOfTheClaim) {
  ModuleBytes bytes = read_bytes(dist_file("TOVEL_throttle.single_prop.gau"));
  GetParam().edit(bytes);
  const bench::PeImage image = bench::PeImage::parse(bytes, "TOVEL_throttle.single_prop.gau");
  bench::ValidationReport report;
  const long kib = growth_kib([&] {
    report = bench::validate_image(image);
    bench::inspect_image(image);
    auto host = std::make_unique<bench::Host>(image);
    bench::set_up(*host, {});
    bench::RenderOptions options;
    options.scale = 2;
    bench::render(*host, options);
  });
  if (kib < 0) GTEST_SKIP() << "no peak-memory figures on this system";
#if !GAUGE_SANITIZED
  EXPECT_LT(kib, 16 * 1024) << "KiB";
#else
  // Under AddressSanitizer freed memory stays resident in its quarantine, which the growth measures
  // too (some 50 MB); it still stays below the claim, which the three loads once made 200 MB.
  EXPECT_LT(kib, 64 * 1024) << "KiB";
#endif
  RecordProperty("peak_growth_kib", static_cast<int>(kib));
  EXPECT_TRUE(report.has("loader.claim-beyond-file"));
  EXPECT_EQ(report.exit_code(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, ClaimBeyondFile,
    ::testing::Values(ClaimCase{"size_of_image_64_mib",
                                [](ModuleBytes& b) { loader_edit("size_of_image_64_mib").apply(b); }},
                      ClaimCase{"last_section_60_mib",
                                [](ModuleBytes& b) {
                                  edit_section_header(b, section_count(b) - 1,
                                                      [](bench::pe::SectionHeader& s) { s.virtual_size = 60u << 20; });
                                  loader_edit("size_of_image_64_mib").apply(b);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
