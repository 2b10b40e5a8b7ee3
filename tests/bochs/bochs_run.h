// Runs a job on Debian's Bochs, headless: writes the disk image (boot sector, kernel, job header,
// module file, steps) and the machine's configuration into a scratch folder, starts Bochs under a
// pseudo-terminal (`script`, for its `term` display) with a deadline, and reads back what the
// kernel wrote to the disk and to COM1.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bochs/job.h"

namespace bochs_check {

// A scratch folder of its own, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Job {
  std::vector<std::uint8_t> module_file;
  // Everything but the magic and the disk's places, which the run fills.
  bochs_job::JobHeader header{};
  std::vector<bochs_job::Step> steps;
  std::size_t outcome_count = 0;  // the calls the steps make
};

struct BochsRun {
  bool timed_out = false;
  double seconds = 0;                        // from start to the end of Bochs
  std::vector<bochs_job::Outcome> outcomes;  // `outcome_count` of them; those not run are kNotRun
  std::string serial;                        // what the kernel printed on COM1
  std::string log_tail;                      // the end of Bochs's own log, for a failure's message
};

// Runs `job` on a Pentium (`cpu: model=pentium`) in `folder`; Bochs is killed once `deadline` has
// passed. Throws std::runtime_error when the guest's files are missing or Bochs cannot be started.
BochsRun run_on_bochs(const Job& job, const std::filesystem::path& folder, std::chrono::milliseconds deadline);

// The digests the kernel printed: "digest TARGET calls N fnv HASH" lines.
struct PrintedDigest {
  std::uint32_t target = 0;
  std::uint32_t calls = 0;
  std::uint64_t hash = 0;
};
std::vector<PrintedDigest> printed_digests(const std::string& serial);

}  // namespace bochs_check
