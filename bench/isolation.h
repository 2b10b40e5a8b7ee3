// Processes of their own for guest code, so that a failure of the emulator itself (an abort of its
// translator, a crash, memory exhausted) ends only that process, never the command or the server
// that asked for the call. Plug-in hosts run untrusted plug-ins the same way.
//
// Two forms:
// - `run_isolated` and `rehearse`, for deterministic work (a command over module files, the start of
//   a panel): the work runs in a child process; when the emulator kills the child inside a guest
//   call, the work runs again from the start with that call failing as a guest fault of kind
//   kEmulatorFailed instead of being made. Guest calls are numbered on each thread, so the same
//   work reaches the same call under the same number.
// - `WorkerProcess`, for work that lives on (a gauge of the live panel): a copy of this process that
//   answers requests; when it dies, its last call is told from the page it shared with its maker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct uc_struct;

namespace bench {

// What ended a guest call when the emulator itself failed in it.
struct EmulatorFailure {
  std::uint64_t sequence = 0;  // the call's number on its thread
  int signal = 0;              // the signal that ended the process; 0 when it stopped answering
  std::uint32_t address = 0;   // the guest code being translated or run (0: not known)
  std::uint32_t function = 0;  // the function called
  std::string call;            // the call's name, as its maker gave it
  // "SIGABRT", "SIGSEGV", ..., or what else ended the process.
  std::string cause() const;
};

// The memory a process with guest code may take beyond what it had when it was made: address space,
// which the emulator's translation buffers count in (about 1 GiB reserved for each engine, little of
// it touched; validating one module makes a few). Beyond it, an allocation fails and the process ends
// as the emulator failing, not as the machine running out.
inline constexpr std::uint64_t kIsolatedGrowth = std::uint64_t{8} << 30;
// How long a worker may take to answer one request before it is taken for hung and ended. A guest
// call is bounded by its instruction budget, so only a failure of the emulator can come near it.
inline constexpr std::chrono::seconds kWorkerAnswerDeadline{30};
// Runs of deterministic work after the emulator failed: each run fails one more call.
inline constexpr int kMostReruns = 16;

namespace isolation {

// The emulator's side: numbers each guest call on its thread and keeps the page the watcher reads.
// Cheap: a few stores a call and one a block.
std::uint64_t begin_call(uc_struct* engine, std::string_view name, std::uint32_t function);
void end_call();
void reached_block(std::uint32_t address);

// The failure that a call of this thread met in an earlier run of the same work, if any.
const EmulatorFailure* failed_call(std::uint64_t sequence);

}  // namespace isolation

// Runs `body` in a child process and returns its exit code. What the child writes to standard output
// and error is held and written here once it has ended. When the emulator fails inside a guest call,
// `body` runs again in a new child with that call failing (at most kMostReruns times). A child that
// dies outside any guest call is a failure of the bench: its output and the cause are written to
// standard error and 2 is returned.
int run_isolated(const std::function<int()>& body);

// Runs `body` in a child process whose output is dropped, to learn which guest calls of this thread
// make the emulator fail; from then on, the same calls made here in the same order fail instead.
// For deterministic work that is then done for real in this process. Returns the failures found.
std::vector<EmulatorFailure> rehearse(const std::function<void()>& body);

// A copy of this process, made now, that runs `warm_up` (if any) and then answers requests with
// `handler` until it is destroyed. Each request and answer is a byte string. Make it before this
// process starts threads that may hold locks: only the calling thread lives on in the copy.
class WorkerProcess {
 public:
  using Handler = std::function<std::string(const std::string& request)>;
  explicit WorkerProcess(Handler handler, const std::function<void()>& warm_up = {});
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // The answer; or, when the worker died or stopped answering, the failure, and the worker is gone
  // for good (every later request gets the same failure). One request at a time.
  struct Answer {
    std::string bytes;
    std::optional<EmulatorFailure> failure;
  };
  Answer ask(const std::string& request);
  pid_t pid() const { return pid_; }

 private:
  void end(int signal_to_send);
  EmulatorFailure failure_from_page(int signal) const;

  pid_t pid_ = -1;
  int channel_ = -1;
  void* page_ = nullptr;  // the worker's shared page
  std::optional<EmulatorFailure> failure_;
};

}  // namespace bench
