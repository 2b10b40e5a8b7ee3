// A finding is made only through the catalogue, which gives it its severity, and shows the same way
// everywhere: one text line and one JSON object, the module's bytes in them escaped alike.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "finding_format.h"

namespace GAUGE_UNITY_ID {

// These checks pin down at compile time how a Finding comes about. It cannot be default-built,
// brace-initialised, or built from a string, a Severity and two more strings, so make_finding is
// the way to get one; it must still copy.
static_assert(!std::is_default_constructible_v<bench::Finding>, "a Finding is made by the catalogue");
static_assert(!std::is_aggregate_v<bench::Finding>, "a Finding is made by the catalogue");
static_assert(!std::is_constructible_v<bench::Finding, std::string, bench::Severity, std::string, std::string>,
              "a Finding is made by the catalogue");
static_assert(std::is_copy_constructible_v<bench::Finding>, "a Finding made is kept and passed on");

// Each row holds the raw inputs and the escaped forms the outputs must carry. file goes only to
// finding_line; make_finding never sees it.
struct FindingCase {
  const char* name;
  const char* id;
  const char* severity;  // the catalogue's, as shown
  std::string file;
  std::string where;
  std::string message;
  std::string shown_file;  // escaped
  std::string shown_where;
  std::string shown_message;
};

// GoogleTest calls this to print a failing parameter. It prints just the case name, so the raw
// control and non-UTF-8 bytes in the other fields never reach the log.
void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

class FindingForms : public testing::TestWithParam<FindingCase> {};

TEST_P(FindingForms, GiveTheSameEscapedFieldsInTextAndJson) {
  const FindingCase& c = GetParam();
  // Only the id, place and message are given; the severity is looked up in the catalogue by id.
  const bench::Finding finding = bench::make_finding(c.id, c.where, c.message);
  EXPECT_EQ(bench::severity_name(finding.severity), std::string(c.severity));
  // A newly made finding counts once.
  EXPECT_EQ(finding.count, 1);
  // The text form is "severity id: where: message", for example "fail call.fault: value callback
  // of element 1: the call failed". Only where and message are escaped; id and severity come from
  // the catalogue.
  const std::string text = std::string(c.severity) + " " + c.id + ": " + c.shown_where + ": " + c.shown_message;
  EXPECT_EQ(bench::finding_text(finding), text);
  // The line form puts the escaped file name and ": " before the text form.
  EXPECT_EQ(bench::finding_line(c.file, finding), c.shown_file + ": " + text);
  // nlohmann::json compares objects by content, so this equality ignores key order. The dump
  // comparison that follows checks the order.
  const nlohmann::json object{
      {"id", c.id}, {"severity", c.severity}, {"where", c.shown_where}, {"message", c.shown_message}};
  EXPECT_EQ(bench::finding_json<nlohmann::json>(finding), object);
  // In a document that keeps the order of its keys: id, severity, where, message.
  EXPECT_EQ(bench::finding_json(finding).dump(),
            nlohmann::ordered_json(
                {{"id", c.id}, {"severity", c.severity}, {"where", c.shown_where}, {"message", c.shown_message}})
                .dump());
  // The forms dump as they are: nothing left for a strict writer to refuse.
  EXPECT_NO_THROW(bench::finding_json(finding).dump());
}

// Raw bytes are shown as \xNN in lower-case hex: a line break becomes \x0a and a tab \x09. A
// backslash is left as it is, so text that already reads "\x1b" is shown unchanged. Each case is
// named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Findings, FindingForms,
    testing::Values(FindingCase{"fail_plain", "call.fault", "fail", "gauge.dll", "value callback of element 1",
                                "the call failed", "gauge.dll", "value callback of element 1", "the call failed"},
                    FindingCase{"warn_of_the_live_panel", "live.over-frame-budget", "warn", "gauge.dll",
                                "value callbacks", "over its budget", "gauge.dll", "value callbacks",
                                "over its budget"},
                    FindingCase{"note", "module.version-missing", "note", "gauge.dll", "resources", "no version",
                                "gauge.dll", "resources", "no version"},
                    FindingCase{"terminal_escape_in_the_message", "gauge.name-missing", "warn", "gauge.dll",
                                "gauge header", "named \x1b[31mred", "gauge.dll", "gauge header", "named \\x1b[31mred"},
                    FindingCase{"bytes_not_utf8_in_the_place", "module.export-name-mismatch", "warn", "gauge.dll",
                                "export \xff\xfe", "the names differ", "gauge.dll", "export \\xff\\xfe",
                                "the names differ"},
                    FindingCase{"line_break_in_the_file_name", "call.fault", "fail", "two\nlines.dll", "setup",
                                "tab\there", "two\\x0alines.dll", "setup", "tab\\x09here"},
                    FindingCase{"escaped_already", "call.fault", "fail", "gauge.dll", "at \\x1b", "a\\xffb",
                                "gauge.dll", "at \\x1b", "a\\xffb"}),
    [](const auto& info) { return std::string(info.param.name); });

// An id the catalogue does not declare is a logic_error, not a finding of some default severity.
TEST(FindingMaking, RefusesAnIdTheCatalogueDoesNotDeclare) {
  EXPECT_THROW(bench::make_finding("no.such-check", "here", "there"), std::logic_error);
}

}  // namespace GAUGE_UNITY_ID
