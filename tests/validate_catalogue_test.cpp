// The catalogue of the bench's checks: every finding id is declared once with its severity, phase
// and reason, `validate --list-checks` prints exactly the catalogue, and every id validate reports
// is shown firing on a module made for it: a fixture, or a fixture or built module changed in memory
// (a record field, a routine replaced by a few bytes of code, a relocation taken away). The cases
// are listed by phase in catalogue_*_cases.cpp.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "catalogue_cases.h"
#include "cli_support.h"
#include "validate.h"

namespace GAUGE_UNITY_ID {

using namespace catalogue_cases;

// Every phase's cases, in the catalogue's order.
std::vector<FiringCase> firing_cases() {
  std::vector<FiringCase> cases;
  for (const auto& phase :
       {file_firing_cases, record_firing_cases, life_firing_cases, sweep_mouse_relocation_firing_cases}) {
    std::vector<FiringCase> more = phase();
    cases.insert(cases.end(), more.begin(), more.end());
  }
  return cases;
}

class EveryCheckFires : public ::testing::TestWithParam<FiringCase> {};

TEST_P(EveryCheckFires, OnAModuleMadeForIt) {
  const FiringCase& c = GetParam();
  const bench::CheckInfo& check = bench::check_info(c.id);
  const bench::ValidationReport report = c.make();
  ASSERT_TRUE(report.usable) << report.error;
  bool found = false;
  for (const bench::Finding& f : report.findings) {
    if (f.id != c.id) continue;
    found = true;
    EXPECT_EQ(f.severity, check.severity) << f.where;
    EXPECT_FALSE(f.where.empty());
    EXPECT_FALSE(f.message.empty());
  }
  EXPECT_TRUE(found) << listing(report);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryCheckFires, ::testing::ValuesIn(firing_cases()), [](const auto& info) {
  std::string name = info.param.id;
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  return name;
});

TEST(Catalogue, EveryIdIsDeclaredOnceWithAReasonAndShownFiring) {
  std::set<std::string> declared;
  for (const bench::CheckInfo& check : bench::catalogue()) {
    SCOPED_TRACE(std::string(check.id));
    EXPECT_TRUE(declared.insert(std::string(check.id)).second) << "declared twice";
    // A panel's ids fire on panel.cfg fixtures, shown in panel_check_test.cpp; the live panel's on a
    // running panel, shown in live_panel_logic_test.cpp.
    if (check.phase == bench::Phase::kPanel || check.phase == bench::Phase::kLive) {
      declared.erase(std::string(check.id));
    }
    EXPECT_FALSE(check.reason.empty());
    EXPECT_NE(check.id.find('.'), std::string_view::npos);
  }
  std::set<std::string> fired;
  for (const FiringCase& c : firing_cases()) EXPECT_TRUE(fired.insert(c.id).second) << c.id << " has two cases";
  EXPECT_EQ(fired, declared);
  EXPECT_THROW(bench::check_info("no.such-check"), std::logic_error);
}

TEST(Catalogue, ListChecksPrintsEveryIdOnceWithSeverityAndReason) {
  const testing_support::ProgramRun json = testing_support::run_gaugebench({"validate", "--list-checks", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  std::map<std::string, std::string> listed;
  for (const nlohmann::json& check : doc["checks"]) {
    EXPECT_TRUE(listed.emplace(check["id"], check["severity"]).second) << check["id"];
    EXPECT_FALSE(check["reason"].get<std::string>().empty());
  }
  ASSERT_EQ(listed.size(), bench::catalogue().size());
  for (const bench::CheckInfo& check : bench::catalogue()) {
    EXPECT_EQ(listed[std::string(check.id)], bench::severity_name(check.severity)) << check.id;
  }
  const testing_support::ProgramRun text = testing_support::run_gaugebench({"validate", "--list-checks"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("call.callee-saved-clobbered fail life: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nlive.over-frame-budget warn live: "), std::string::npos) << text.out;
}

}  // namespace
