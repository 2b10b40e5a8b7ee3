// Runs a job on Debian's Bochs, headless; see bochs_run.h.
#include "bochs/bochs_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bochs_check {
namespace {

using namespace bochs_job;
namespace fs = std::filesystem;

// Throws with a hint when a guest file is absent, because the guest's files come from building the
// tree.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": build the tree first (it builds the guest)");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An absent file reads as an empty string, for instance when Bochs never opened COM1 or its log.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rounds up to whole sectors: kSector + 1 bytes take 2 sectors and 0 bytes take none.
std::uint32_t sectors(std::size_t bytes) { return static_cast<std::uint32_t>((bytes + kSector - 1) / kSector); }

// Every process whose parent is `pid`.
std::vector<pid_t> children(pid_t pid) {
  std::vector<pid_t> found;
  // Linux's /proc children file for the process's main thread. It reads as empty once the process
  // is gone.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) found.push_back(child);
  return found;
}

// Ends `pid` and the processes below it (script's Bochs), the deepest first.
void kill_tree(pid_t pid) {
  // Children go first: a parent killed first would have its children reparented, and they would no
  // longer be listed under it.
  for (pid_t child : children(pid)) kill_tree(child);
  kill(pid, SIGKILL);
}

}  // namespace

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "gauge-bochs-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why it is given the string's own
  // buffer.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch folder in " + fs::temp_directory_path().string() + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ignored);
}

