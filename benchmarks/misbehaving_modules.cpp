// The cost of every gaugebench command on modules whose code misbehaves on purpose (the test
// fixtures: storms of service calls, events and mouse registrations, privileged instructions,
// endless loops, faults): per command, the longest wall time, the largest peak resident memory and
// the most output, and the module that took each. Each command runs as its own process, as a user
// runs it. The aim is under 1 s, under 100 MB and at most 1 MB of output for any module under 1 MB.
//
//   misbehaving_modules GAUGEBENCH FIXTURE_DIR
//
// A run that spends more than a minute of processor time is stopped and counted at that minute.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr rlim_t kCpuSeconds = 60;

struct Run {
  double seconds = 0;
  long kib = 0;  // peak resident memory of the process
  std::size_t output = 0;
  bool stopped = false;  // over the processor-time limit
};

// Runs `arguments` with its standard output counted and its errors discarded.
Run run(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe(out) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const rlimit cpu{kCpuSeconds, kCpuSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
    dup2(out[1], STDOUT_FILENO);
    std::freopen("/dev/null", "w", stderr);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  Run result;
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.output += static_cast<std::size_t>(n);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.kib = usage.ru_maxrss;
  result.stopped = WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL);
  return result;
}

struct Worst {
  Run time, memory, output;
  std::string slowest, largest, loudest;
};

void keep(Worst& worst, const std::string& module, const Run& run) {
  if (run.seconds > worst.time.seconds) worst.time = run, worst.slowest = module;
  if (run.kib > worst.memory.kib) worst.memory = run, worst.largest = module;
  if (run.output > worst.output.output) worst.output = run, worst.loudest = module;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: misbehaving_modules GAUGEBENCH FIXTURE_DIR\n");
    return 2;
  }
  const std::string gaugebench = fs::absolute(argv[1]).string();
  std::vector<fs::path> modules;
  for (const fs::directory_entry& entry : fs::directory_iterator(argv[2])) {
    if (entry.path().extension() == ".dll" && entry.path().filename().string().starts_with("fixture_")) {
      modules.push_back(entry.path());
    }
  }
  std::sort(modules.begin(), modules.end());
  const fs::path scratch = fs::temp_directory_path() / ("misbehaving_modules." + std::to_string(getpid()));
  fs::create_directories(scratch / "in");

  struct Command {
    const char* name;
    std::vector<std::string> arguments;  // the module's path follows, then `after`
    std::vector<std::string> after;
  };
  const std::string picture = (scratch / "picture.png").string();
  const std::vector<Command> commands = {
      {"inspect", {"inspect"}, {}},
      {"inspect --json", {"inspect", "--json"}, {}},
      {"validate", {"validate"}, {}},
      {"validate --json", {"validate", "--json"}, {}},
      {"render", {"render"}, {"-o", picture}},
      {"click", {"click"}, {"0", "0"}},
      {"preview", {"preview"}, {}},
  };
  std::printf("%zu misbehaving modules\n", modules.size());
  for (const Command& command : commands) {
    Worst worst;
    for (const fs::path& module : modules) {
      std::vector<std::string> arguments{gaugebench};
      arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
      if (command.name == std::string("preview")) {
        // A folder of the one module, previewed into the scratch folder.
        fs::remove_all(scratch / "in");
        fs::create_directories(scratch / "in");
        fs::copy_file(module, scratch / "in" / module.filename());
        arguments.insert(arguments.end(), {(scratch / "in").string(), "-o", (scratch / "out").string()});
      } else {
        arguments.push_back(module.string());
      }
      arguments.insert(arguments.end(), command.after.begin(), command.after.end());
      keep(worst, module.filename().string(), run(arguments));
    }
    std::printf("  %-16s longest %8.3f s%s (%s)   peak memory %7.1f MB (%s)   output %9zu bytes (%s)\n", command.name,
                worst.time.seconds, worst.time.stopped ? " (stopped)" : "", worst.slowest.c_str(),
                worst.memory.kib / 1024.0, worst.largest.c_str(), worst.output.output, worst.loudest.c_str());
  }
  fs::remove_all(scratch);
  return 0;
}
