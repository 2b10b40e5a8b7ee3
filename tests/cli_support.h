// Runs the built gaugebench program and captures what it says; gives each test a scratch folder of
// its own, removed with the process; reads files back, as text or as bytes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The folder that holds every scratch folder of this test process: made on first use, and removed
// with everything in it when the process ends, by the process that made it (a child forked from it
// that ends leaves it alone). Two suites side by side each have their own.
class ScratchRoot {
 public:
  static const std::filesystem::path& path() {
    static const ScratchRoot root;
    return root.path_;
  }
  ~ScratchRoot() {
    if (getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

 private:
  ScratchRoot() : owner_(getpid()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "gaugebench-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a scratch folder in " + std::filesystem::temp_directory_path().string() +
                               ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  pid_t owner_;
  std::filesystem::path path_;
};

// A fresh folder for one test's files, inside this process's ScratchRoot.
inline std::filesystem::path scratch_folder() {
  std::string pattern = (ScratchRoot::path() / "XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch folder in " + ScratchRoot::path().string() + ": " +
                             std::strerror(errno));
  }
  return pattern;
}

// A file's bytes; none where it cannot be read.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string quoted(const std::string& argument) {
  std::string out = "'";
  for (char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs gaugebench with `arguments`, each passed as one word.
inline ProgramRun run_gaugebench(const std::vector<std::string>& arguments) {
  static const std::filesystem::path folder = scratch_folder();
  std::string command = quoted(GAUGEBENCH);
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  const std::filesystem::path out = folder / "stdout";
  const std::filesystem::path err = folder / "stderr";
  command += " >" + quoted(out.string()) + " 2>" + quoted(err.string());
  const int status = std::system(command.c_str());
  ProgramRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_text(out);
  run.err = read_text(err);
  return run;
}

}  // namespace testing_support
