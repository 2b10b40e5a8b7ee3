// Runs every x86 encoding of one, two and three bytes, alone and after each usual prefix (66, 67,
// F0, F2, F3), as a guest call of the bench's emulator, and counts how each ended: returned, faulted (by
// kind), or killed the emulator. The work is split over processes of its own; one that dies is
// noted with the encoding it was on and the survey goes on after it.
//   encoding_survey            one and two bytes, and three bytes in the 0F map (0F xx yy)
//   encoding_survey --all      every three-byte sequence too (16.7 million, about a minute a prefix on 8 cores)
// Exits 1 when any encoding killed the emulator.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"

namespace {

constexpr std::uint32_t kCode = 0x10001000;
constexpr std::uint32_t kData = 0x10002000;
constexpr std::uint32_t kPage = 0x1000;
// Room for every kind of fault; a kind beyond it is counted in the last slot.
constexpr std::size_t kKinds = 32;
constexpr std::size_t kMostDeaths = 64;

// One set of encodings: `length` bytes after `prefix`, the first byte fixed when `lead` is set.
struct Family {
  std::string name;
  std::vector<std::uint8_t> prefix;
  int length;
  int lead;  // -1: any first byte
  std::uint64_t count() const { return std::uint64_t{1} << (8 * (length - (lead >= 0 ? 1 : 0))); }
  std::vector<std::uint8_t> bytes(std::uint64_t index) const {
    std::vector<std::uint8_t> out = prefix;
    int free_bytes = length;
    if (lead >= 0) {
      out.push_back(static_cast<std::uint8_t>(lead));
      --free_bytes;
    }
    for (int i = free_bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
    return out;
  }
};

// What the processes of one family tell: counts by outcome, and the encodings that killed one.
struct Shared {
  std::atomic<std::uint64_t> returned;
  std::atomic<std::uint64_t> faults[kKinds];
  std::atomic<std::uint64_t> progress[256];  // the next index of each process
  std::atomic<std::uint32_t> deaths;
  std::uint64_t died_at[kMostDeaths];
  int died_of[kMostDeaths];
};

void run_range(const Family& family, std::uint64_t begin, std::uint64_t end, std::atomic<std::uint64_t>& progress,
               Shared& shared) {
  bench::Emulator emulator;
  emulator.map(kCode, kPage, bench::kRead | bench::kExec, "code");
  emulator.map(kData, kPage, bench::kRead | bench::kWrite, "data");
  std::array<std::uint8_t, 32> code{};
  for (std::uint64_t index = begin; index < end; ++index) {
    progress.store(index, std::memory_order_relaxed);
    // The encoding, then nops that any operand bytes it takes come from, then a return.
    code.fill(0x90);
    const std::vector<std::uint8_t> bytes = family.bytes(index);
    std::copy(bytes.begin(), bytes.end(), code.begin());
    code.back() = 0xC3;
    emulator.write(kCode, code);
    try {
      emulator.call(kCode, {}, "encoding");
      shared.returned.fetch_add(1, std::memory_order_relaxed);
    } catch (const bench::GuestFault& fault) {
      shared.faults[std::min(static_cast<std::size_t>(fault.kind()), kKinds - 1)].fetch_add(1, std::memory_order_relaxed);
    }
  }
  progress.store(end, std::memory_order_relaxed);
}

// Runs [begin, end) in child processes, one after another: a child that dies is noted with the
// encoding it was on, and the next starts after it.
void supervise(const Family& family, std::uint64_t begin, std::uint64_t end, std::atomic<std::uint64_t>& progress,
               Shared& shared) {
  while (begin < end) {
    progress.store(begin);
    const pid_t pid = fork();
    if (pid == 0) {
      run_range(family, begin, end, progress, shared);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) return;
    const std::uint64_t at = progress.load();
    const std::uint32_t death = shared.deaths.fetch_add(1);
    if (death < kMostDeaths) {
      shared.died_at[death] = at;
      shared.died_of[death] = WTERMSIG(status);
    }
    begin = at + 1;
  }
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b);
    out += (out.empty() ? "" : " ") + std::string(text);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--one") {
    // One encoding, given as hex bytes ("66 FF E9"), and how it ended.
    std::vector<std::uint8_t> bytes;
    for (int i = 2; i < argc; ++i) bytes.push_back(static_cast<std::uint8_t>(std::stoul(argv[i], nullptr, 16)));
    bench::Emulator emulator;
    emulator.map(kCode, kPage, bench::kRead | bench::kExec, "code");
    emulator.map(kData, kPage, bench::kRead | bench::kWrite, "data");
    std::array<std::uint8_t, 32> code{};
    code.fill(0x90);
    std::copy(bytes.begin(), bytes.end(), code.begin());
    code.back() = 0xC3;
    emulator.write(kCode, code);
    try {
      emulator.call(kCode, {}, "encoding");
      std::printf("%s: returned\n", hex_bytes(bytes).c_str());
    } catch (const bench::GuestFault& fault) {
      std::printf("%s: %s\n", hex_bytes(bytes).c_str(), fault.what());
    }
    return 0;
  }
  const bool all = argc > 1 && std::string(argv[1]) == "--all";
  std::vector<Family> families;
  for (const auto& [prefix_name, prefix] : std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{
           {"", {}}, {"66 ", {0x66}}, {"67 ", {0x67}}, {"F0 ", {0xF0}}, {"F2 ", {0xF2}}, {"F3 ", {0xF3}}}) {
    families.push_back({prefix_name + "one byte", prefix, 1, -1});
    families.push_back({prefix_name + "two bytes", prefix, 2, -1});
    families.push_back({prefix_name + (all ? "three bytes" : "three bytes, 0F map"), prefix, 3, all ? -1 : 0x0F});
  }
  const unsigned processes = std::clamp(std::thread::hardware_concurrency(), 1u, 256u);
  auto* shared = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::uint64_t total = 0, total_deaths = 0;
  std::printf("| encodings | count | returned | faulted | killed the emulator | seconds |\n|---|---:|---:|---:|---:|---:|\n");
  for (const Family& family : families) {
    new (shared) Shared{};
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t count = family.count();
    std::vector<std::thread> supervisors;
    for (unsigned p = 0; p < processes; ++p) {
      const std::uint64_t begin = count * p / processes, end = count * (p + 1) / processes;
      supervisors.emplace_back([&, begin, end, p] { supervise(family, begin, end, shared->progress[p], *shared); });
    }
    for (std::thread& t : supervisors) t.join();
    std::uint64_t faulted = 0;
    for (const auto& kind : shared->faults) faulted += kind.load();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("| %s | %llu | %llu | %llu | %u | %.1f |\n", family.name.c_str(), static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(shared->returned.load()), static_cast<unsigned long long>(faulted),
                shared->deaths.load(), seconds);
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(shared->deaths.load(), kMostDeaths); ++i) {
      std::printf("  killed by %s: %s\n", hex_bytes(family.bytes(shared->died_at[i])).c_str(),
                  strsignal(shared->died_of[i]));
    }
    std::fflush(stdout);
    total += count;
    total_deaths += shared->deaths.load();
  }
  std::printf("%llu encodings, %llu killed the emulator\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(total_deaths));
  return total_deaths == 0 ? 0 : 1;
}
