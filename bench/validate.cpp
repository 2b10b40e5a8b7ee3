// The driver of validate: runs the check units phase by phase over one context. The checks live in
// validate/*_checks.cpp, the catalogue of what they report in catalogue.cpp, the report's text and
// JSON forms in validate/report.cpp.
#include "validate.h"

#include <algorithm>
#include <stdexcept>

#include "validate/checks.h"

namespace bench {

ValidationReport validate_image(PeImage image, const Machine& machine) {
  validation::Context ctx(std::make_shared<const PeImage>(std::move(image)), machine);
  // The checks read the module only through the records layer and the host's bounds-checked reads,
  // and run it only through guarded calls: none throws on any module. One that did would be a bug of
  // the bench, which the fuzz target is there to find, not a finding about the module.
  validation::check_loader(ctx);
  validation::check_instruction_sets(ctx);
  if (validation::check_file(ctx) && validation::load(ctx)) {
    ctx.records = read_gauge_records(*ctx.host, ctx.host->linkage());
    for (const Finding& problem : ctx.records.problems) ctx.add(problem);
    if (validation::check_linkage(ctx) && ctx.records.header) {
      validation::check_header(ctx);
      validation::check_elements(ctx);
      validation::live(ctx);
    }
    validation::check_relocations(ctx);
  }
  std::stable_sort(ctx.result.findings.begin(), ctx.result.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
  return std::move(ctx.result);
}

ValidationReport validate_module(const std::filesystem::path& path, const Machine& machine) {
  try {
    return validate_image(PeImage::load(path), machine);
  } catch (const LoadError& error) {
    ValidationReport report;
    report.file = path.filename().string();
    report.usable = false;
    report.error = error.what();
    return report;
  }
}

}  // namespace bench
