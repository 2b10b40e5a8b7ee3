// Child processes for guest code: the page each shares with its maker, the handlers that note on it
// how the child died, the reruns of deterministic work and the worker processes of the live panel.
#include "isolation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace bench {
namespace {

// The page a child shares with its maker. The child writes it; its maker reads it once the child
// has died. Only lock-free atomics and plain bytes: a dying process writes it from a signal handler.
struct Page {
  std::atomic<std::uint32_t> in_call;
  std::atomic<std::int32_t> signal;
  std::atomic<std::uint64_t> sequence;
  std::atomic<std::uint32_t> function;
  std::atomic<std::uint32_t> block;          // the last block the guest reached
  std::atomic<std::uint32_t> crash_address;  // where the emulator was when the process died
  std::atomic<std::uint32_t> name_length;
  char name[200];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// Outside a child, the emulator writes to a page of this process's own, which nobody reads.
Page private_page{};
Page* page = &private_page;

// The guest call under way on this thread, for the handler that notes a death on the page.
struct Current {
  uc_struct* engine = nullptr;
  std::string_view name;
  std::uint32_t function = 0;
  std::uint64_t sequence = 0;
  bool in_call = false;
  std::uint64_t calls = 0;  // calls made on this thread
};
thread_local Current current;
thread_local std::vector<EmulatorFailure> failed_calls;

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

// Whether a child that died of `signal_number` failed: a fault of its own, or the kernel ending it for
// its memory. Any other signal came from outside and is passed on.
bool ends_by_failure(int signal_number) {
  return signal_number == SIGKILL ||
         std::find(std::begin(kFatalSignals), std::end(kFatalSignals), signal_number) != std::end(kFatalSignals);
}

void note_death(int signal_number) {
  page->signal.store(signal_number);
  if (current.in_call) {
    std::uint32_t eip = 0;
    if (current.engine != nullptr) uc_reg_read(current.engine, UC_X86_REG_EIP, &eip);
    page->crash_address.store(eip);
    const std::size_t length = std::min(current.name.size(), sizeof page->name);
    std::memcpy(page->name, current.name.data(), length);
    page->name_length.store(static_cast<std::uint32_t>(length));
    page->function.store(current.function);
    page->sequence.store(current.sequence);
    page->in_call.store(1);
  }
  // Dies of the same signal, so that the maker sees it.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A child's set-up: its own page, handlers that note how it dies (on a stack of their own, for a
// stack overflow), a bound on its memory, and death when its maker dies.
void become_child(Page* shared) {
  page = shared;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = note_death;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of address space for its shadow: no bound under it. A copy
  // of a server holds the engines of every gauge already: the bound counts from there.
  std::uint64_t pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%" SCNu64, &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const std::uint64_t bound = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + kIsolatedGrowth;
  const rlimit limit{bound, bound};
  ::setrlimit(RLIMIT_AS, &limit);
#endif
}

Page* new_page() {
  void* memory = ::mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mapping a shared page");
  return new (memory) Page{};
}

EmulatorFailure read_failure(const Page& shared, int signal_number) {
  EmulatorFailure failure;
  failure.signal = signal_number;
  failure.sequence = shared.sequence.load();
  failure.function = shared.function.load();
  failure.address = shared.crash_address.load();
  if (failure.address == 0) failure.address = shared.block.load();
  const std::uint32_t length = std::min<std::uint32_t>(shared.name_length.load(), sizeof shared.name);
  failure.call.assign(shared.name, length);
  return failure;
}

pid_t wait_for(pid_t pid, int* status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, status, 0);
    if (done >= 0 || errno != EINTR) return done;
  }
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the reader went away: nothing more to tell it
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Copies what a child wrote into `from` to `to`.
void pass_on(int from, int to) {
  ::lseek(from, 0, SEEK_SET);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    write_all(to, buffer, static_cast<std::size_t>(got));
  }
}

bool same_file(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int held_output() {
  const int fd = ::memfd_create("gaugebench-output", MFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "making a file for a child's output");
  return fd;
}

// One run of deterministic work in a child: its exit status, or the failure that ended it.
struct Run {
  int status = 0;
  bool in_call = false;  // died inside a guest call
  EmulatorFailure failure;
};

Run run_child(const std::function<int()>& body, const std::vector<EmulatorFailure>& failed, int out, int err) {
  Page* shared = new_page();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::munmap(shared, sizeof(Page));
    throw std::system_error(errno, std::generic_category(), "starting a process for the modules");
  }
  if (pid == 0) {
    become_child(shared);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    failed_calls = failed;
    int code = 2;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::cerr << "gaugebench: error: " << e.what() << '\n';
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  wait_for(pid, &status);
  Run run;
  if (WIFSIGNALED(status)) {
    run.failure = read_failure(*shared, WTERMSIG(status));
    run.in_call = shared->in_call.load() != 0;
    run.status = 128 + WTERMSIG(status);
  } else {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  }
  ::munmap(shared, sizeof(Page));
  return run;
}

std::string signal_name(int signal_number) {
  if (signal_number == 0) return "no answer";
  const char* abbreviation = ::sigabbrev_np(signal_number);
  return abbreviation != nullptr ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signal_number);
}

bool read_exactly(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool send_frame(int fd, const std::string& bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  std::string frame(reinterpret_cast<const char*>(&size), sizeof size);
  frame += bytes;
  const char* data = frame.data();
  std::size_t left = frame.size();
  while (left != 0) {
    const ssize_t sent = ::send(fd, data, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    left -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The descriptor a worker reads its requests from and writes its answers to.
constexpr int kWorkerChannel = 3;

// The largest answer a worker may give: far above any placement, far below harm.
constexpr std::uint32_t kLargestFrame = 64u << 20;

std::optional<std::string> receive_frame(int fd, std::chrono::steady_clock::time_point deadline) {
  std::uint32_t size = 0;
  if (!read_exactly(fd, reinterpret_cast<char*>(&size), sizeof size, deadline) || size > kLargestFrame) {
    return std::nullopt;
  }
  std::string bytes(size, '\0');
  if (!read_exactly(fd, bytes.data(), size, deadline)) return std::nullopt;
  return bytes;
}

}  // namespace

std::string EmulatorFailure::cause() const { return signal_name(signal); }

namespace isolation {

std::uint64_t begin_call(uc_struct* engine, std::string_view name, std::uint32_t function) {
  current.engine = engine;
  current.name = name;
  current.function = function;
  current.sequence = ++current.calls;
  current.in_call = true;
  page->sequence.store(current.sequence, std::memory_order_relaxed);
  page->in_call.store(1, std::memory_order_relaxed);
  return current.sequence;
}

void end_call() {
  current.in_call = false;
  page->in_call.store(0, std::memory_order_relaxed);
}

void reached_block(std::uint32_t address) { page->block.store(address, std::memory_order_relaxed); }

const EmulatorFailure* failed_call(std::uint64_t sequence) {
  for (const EmulatorFailure& failure : failed_calls) {
    if (failure.sequence == sequence) return &failure;
  }
  return nullptr;
}

}  // namespace isolation

int run_isolated(const std::function<int()>& body) {
  std::vector<EmulatorFailure> failures;
  const bool one_stream = same_file(STDOUT_FILENO, STDERR_FILENO);
  for (;;) {
    const int out = held_output();
    const int err = one_stream ? out : held_output();
    const Run run = run_child(body, failures, out, err);
    if (run.status >= 128 && !ends_by_failure(run.failure.signal)) {
      // Ended from outside (an interrupt, a termination): so is this process, as it would have been.
      ::signal(run.failure.signal, SIG_DFL);
      ::raise(run.failure.signal);
    }
    const bool rerun = run.in_call && failures.size() < static_cast<std::size_t>(kMostReruns);
    if (!rerun) {
      pass_on(out, STDOUT_FILENO);
      if (!one_stream) pass_on(err, STDERR_FILENO);
    }
    ::close(out);
    if (!one_stream) ::close(err);
    if (rerun) {
      failures.push_back(run.failure);
      continue;
    }
    if (run.status < 128) return run.status;
    std::cerr << "gaugebench: error: "
              << (run.in_call ? "the emulator failed in more than " + std::to_string(kMostReruns) + " calls"
                              : "the bench itself failed (" + signal_name(run.failure.signal) +
                                    ") outside any call into a module; this is a bug of gaugebench, please report "
                                    "it with the command and its files")
              << '\n';
    return 2;
  }
}

std::vector<EmulatorFailure> rehearse(const std::function<void()>& body) {
  std::vector<EmulatorFailure> failures;
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet < 0) throw std::system_error(errno, std::generic_category(), "opening /dev/null");
  for (int run = 0; run <= kMostReruns; ++run) {
    const Run outcome = run_child(
        [&body] {
          body();
          return 0;
        },
        failures, quiet, quiet);
    if (!outcome.in_call) break;
    failures.push_back(outcome.failure);
  }
  ::close(quiet);
  failed_calls = failures;
  return failures;
}

WorkerProcess::WorkerProcess(Handler handler, const std::function<void()>& warm_up) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::system_error(errno, std::generic_category(), "making a worker's channel");
  }
  Page* shared = new_page();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    ::munmap(shared, sizeof(Page));
    throw std::system_error(error, std::generic_category(), "starting a worker process");
  }
  if (pid_ == 0) {
    // The worker holds its own end of its channel and nothing else of its maker's: a channel of
    // another worker left open here would keep that worker from seeing its maker close it.
    int channel = ends[1];
    if (channel != kWorkerChannel) {
      ::dup2(channel, kWorkerChannel);
      channel = kWorkerChannel;
    }
    ::close_range(kWorkerChannel + 1, ~0u, 0);
    // Its maker's readers see the end of its output when the maker ends, not when its workers do.
    const int nothing = ::open("/dev/null", O_RDWR);
    if (nothing >= 0) {
      ::dup2(nothing, STDIN_FILENO);
      ::dup2(nothing, STDOUT_FILENO);
      if (nothing > STDERR_FILENO && nothing != kWorkerChannel) ::close(nothing);
    }
    become_child(shared);
    // Interrupts from the terminal are for the server, which then ends its workers itself.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    if (warm_up) {
      try {
        warm_up();
      } catch (...) {
        ::_exit(3);
      }
    }
    const auto forever = std::chrono::steady_clock::time_point::max();
    while (const std::optional<std::string> request = receive_frame(channel, forever)) {
      std::string answer;
      try {
        answer = handler(*request);
      } catch (...) {
        ::_exit(3);
      }
      if (!send_frame(channel, answer)) break;
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  channel_ = ends[0];
  page_ = shared;
}

WorkerProcess::~WorkerProcess() {
  if (pid_ > 0) end(0);
  if (page_ != nullptr) ::munmap(page_, sizeof(Page));
}

void WorkerProcess::end(int signal_to_send) {
  if (channel_ >= 0) ::close(channel_);
  channel_ = -1;
  if (pid_ <= 0) return;
  if (signal_to_send != 0) ::kill(pid_, signal_to_send);
  // A worker whose channel closed leaves at once; one that does not within a second is ended.
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      return;
    }
    ::usleep(10'000);
  }
  ::kill(pid_, SIGKILL);
  wait_for(pid_, &status);
  pid_ = -1;
}

EmulatorFailure WorkerProcess::failure_from_page(int signal_number) const {
  return read_failure(*static_cast<const Page*>(page_), signal_number);
}

WorkerProcess::Answer WorkerProcess::ask(const std::string& request) {
  if (failure_) return {{}, failure_};
  const auto deadline = std::chrono::steady_clock::now() + kWorkerAnswerDeadline;
  if (send_frame(channel_, request)) {
    if (std::optional<std::string> answer = receive_frame(channel_, deadline)) return {std::move(*answer), {}};
  }
  // Dead, or hung: either way gone. Its status says which signal, if any, ended it.
  const bool hung = std::chrono::steady_clock::now() >= deadline;
  ::close(channel_);
  channel_ = -1;
  if (hung) ::kill(pid_, SIGKILL);
  int status = 0;
  wait_for(pid_, &status);
  pid_ = -1;
  const int signal_number = !hung && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  failure_ = failure_from_page(signal_number);
  return {{}, failure_};
}

}  // namespace bench
