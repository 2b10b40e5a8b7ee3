// The bench's cost on files nobody here wrote and on mutants of our modules: for inspect,
// validate and render (set-up, then a picture at scale 2), the longest time and the largest growth
// of peak resident memory over every file, and the file that took it. The aim is under 1 s and
// under 100 MB for any file under 1 MB.
//
//   hostile_files DIST_DIR [FOLDER...]
//
// The folders (searched for *.dll and *.exe) default to the MinGW-w64 runtime the cross compiler
// installs and Debian's nsis-common. The mutants are made here, the same on every run: truncations,
// byte flips, header fields and record words set to values at the ends of their ranges.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gauge_modules.h"
#include "host.h"
#include "inspect.h"
#include "pe_image.h"
#include "render.h"
#include "validate.h"
#include "validate/report.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

struct Maximum {
  double seconds = 0;
  std::string slowest;
  long kib = 0;
  std::string largest;
  int files = 0;
};

// Runs `work` and keeps its time and its growth of peak resident memory if they are the largest.
void measure(Maximum& max, const std::string& name, const std::function<void()>& work) {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the present
  const long before = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  try {
    work();
  } catch (const std::exception&) {
    // An unusable module is a result like any other; its cost counts the same.
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long kib = status_kib("VmHWM:") - before;
  ++max.files;
  if (seconds > max.seconds) max.seconds = seconds, max.slowest = name;
  if (kib > max.kib) max.kib = kib, max.largest = name;
}

struct Maxima {
  Maximum inspect, validate, render;
};

void run_all(Maxima& maxima, const std::string& name, const Bytes& bytes) {
  auto image = [&] { return bench::PeImage::parse(bytes, name); };
  measure(maxima.inspect, name, [&] {
    std::ostringstream out;
    bench::print_inspection(out, bench::inspect_image(image()));
  });
  measure(maxima.validate, name, [&] {
    std::ostringstream out;
    bench::print_validation(out, {bench::validate_image(image())});
  });
  measure(maxima.render, name, [&] {
    bench::Host host(image());
    bench::set_up(host, {});
    bench::RenderOptions options;
    options.scale = 2;
    bench::render(host, options);
  });
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

template <class T>
void put(Bytes& bytes, std::size_t at, T value) {
  if (at + sizeof value <= bytes.size()) std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <class T>
T get(const Bytes& bytes, std::size_t at) {
  T value{};
  if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// About 930 mutants of one module.
std::vector<std::pair<std::string, Bytes>> mutants(const std::string& stem, const Bytes& module) {
  static constexpr std::uint32_t kValues[] = {0,       1,          2,          0x200,      0x1000,    0xffff,
                                              0x10000, 0x7fffffff, 0x80000000, 0xffffffff, 64u << 20, 0x10000000};
  std::mt19937 random(14);
  std::vector<std::pair<std::string, Bytes>> out;
  for (int i = 0; i < 80; ++i) {
    const std::size_t size = random() % module.size();
    out.emplace_back(stem + "-cut" + std::to_string(size), Bytes(module.begin(), module.begin() + size));
  }
  for (int i = 0; i < 250; ++i) {
    Bytes bytes = module;
    const int flips = 1 + static_cast<int>(random() % 16);
    for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    out.emplace_back(stem + "-flip" + std::to_string(i), std::move(bytes));
  }
  const std::size_t pe = get<std::uint32_t>(module, 0x3c);
  const std::size_t sections = pe + 24 + get<std::uint16_t>(module, pe + 20);
  const std::size_t end = sections + 40 * get<std::uint16_t>(module, pe + 6);
  for (std::size_t at = pe + 4; at + 4 <= end; at += 4) {
    for (int k = 0; k < 3; ++k) {
      Bytes bytes = module;
      const std::uint32_t value = kValues[random() % std::size(kValues)];
      put(bytes, at, value);
      out.emplace_back(stem + "-header" + std::to_string(at) + "=" + std::to_string(value), std::move(bytes));
    }
  }
  // Record words: the data section, which holds Linkage, the gauge header, the elements and lists.
  for (std::size_t s = sections; s + 40 <= end; s += 40) {
    if (std::memcmp(module.data() + s, ".data", 5) != 0) continue;
    const auto raw_size = get<std::uint32_t>(module, s + 16);
    const auto raw_offset = get<std::uint32_t>(module, s + 20);
    for (int i = 0; i < 400 && raw_size >= 4; ++i) {
      Bytes bytes = module;
      const std::size_t at = raw_offset + 4 * (random() % (raw_size / 4));
      const std::uint32_t value = random() % 2 ? kValues[random() % std::size(kValues)] : random();
      put(bytes, at, value);
      out.emplace_back(stem + "-record" + std::to_string(at) + "=" + std::to_string(value), std::move(bytes));
    }
  }
  return out;
}

void print(const char* set, const Maxima& maxima) {
  std::printf("%s: %d files\n", set, maxima.inspect.files);
  const std::pair<const char*, const Maximum*> rows[] = {
      {"inspect", &maxima.inspect}, {"validate", &maxima.validate}, {"render", &maxima.render}};
  for (const auto& [command, max] : rows) {
    std::printf("  %-8s  longest %7.3f s (%s)   peak memory growth %7.1f MB (%s)\n", command, max->seconds,
                max->slowest.c_str(), max->kib / 1024.0, max->largest.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hostile_files DIST_DIR [FOLDER...]\n");
    return 2;
  }
  std::vector<fs::path> folders(argv + 2, argv + argc);
  if (folders.empty()) folders = {"/usr/lib/gcc/i686-w64-mingw32", "/usr/i686-w64-mingw32", "/usr/share/nsis"};

  Maxima foreign;
  for (const fs::path& folder : folders) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::string extension = it->path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (!it->is_regular_file() || (extension != ".dll" && extension != ".exe")) continue;
      run_all(foreign, it->path().filename().string(), read_file(it->path()));
    }
  }
  print("PE files nobody here wrote", foreign);

  Maxima mutated;
  for (const gauge_modules::Module& gauge : gauge_modules::kModules) {
    const char* module = gauge.file;
    const Bytes bytes = read_file(fs::path(argv[1]) / module);
    if (bytes.size() < 0x400) {
      std::fprintf(stderr, "hostile_files: %s: cannot read the module\n", (fs::path(argv[1]) / module).c_str());
      return 2;
    }
    for (const auto& [name, mutant] : mutants(fs::path(module).stem().string(), bytes)) run_all(mutated, name, mutant);
  }
  print("mutants of our modules", mutated);
  return 0;
}