BochsRun run_on_bochs(const Job& job, const fs::path& folder, std::chrono::milliseconds deadline) {
  const fs::path guest(GAUGE_BOCHS_GUEST_DIR);
  const std::vector<std::uint8_t> boot = read_file(guest / "boot.bin");
  const std::vector<std::uint8_t> kernel = read_file(guest / "kernel.bin");
  // A boot sector must be exactly one sector long and end with the 0x55 0xAA signature.
  if (boot.size() != kSector || boot[510] != 0x55 || boot[511] != 0xAA) {
    throw std::runtime_error((guest / "boot.bin").string() + " is not a 512-byte boot sector");
  }
  if (kernel.size() > kKernelSectors * kSector) {
    throw std::runtime_error((guest / "kernel.bin").string() + " is larger than the " + std::to_string(kKernelSectors) +
                             " sectors the boot sector loads");
  }
  if (job.steps.size() > kMaxSteps || job.outcome_count > kMaxOutcomes) {
    throw std::runtime_error("the job has " + std::to_string(job.steps.size()) + " steps and " +
                             std::to_string(job.outcome_count) + " calls; the kernel holds " +
                             std::to_string(kMaxSteps) + " and " + std::to_string(kMaxOutcomes) +
                             ": ask for fewer inputs (GAUGE_SWEEP_INPUTS)");
  }

  // Lays out the disk: the boot sector at LBA 0, the kernel from LBA 1, the header at kJobLba,
  // then the module, the steps and the outcome area, each starting on a fresh sector.
  JobHeader header = job.header;
  header.magic = kMagic;
  header.module_lba = kJobLba + 1;
  header.module_bytes = static_cast<std::uint32_t>(job.module_file.size());
  header.steps_lba = header.module_lba + sectors(job.module_file.size());
  header.step_count = static_cast<std::uint32_t>(job.steps.size());
  header.outcomes_lba = header.steps_lba + sectors(job.steps.size() * sizeof(Step));
  const std::size_t outcome_bytes = job.outcome_count * sizeof(Outcome);
  // Whole cylinders of 16 heads and 63 sectors, as the configuration states the disk.
  constexpr std::uint32_t kCylinder = 16 * 63;
  // Rounds up to whole cylinders covering the outcome area. Ending at sector 1009 needs 2
  // cylinders, which is 2016 sectors.
  const std::uint32_t cylinders = (header.outcomes_lba + sectors(outcome_bytes) + kCylinder - 1) / kCylinder;

  const fs::path image = folder / "disk.img";
  {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    auto put = [&](std::uint32_t lba, const void* data, std::size_t size) {
      // Seeking past the end leaves zero-filled gaps between the pieces.
      out.seekp(static_cast<std::streamoff>(lba) * kSector);
      out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
    put(0, boot.data(), boot.size());
    put(1, kernel.data(), kernel.size());
    put(kJobLba, &header, sizeof header);
    put(header.module_lba, job.module_file.data(), job.module_file.size());
    put(header.steps_lba, job.steps.data(), job.steps.size() * sizeof(Step));
    // Closing before the check lets a failure during the final flush show in the stream's state.
    out.close();
    if (!out) throw std::runtime_error("cannot write the disk image " + image.string());
    // Extends the image with zeros to whole cylinders, matching the geometry declared in the
    // configuration.
    fs::resize_file(image, std::uintmax_t{cylinders} * kCylinder * kSector);
  }

  const fs::path config = folder / "bochsrc", commands = folder / "commands", serial = folder / "com1.txt",
                 log = folder / "bochs.log", console = folder / "console.txt";
  {
    std::ofstream out(config);
    out << "megs: " << kMachineMegabytes << "\n"
        << "cpu: model=pentium, count=1, ips=50000000\n"
        << "romimage: file=" << GAUGE_BOCHS_BIOS << "\n"
        << "vgaromimage: file=" << GAUGE_BOCHS_VGA_BIOS << "\n"
        << "ata0-master: type=disk, path=" << image.string() << ", mode=flat, cylinders=" << cylinders
        << ", heads=16, spt=63\n"
        << "boot: disk\n"
        << "display_library: term\n"
        << "com1: enabled=1, mode=file, dev=" << serial.string() << "\n"
        << "log: " << log.string() << "\n"
        << "panic: action=fatal\n"
        << "error: action=report\n"
        << "clock: sync=none, time0=1\n";
    std::ofstream(commands) << "c\n";
  }

  // script gives Bochs's term display its pseudo-terminal; the debugger Debian's build carries
  // reads one command, continue, from `commands`.
  const std::string command =
      std::string("'") + GAUGE_BOCHS + "' -q -f '" + config.string() + "' -rc '" + commands.string() + "'";
  // util-linux script: -q quiet, -f flush, -e return the child's exit status, -c run the command;
  // the typescript is discarded to /dev/null.
  std::vector<std::string> arguments = {GAUGE_SCRIPT, "-qfec", command, "/dev/null"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, and standard output goes to console.txt, with standard
  // error joined onto it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, hence strerror(spawned).
  const int spawned = posix_spawn(&pid, GAUGE_SCRIPT, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw std::runtime_error(std::string("cannot start ") + GAUGE_SCRIPT + ": " + std::strerror(spawned));

  BochsRun run;
  // Polls every 5 ms until script exits or the deadline passes.
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - start > deadline) {
      // Kills the whole tree, because killing script alone would leave Bochs running; waitpid then
      // reaps script.
      kill_tree(pid);
      waitpid(pid, &status, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  run.serial = read_text(serial);
  const std::string whole_log = read_text(log);
  // Keeps at most the last 2000 characters of the log.
  run.log_tail = whole_log.substr(whole_log.size() > 2000 ? whole_log.size() - 2000 : 0);
  run.outcomes.resize(job.outcome_count);
  // Reads the outcome area even after a timeout, so the calls finished before the kill are still
  // reported.
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(header.outcomes_lba) * kSector);
  in.read(reinterpret_cast<char*>(run.outcomes.data()), static_cast<std::streamsize>(outcome_bytes));
  return run;
}

std::vector<PrintedDigest> printed_digests(const std::string& serial) {
  std::vector<PrintedDigest> digests;
  std::istringstream lines(serial);
  for (std::string line; std::getline(lines, line);) {
    PrintedDigest digest;
    unsigned long long hash = 0;
    // Lines that do not match all three fields, such as other kernel output, are skipped.
    if (std::sscanf(line.c_str(), "digest 0x%x calls %u fnv 0x%llx", &digest.target, &digest.calls, &hash) == 3) {
      digest.hash = hash;
      digests.push_back(digest);
    }
  }
  return digests;
}

}  // namespace bochs_check
