// The bench's side of the Bochs cross-check: the job for a module (its callbacks and handlers found
// through the records layer, their inputs drawn from the sweeps' grids), the outcomes the bench
// gives for the same steps, and the comparison of the two.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bochs/bochs_run.h"

namespace bochs_check {

struct Plan {
  Job job;
  std::map<std::uint32_t, std::string> target_names;  // "value callback of element 1 (needle ...)"
};

// Set-up, then `inputs` calls of every value callback and every mouse handler of the module, taking
// turns: before each call every variable the module reads is given a value from the sweeps' grid
// for `grid` (sweep_boundaries), a 32-bit integer or none, the image records a height, and the
// caller's x87 control word one of the sweeps' states; a handler gets any point and flags.
Plan plan_sweep(const std::filesystem::path& module, std::string_view grid, std::size_t inputs);

// The outcome of each call of the plan's steps on the bench, at the base the job names. A call that
// faults ends the run, as it does on Bochs: the outcomes after it are kNotRun.
struct BenchRun {
  std::vector<bochs_job::Outcome> outcomes;
  std::vector<bool> st0_exact;  // by outcome: the value left on the x87 stack was a double exactly
  std::string fault;            // the bench's message for a faulting call
};
BenchRun run_on_bench(const std::filesystem::path& module, const Plan& plan);

// The digest of each called function over `outcomes`, as the kernel computes it, in the order of
// their first calls.
std::vector<PrintedDigest> digests(const std::vector<bochs_job::Outcome>& outcomes);

// The steps' inputs to the call at outcome `index`: the variables, writes and control word set
// since the call before, the call's own arguments, as numbers.
std::string describe_inputs(const Plan& plan, const std::vector<bochs_job::Outcome>& outcomes, std::size_t index);

// An outcome's fields, as numbers ("returned eax 0x0, st0 0x3ff0000000000000 (1), ...").
std::string describe(const bochs_job::Outcome& outcome);

}  // namespace bochs_check
