// The figures a panel depends on: each module's size beside its resources, the guest instructions
// each callback executes (counted by the bench, so the same on every machine), and the bench's own
// speed: one emulated call, loading and setting up a module (each block of code decoded by the
// processor gate as it first runs), decoding a module's code sections as validate and inspect do,
// rendering a gauge and a whole panel.
//
// Prints the two tables first, then runs the timed benchmarks (Google Benchmark).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gauge_modules.h"
#include "cpu_model.h"
#include "host.h"
#include "pe_image.h"
#include "render.h"

namespace {

using bench::Host;
using bench::Side;

// Every module is read from the GAUGE_DIST_DIR directory, so the size table, the instruction
// counts and the timings all use the same files.
std::filesystem::path module_path(const char* file) { return std::filesystem::path(GAUGE_DIST_DIR) / file; }

using gauge_modules::kModules;
using gauge_modules::Module;

// One way to call a callback, with the host state it needs placed first. `bind` resolves the
// element once and gives the call to repeat.
struct CallbackCall {
  // Printed in the instruction table and placed after "EmulatedCall/" in the benchmark's
  // registered name.
  const char* name;
  const char* file;
  std::function<void(Host&)> prepare;
  // Runs once per host, after prepare, and returns the closure that the timed loop repeats. The
  // closure holds the host by reference, so the host must outlive it.
  std::function<std::function<void()>(Host&)> bind;
};

std::vector<CallbackCall> callback_calls() {
  // The element id is looked up at bind time, so an index past the host's element list throws
  // there and not inside the timed loop.
  auto value = [](std::size_t index, Side side) {
    return [=](Host& host) -> std::function<void()> {
      const std::uint32_t element = host.elements().at(index);
      return [&host, element, side] { benchmark::DoNotOptimize(host.element_value(element, side)); };
    };
  };
  // Nothing is looked up at bind time. Each call sends the same mouse event to record `record` at
  // y.
  auto mouse = [](std::size_t record, std::int32_t y) {
    return [=](Host& host) -> std::function<void()> {
      return [&host, record, y] { benchmark::DoNotOptimize(host.mouse(record, 5, y, 0)); };
    };
  };
  // Builds a prepare step that sets each token to its value in list order, so a later pair for the
  // same token wins.
  auto vars = [](std::vector<std::pair<std::uint32_t, double>> values) {
    return [=](Host& host) {
      for (const auto& [token, v] : values) host.set_variable(token, v);
    };
  };
  const char* mag = "tovel_orvik_mag.dll";
  const char* fuel = "tovel_orvik_fuel.dll";
  const char* throttle = "TOVEL_throttle.single_prop.gau";
  const char* egt = "exhaust_temp.gau";
  // Several callbacks appear twice, with only the prepared values changed. For example,
  // fuel_needle_value is run with token 304 at 10.0 and at 100.0, the second being the "limited"
  // case.
  return {
      {"switch_frame_value (module owns key)", mag, vars({{136, 0.0}}), value(1, Side::kMain)},
      {"switch_frame_value (host owns key)", mag,
       [](Host& host) {
         host.set_variable(136, 2000.0);
         host.set_variable_i32(132, 3);
       },
       value(1, Side::kMain)},
      {"knob_left_click (sends)", mag, vars({{136, 2000.0}}), mouse(2, 10)},
      {"knob_right_click (sends)", mag, vars({{136, 2000.0}}), mouse(3, 10)},
      {"start_button_click (sends)", mag,
       [](Host& host) {
         host.set_variable(136, 0.0);
         // The four events on record 3 are sent during preparation, so only the event on record 6
         // is repeated in the timed loop.
         for (int i = 0; i < 4; ++i) host.mouse(3, 10, 10, 0);
       },
       mouse(6, 10)},
      {"fuel_needle_value", fuel, vars({{304, 10.0}, {305, 10.0}, {303, 10.0}}), value(1, Side::kMain)},
      {"fuel_needle_value (limited)", fuel, vars({{304, 100.0}, {305, 10.0}, {303, 10.0}}), value(1, Side::kMain)},
      {"right_lever_value", throttle, vars({{130, 8000.5}}), value(1, Side::kY)},
      {"middle_lever_value (limited)", throttle, vars({{129, 20000.0}}), value(2, Side::kY)},
      {"left_lever_value", throttle, vars({{128, 8000.5}}), value(3, Side::kY)},
      {"left_lever_mouse", throttle, {}, mouse(1, 100)},
      {"middle_lever_mouse", throttle, {}, mouse(2, 100)},
      {"right_lever_mouse (above its area)", throttle, {}, mouse(3, -5000)},
      {"egt_needle_value", egt, vars({{144, 8500.0}}), value(1, Side::kMain)},
      {"egt_needle_value (limited, writes back)", egt, vars({{144, 20000.0}}), value(1, Side::kMain)},
  };
}

// Hosts used for callbacks or rendering are set up first. print_tables' size table only reads the
// image, so it calls load alone.
std::unique_ptr<Host> ready(const char* file) {
  auto host = Host::load(module_path(file));
  host->setup();
  return host;
}

void print_tables() {
  std::printf("| module | file size | resource bytes | code, records and headers |\n|---|---:|---:|---:|\n");
  for (const Module& m : kModules) {
    const auto host = Host::load(module_path(m.file));
    const auto size = std::filesystem::file_size(module_path(m.file));
    const auto resources = host->image().resource_bytes();
    // The last column is the file size minus resource bytes. For example, a 100000-byte file with
    // 60000 resource bytes prints 40000.
    std::printf("| %s (`%s`) | %ju | %ju | %ju |\n", m.product_name, m.file, static_cast<std::uintmax_t>(size),
                static_cast<std::uintmax_t>(resources), static_cast<std::uintmax_t>(size - resources));
  }
  std::printf("\n| callback | guest instructions per call |\n|---|---:|\n");
  for (const CallbackCall& c : callback_calls()) {
    auto host = ready(c.file);
    // Counting is switched on before prepare runs. The printed figure is whatever instructions()
    // reports after prepare and one call.
    host->emulator().count_instructions(host->base(), host->base() + host->image().size_of_image());
    if (c.prepare) c.prepare(*host);
    c.bind (*host)();
    std::printf("| %s | %ju |\n", c.name, static_cast<std::uintmax_t>(host->emulator().instructions()));
  }
  std::printf("\n");
  std::fflush(stdout);
}

// prepare and bind run outside the loop, so only the callback itself is timed. Every iteration
// reuses one host, so any state the callback changes carries into the next iteration.
void BM_EmulatedCall(benchmark::State& state, const CallbackCall& c) {
  auto host = ready(c.file);
  if (c.prepare) c.prepare(*host);
  const std::function<void()> call = c.bind(*host);
  for (auto _ : state) call();
}

void BM_LoadAndSetup(benchmark::State& state, const char* file) {
  // Each iteration builds a fresh host and discards it, so the host's destruction is timed as
  // well.
  for (auto _ : state) benchmark::DoNotOptimize(ready(file));
}

void BM_ScanCode(benchmark::State& state, const char* file) {
  const bench::PeImage image = bench::PeImage::load(module_path(file));
  for (auto _ : state) benchmark::DoNotOptimize(bench::scan_code(image));
}

void BM_Render(benchmark::State& state, const char* file) {
  auto host = ready(file);
  for (auto _ : state) benchmark::DoNotOptimize(bench::render(*host, {}));
}

void BM_RenderPanel(benchmark::State& state) {
  std::vector<std::unique_ptr<Host>> panel;
  for (const Module& m : kModules) panel.push_back(ready(m.file));
  for (auto _ : state) {
    // One iteration renders every module of the panel once, with each host already set up.
    for (auto& host : panel) benchmark::DoNotOptimize(bench::render(*host, {}));
  }
  // kIsRate divides the iteration count by elapsed time, and one iteration is one whole panel. For
  // example, 600 iterations in 2 seconds report 300 frames/s.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  print_tables();
  static const std::vector<CallbackCall> calls = callback_calls();
  for (const CallbackCall& c : calls) {
    benchmark::RegisterBenchmark((std::string("EmulatedCall/") + c.name).c_str(), BM_EmulatedCall, c);
  }
  for (const Module& m : kModules) {
    benchmark::RegisterBenchmark((std::string("LoadAndSetup/") + m.file).c_str(), BM_LoadAndSetup, m.file);
    benchmark::RegisterBenchmark((std::string("ScanCode/") + m.file).c_str(), BM_ScanCode, m.file);
    benchmark::RegisterBenchmark((std::string("Render/") + m.file).c_str(), BM_Render, m.file);
  }
  benchmark::RegisterBenchmark("RenderPanel/every gauge", BM_RenderPanel);
  // The tables are printed before Initialize reads the benchmark flags, so a filter given on the
  // command line limits the timed runs but never the tables.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
