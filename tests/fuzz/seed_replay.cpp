// Runs a fuzz target once over each of its seeds, without libFuzzer: the target's entry point is
// called with every file named on the command line (folders are read file by file, in name
// order), but files named by `--skip NAME`. The normal suite builds every target this way with its own compiler, so that a target
// that no longer compiles, or a seed that crashes or hangs it, fails the suite; `scripts/fuzz`
// builds the same sources with libFuzzer for the search itself. Prints each seed's wall time and
// the slowest seed, which a fuzzer run spends on every mutant of it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> seeds_of(const std::filesystem::path& named) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  if (std::filesystem::is_directory(named, error)) {
    for (const auto& entry : std::filesystem::directory_iterator(named)) {
      if (entry.is_regular_file()) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
  } else {
    out.push_back(named);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--skip FILE_NAME]... SEED_FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::set<std::string> skipped;
  std::vector<std::filesystem::path> named;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--skip" && i + 1 < argc) {
      skipped.insert(argv[++i]);
    } else {
      named.emplace_back(argv[i]);
    }
  }
  std::size_t count = 0;
  double slowest = 0.0;
  std::string slowest_seed;
  for (const std::filesystem::path& folder : named) {
    for (const std::filesystem::path& seed : seeds_of(folder)) {
      if (skipped.contains(seed.filename().string())) continue;
      std::ifstream in(seed, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "%s: cannot read this seed; is the tree built?\n", seed.c_str());
        return 1;
      }
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      // The seed's name first, so that a seed that ends the process is the last one named.
      std::printf("%s: ", seed.c_str());
      std::fflush(stdout);
      const auto start = std::chrono::steady_clock::now();
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%.3f s\n", seconds);
      ++count;
      if (seconds >= slowest) {
        slowest = seconds;
        slowest_seed = seed.string();
      }
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "no seeds in the folders named\n");
    return 1;
  }
  std::printf("%zu seeds; the slowest, %.3f s: %s\n", count, slowest, slowest_seed.c_str());
  return 0;
}
