// The header rules a Windows loader of 1998 depends on, each with its own id: a mutant of a sound
// module with one header edit (loader_edits.h) breaks exactly the rules that edit breaks, and
// validate reports them.
#include <gtest/gtest.h>

#include <set>

#include "catalogue.h"
#include "loader_edits.h"
#include "module_files.h"
#include "validate.h"

namespace GAUGE_UNITY_ID {

using namespace testing_support;

// The loader.* ids that validate reports for the file.
std::set<std::string> loader_ids(const ModuleBytes& bytes) {
  std::set<std::string> ids;
  const bench::ValidationReport report = bench::validate_image(bench::PeImage::parse(bytes, "tovel_orvik_fuel.dll"));
  for (const bench::Finding& f : report.findings) {
    if (f.id.starts_with("loader.")) ids.insert(f.id);
  }
  return ids;
}

class LoaderRules : public ::testing::TestWithParam<LoaderEdit> {};

// The fuel module, edited, with its checksum cleared so that only the edit shows (unless kept).
ModuleBytes edited(const std::vector<const char*>& edits, bool keep_checksum = false) {
  ModuleBytes bytes = read_bytes(dist_file("tovel_orvik_fuel.dll"));
  for (const char* name : edits) loader_edit(name).apply(bytes);
  if (!keep_checksum) clear_checksum(bytes);
  return bytes;
}

TEST_P(LoaderRules, EachEditBreaksItsRules) {
  EXPECT_EQ(loader_ids(edited({GetParam().name}, GetParam().keeps_checksum)), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(Edits, LoaderRules, ::testing::ValuesIn(loader_edits()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderRuleCatalogue, EveryRuleIsDeclaredOnceInTheFilePhase) {
  std::set<std::string> ids;
  for (const bench::CheckInfo& check : bench::catalogue()) {
    if (!check.id.starts_with("loader.")) continue;
    SCOPED_TRACE(std::string(check.id));
    EXPECT_EQ(check.phase, bench::Phase::kFile);
    EXPECT_TRUE(ids.insert(std::string(check.id)).second) << "declared twice";
  }
  EXPECT_EQ(ids, (std::set<std::string>{"loader.bound-imports", "loader.checksum", "loader.claim-beyond-file",
                                        "loader.clr-header", "loader.entry-not-in-code", "loader.file-alignment",
                                        "loader.file-characteristics", "loader.load-config", "loader.os-version",
                                        "loader.section-alignment", "loader.section-file-alignment",
                                        "loader.section-layout", "loader.size-of-headers", "loader.size-of-image",
                                        "loader.subsystem-version", "loader.tls-directory"}));
}

// Every rule has an edit in the table that breaks it.
TEST(LoaderRuleCatalogue, EveryRuleHasAnEditThatBreaksIt) {
  std::set<std::string> broken;
  for (const LoaderEdit& edit : loader_edits()) broken.insert(edit.ids.begin(), edit.ids.end());
  for (const bench::CheckInfo& check : bench::catalogue()) {
    if (!check.id.starts_with("loader.")) continue;
    EXPECT_TRUE(broken.contains(std::string(check.id))) << check.id;
  }
}

TEST(LoaderRuleChecksum, ZeroOrCorrectPassesAnythingElseIsReported) {
  ModuleBytes bytes = read_bytes(dist_file("tovel_orvik_fuel.dll"));
  EXPECT_EQ(loader_ids(bytes), std::set<std::string>{}) << "the linker's checksum is correct";
  bytes[bytes.size() - 1] ^= 0x5a;  // resource padding
  EXPECT_EQ(loader_ids(bytes), std::set<std::string>{"loader.checksum"});
}

TEST(LoaderRuleModules, OurModulesBreakNone) {
  for (const testing_support::Module& module : testing_support::kModules) {
    const char* file = module.file;
    SCOPED_TRACE(file);
    for (const bench::Finding& f : bench::validate_module(dist_file(file)).findings) {
      EXPECT_FALSE(f.id.starts_with("loader.")) << f.id << ": " << f.message;
    }
  }
}

// validate reports them, with the rule's severity: a module a loader of 1998 refuses is not clean.
TEST(LoaderRuleValidate, ReportsTheRulesAndCallsTheModuleNotClean) {
  const ModuleBytes bytes = edited({"tls_directory_into_the_dos_header", "not_an_executable_image",
                                    "relocations_stripped", "subsystem_version_5_0"});
  const bench::ValidationReport report = bench::validate_image(bench::PeImage::parse(bytes, "tovel_orvik_fuel.dll"));
  EXPECT_FALSE(report.clean());
  EXPECT_EQ(report.exit_code(), 1);
  for (const char* id : {"loader.tls-directory", "loader.file-characteristics", "loader.subsystem-version"}) {
    EXPECT_TRUE(report.has(id)) << id;
  }
}

}  // namespace GAUGE_UNITY_ID
