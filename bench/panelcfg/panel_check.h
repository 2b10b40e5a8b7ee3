// `gaugebench panel check`: everything wrong with an aircraft's panel.cfg that the bench can tell
// without the simulator, each a finding of the catalogue's panel phase, worded as validate words
// its findings: the line it came from, what is wrong and what to do.
#pragma once

#include <filesystem>
#include <vector>

#include "cpu_model.h"
#include "validate.h"

namespace panelcfg {

// The report of `cfg_path`, its modules found in its folder, then in `gauge_folders`. Each module
// found is validated on `machine`; one that fails is a finding of the line that names it. A file
// that cannot be read at all is an unusable report.
bench::ValidationReport check_panel(const std::filesystem::path& cfg_path,
                                    const std::vector<std::filesystem::path>& gauge_folders,
                                    const bench::Machine& machine);

}  // namespace panelcfg
