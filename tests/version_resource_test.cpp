// Each module's version resource, as Windows' file properties show it.
#include <gtest/gtest.h>

#include "module_files.h"

namespace GAUGE_UNITY_ID {

using testing_support::module_named;

// One string serves as both FileVersion and ProductVersion, as the expected map below requires.
struct VersionCase {
  testing_support::Module module;
  const char* file_description;
  const char* product_name;
  const char* version_string;  // FileVersion and ProductVersion
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.module.name; }

class VersionResource : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionResource, StringsAndFixedFields) {
  const VersionCase& c = GetParam();
  const bench::PeImage image = bench::PeImage::load(testing_support::dist_file(c.module.file));
  // Without a version resource there is nothing to compare, so the test stops here.
  ASSERT_TRUE(image.version.has_value());
  const bench::VersionInfo& v = *image.version;

  ASSERT_EQ(v.string_tables.size(), 1u);
  // The table's key is the language and code page in hex; it must agree with the translation
  // checked below, which packs the same language in the low word and the code page in the high
  // word.
  EXPECT_EQ(v.string_tables[0].first, "040904b0");
  const std::map<std::string, std::string> expected{{"FileDescription", c.file_description},
                                                    {"ProductName", c.product_name},
                                                    {"FileVersion", c.version_string},
                                                    {"ProductVersion", c.version_string}};
  // Whole-map equality, so an extra string in the table fails as surely as a wrong one.
  EXPECT_EQ(v.string_tables[0].second, expected);
  EXPECT_EQ(v.translations, (std::vector<std::uint32_t>{0x0409u | (0x04B0u << 16)}));

  // The fixed fields say 1.0.0.0 whatever the strings say.
  EXPECT_EQ(v.file_version_ms, 0x00010000u);
  EXPECT_EQ(v.file_version_ls, 0u);
  EXPECT_EQ(v.product_version_ms, 0x00010000u);
  EXPECT_EQ(v.product_version_ls, 0u);
  EXPECT_EQ(v.flags_mask, 0x3Fu);
  EXPECT_EQ(v.flags, 0u);
  EXPECT_EQ(v.os, 0x10004u);
  EXPECT_EQ(v.type, 1u);
  EXPECT_EQ(v.subtype, 0u);
}

// Our gauges' texts, written out here as the independent check of their declarations.
const VersionCase kCases[] = {
    {module_named("fuel"), "ORVIK Gauge", "ORVIK Fuel Quantity", "1.0.0"},
    {module_named("egt"), "Flight Simulator 98 Gauge", "Zelmo WW1 Exhaust Gas Temperature", "2.0.0"},
    {module_named("throttle"), "Combat Flight Simulator Gauge", "TOVEL Single Prop Throttle Quadrant", "1.0.0"},
    {module_named("mag"), "ORVIK Gauge", "ORVIK Magneto/Starter Switch", "1.0.0"},
};

// Named by module; the suite prefixes Modules and Declared keep the two instantiations' names
// apart.
INSTANTIATE_TEST_SUITE_P(Modules, VersionResource, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.module.name); });

// Every module, ours and any gauge added since, carries the texts its folder declares.
std::vector<VersionCase> declared_cases() {
  std::vector<VersionCase> cases;
  for (const testing_support::Module& module : testing_support::kModules) {
    // Takes the texts from the module's own declaration, so this suite checks every module against
    // what it declares, while kCases checks the declarations themselves.
    cases.push_back({module, module.file_description, module.product_name, module.version});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Declared, VersionResource, ::testing::ValuesIn(declared_cases()),
                         [](const auto& info) { return std::string(info.param.module.name); });

}  // namespace
