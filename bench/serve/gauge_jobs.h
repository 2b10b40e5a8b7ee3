// The calls the live panel makes into a gauge's module, and where they run: placing the gauge's
// elements with the variables as they are, and a pointer action on one of its areas. Each runs
// either here, on the gauge's own host, or in the gauge's worker process (a copy of the server made
// once the panel has started), which answers them over a channel of its own: there a failure of the
// emulator itself ends only that gauge's worker, and the gauge is marked failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "isolation.h"
#include "panel_file.h"
#include "render.h"

namespace serve {

// The host variables as a job takes them: token, value, read as an i32.
struct VariableValue {
  std::uint32_t token;
  double value;
  bool i32;
};

// What a placement job hands back: where every element stands, or the fault that stopped it.
struct Placement {
  std::vector<bench::DrawnElement> placed;
  std::exception_ptr error;
  std::chrono::steady_clock::duration cost{};
};

// What a pointer job hands back: the area hit (for a press), the events its handler sent (no more
// than the emulator's budget of events a call), and the gauge placed anew.
struct PointerOutcome {
  std::optional<bench::ResolvedArea> area;
  std::vector<bench::Event> events;
  Placement placement;
  std::exception_ptr error;
  std::string where;  // the call that faulted
};

// A pointer action as its job takes it: the area already known (for a move), the point in the
// gauge's background pixels and the mouse flags.
struct PointerCall {
  std::optional<bench::ResolvedArea> area;
  std::int32_t x = 0, y = 0;
  std::uint32_t flags = 0;
};

// The jobs themselves, on a host. They never throw: a fault comes back in the outcome.
Placement run_placement(bench::Host& host, const bench::GaugeRecords& records,
                        const std::vector<VariableValue>& values);
// The area under the point (for a press), its handler, the events it sent (carried out on a copy of
// the variables, so that the gauge is placed as the panel will stand), the placement.
PointerOutcome run_pointer(bench::Host& host, const bench::GaugeRecords& records, const Panel& panel,
                           std::vector<VariableValue> values, const PointerCall& request);

// A gauge's worker process: made from this process as it is, with the gauge's host, records and
// panel; from then on the gauge's jobs run there and this process's copy of its host is not called.
// The worker places the gauge once with `values` before its first job, as the host may at any time:
// the memory it shares with this process is copied as it is first written, a page at a time, and
// that first cost is not the gauge's.
class GaugeWorker {
 public:
  GaugeWorker(bench::Host& host, const bench::GaugeRecords& records, const Panel& panel,
              const std::vector<VariableValue>& values);

  Placement place(const std::vector<VariableValue>& values);
  PointerOutcome pointer(const std::vector<VariableValue>& values, const PointerCall& request);
  pid_t pid() const { return process_.pid(); }

 private:
  bench::WorkerProcess process_;
};

}  // namespace serve
