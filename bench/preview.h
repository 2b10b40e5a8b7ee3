// Preview pictures of every module in a folder, each rendered in the states that show it, and a
// page that shows them side by side.
//
// The states come from each module's own records, so any module of the format gets its previews:
// the gauge as set-up leaves it; each needle at every dial point and halfway between neighbouring
// points; each frame image in every frame; the sliders at rest, midway and at full travel (all
// together, and each alone when there are several). The range of a slider is what its value
// callback answers for very large and very small inputs, or, without a callback, the travel to
// the edge of the background. States are drawn with the element's value set directly, so they
// show what the host draws for that value whatever the callback would make of the variables.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "render.h"

namespace bench {

struct PreviewState {
  std::string slug;     // file name without extension, e.g. "03-needle1-point2"
  std::string caption;  // what the state shows, for people
  RenderOptions options;
};

// Loads the module (throws as Host::load does) and lists its states.
std::vector<PreviewState> preview_states(const std::filesystem::path& module, int scale);
// The same for a module already read.
std::vector<PreviewState> preview_states(std::shared_ptr<const PeImage> image, int scale);
// The same for a module freshly loaded into `host`, which runs its set-up and sweeps its sliders.
std::vector<PreviewState> preview_states(Host& host, int scale);

struct PreviewSummary {
  int modules = 0;
  int pictures = 0;
  std::vector<std::string> errors;  // one line a module that could not be previewed
};

// The module files in `dist` (*.dll and *.gau), by name.
std::vector<std::filesystem::path> module_files(const std::filesystem::path& dist);

// Writes out/<module stem>/<state>.png for every module in `dist` and out/index.html. A module that
// cannot be previewed is named on the page with its error and in the summary; the others go on.
PreviewSummary write_preview(const std::filesystem::path& dist, const std::filesystem::path& out, int scale);

}  // namespace bench
