// The pilot's README.txt, as the build writes it, states each module's facts as the module itself
// carries them: its gauge name, its background size, the host variables it reads, its mouse areas
// and how to name it in a panel configuration. It stays plain ASCII in lines a text editor of the
// time shows whole.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "inspect.h"
#include "module_files.h"

namespace GAUGE_UNITY_ID {

std::string pilot_readme() {
  std::ifstream in(GAUGE_PILOT_README, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of the section headed "<title>" and underlined, up to the next underlined heading.
std::string section(const std::string& readme, const std::string& title) {
  const std::size_t start = readme.find("\n" + title + "\n---");
  if (start == std::string::npos) return "";
  const std::size_t end = readme.find("\n---", start + title.size() + 5);
  const std::size_t next = end == std::string::npos ? std::string::npos : readme.rfind("\n\n", end);
  return readme.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

// Every token of a host variable record in `json`, 0 (no variable) left out.
void collect_tokens(const nlohmann::ordered_json& json, std::set<int>& tokens) {
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if (key == "token" && value.is_number_integer() && value.get<int>() != 0) tokens.insert(value.get<int>());
      collect_tokens(value, tokens);
    }
  } else if (json.is_array()) {
    for (const auto& value : json) collect_tokens(value, tokens);
  }
}

// The tokens listed at the start of the indented lines under "Host variables it reads": a line
// "  304, 305 and 303  three fuel quantities..." lists 304, 305 and 303.
std::set<int> listed_tokens(const std::string& text) {
  std::set<int> tokens;
  const std::size_t start = text.find("Host variables it reads");
  if (start == std::string::npos) return tokens;
  const std::size_t end = text.find("\n\n", start);
  std::istringstream lines(text.substr(start, end - start));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 3 || !line.starts_with("  ") || !std::isdigit(static_cast<unsigned char>(line[2]))) continue;
    const std::string list = line.substr(2, line.find("  ", 2) - 2);
    std::istringstream words(list);
    std::string word;
    while (words >> word) {
      if (word == "and") continue;
      if (word.ends_with(',')) word.pop_back();
      tokens.insert(std::stoi(word));
    }
  }
  return tokens;
}

class PilotReadme : public ::testing::TestWithParam<testing_support::Module> {
 protected:
  const std::string readme = pilot_readme();
  const nlohmann::ordered_json module =
      bench::inspection_json(bench::inspect_module(testing_support::dist_file(GetParam().file)));
  const std::string gauge_name = module["gauge"]["name"];
  const std::string own_section = section(readme, gauge_name + " (" + GetParam().file + ")");
};

TEST_P(PilotReadme, HasASectionNamingTheGaugeAndItsBackgroundSize) {
  ASSERT_FALSE(own_section.empty()) << "no section headed " << gauge_name << " (" << GetParam().file << ")";
  const auto& size = module["setup"]["background_size"];
  const std::string facts = "Gauge name \"" + gauge_name + "\", background " + std::to_string(size[0].get<int>()) +
                            " x " + std::to_string(size[1].get<int>()) + " pixels.";
  EXPECT_NE(own_section.find(facts), std::string::npos) << "missing: " << facts;
}

TEST_P(PilotReadme, ShowsThePanelLineByModuleAndGaugeName) {
  std::string stem = GetParam().file;
  stem = stem.substr(0, stem.rfind('.'));
  const std::string line = "=" + stem + "!" + gauge_name + ", ";
  EXPECT_NE(readme.find(line), std::string::npos) << "missing: " << line;
}

TEST_P(PilotReadme, ListsExactlyTheHostVariablesTheModuleReads) {
  std::set<int> tokens;
  collect_tokens(module["elements"], tokens);
  collect_tokens(module["setup"]["prepared_variables"], tokens);
  EXPECT_EQ(listed_tokens(own_section), tokens);
}

TEST_P(PilotReadme, GivesEveryMouseAreaItsBoxInBackgroundPixels) {
  int areas = 0;
  for (const auto& record : module["mouse_areas"]["records"]) {
    if (record["handler"].get<std::uint32_t>() == 0) continue;
    ++areas;
    const auto& box = record["box_in_background"];
    const int x = box[0], y = box[1], w = box[2], h = box[3];
    const std::string text = "x " + std::to_string(x) + " to " + std::to_string(x + w - 1) + ", y " +
                             std::to_string(y) + " to " + std::to_string(y + h - 1);
    SCOPED_TRACE("area " + std::to_string(record["index"].get<int>()));
    EXPECT_NE(own_section.find(text), std::string::npos) << "missing: " << text;
  }
  if (areas == 0) {
    EXPECT_NE(own_section.find("Mouse areas: none"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, PilotReadme, ::testing::ValuesIn(testing_support::kModules),
                         testing_support::module_test_name);

TEST(PilotReadmeText, IsPrintableAsciiInLinesOfAtMost78Columns) {
  std::istringstream lines(pilot_readme());
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    SCOPED_TRACE("line " + std::to_string(number));
    EXPECT_LE(line.size(), 78u);
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c);
  }
  EXPECT_GT(number, 0);
}

}  // namespace
