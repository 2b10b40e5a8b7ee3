// Where the tests find the built modules, our panel's file and the fixture modules.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "gauge_modules.h"
#include "host.h"

namespace testing_support {

// A module this repository builds, as its folder declares it; `name` is its folder's, and names
// its test instances.
using gauge_modules::Module;

// Every module this repository builds, written by the build from the gauges' declarations.
using gauge_modules::kModules;

// The module of kModules named `name`; a name that is not there does not compile where the name
// is a constant.
consteval Module module_named(std::string_view name) {
  for (const Module& module : kModules) {
    if (name == module.name) return module;
  }
  throw "no module of that name in kModules";
}


// Names a test instance after its module.
inline std::string module_test_name(const testing::TestParamInfo<Module>& info) { return info.param.name; }

inline std::filesystem::path dist_file(const std::string& name) { return std::filesystem::path(GAUGE_DIST_DIR) / name; }

inline std::filesystem::path fixture_file(const std::string& name) {
  return std::filesystem::path(GAUGE_FIXTURE_DIR) / name;
}

inline std::unique_ptr<bench::Host> load_dist(const std::string& name) { return bench::Host::load(dist_file(name)); }

// Our panel's file, which the build writes into dist/ beside the modules.
inline std::string panel_file() { return dist_file("panel.json").string(); }

}  // namespace testing_support

namespace gauge_modules {

// A module as GoogleTest prints a test's parameter: its name. In the record's own namespace, where
// GoogleTest looks for it.
inline void PrintTo(const Module& module, std::ostream* out) { *out << module.name; }

}  // namespace gauge_modules
