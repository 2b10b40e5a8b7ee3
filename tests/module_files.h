// Where the tests find the built modules and the fixture modules.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host.h"

namespace testing_support {

inline std::filesystem::path dist_file(const std::string& name) { return std::filesystem::path(GAUGE_DIST_DIR) / name; }

inline std::filesystem::path fixture_file(const std::string& name) {
  return std::filesystem::path(GAUGE_FIXTURE_DIR) / name;
}

inline std::unique_ptr<bench::Host> load_dist(const std::string& name) { return bench::Host::load(dist_file(name)); }

}  // namespace testing_support
