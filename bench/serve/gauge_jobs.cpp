// The live panel's calls into a gauge's module (placing its elements, a pointer action) and their
// worker process: the jobs, and how a job and its outcome cross the worker's channel.
#include "gauge_jobs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

#include "bytes.h"
#include "emulator.h"

namespace serve {
namespace {

// Places the variables into a module's host, each as the panel types it.
void place_values(bench::Host& host, const std::vector<VariableValue>& values) {
  for (const VariableValue& v : values) {
    if (v.i32) {
      // An i32 variable goes through the integer setter. The cast drops any fraction, so 2.7 is
      // set as 2.
      host.set_variable_i32(v.token, static_cast<std::int32_t>(v.value));
    } else {
      host.set_variable(v.token, v.value);
    }
  }
}

// What an event does to the panel's variables, if anything.
void apply_event(const Panel& panel, const bench::Event& event, std::vector<VariableValue>& values) {
  // An event that writes no variable leaves the values alone.
  const std::optional<VariableWrite> write = event_effect(panel, event.id, event.parameter);
  if (!write) return;
  for (VariableValue& v : values) {
    // Every entry with the written token takes the value. A token absent from the list is not
    // added.
    if (v.token == write->token) v.value = write->value;
  }
}

// The processor time the calling thread has used. A gauge's cost is what its own calls ran, not
// the time the machine spent on other gauges or processes meanwhile.
std::chrono::nanoseconds thread_time() {
  timespec now{};
  // A failed clock read throws with errno rather than yielding a cost built from an unset time.
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
    throw std::system_error(errno, std::generic_category(), "clock_gettime");
  }
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The bytes a job and its outcome cross the channel as: fixed-size values as they lie in memory
// (both ends are this program on this machine), strings and lists with their lengths first.
class MessageWriter {
 public:
  template <class T>
  requires std::is_trivially_copyable_v<T>
  void put(const T& value) {
    // Copies the object's bytes exactly as they lie, padding included. This is why both ends must
    // share one build and layout.
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put(const std::string& text) {
    // A 4-byte length comes first, so a reader knows where the text ends.
    put(static_cast<std::uint32_t>(text.size()));
    bytes_ += text;
  }
  // Moves the bytes out. Call it once, after the last put.
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads what a MessageWriter wrote; a short or overlong message is an error, never a read past its end.
class MessageReader {
 public:
  // Keeps a reference, not a copy, so the string must outlive the reader.
  explicit MessageReader(const std::string& bytes) : bytes_(bytes) {}
  template <class T>
  requires std::is_trivially_copyable_v<T> T get() {
    // The check runs before the copy, so a truncated message throws instead of reading past the
    // end. at_ never exceeds the size, so the subtraction cannot wrap.
    if (bytes_.size() - at_ < sizeof(T)) throw std::runtime_error("a gauge's worker sent a short message");
    T value;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string text() {
    const auto size = get<std::uint32_t>();
    if (bytes_.size() - at_ < size) throw std::runtime_error("a gauge's worker sent a short message");
    // Reads the length prefix written by MessageWriter::put(string), then exactly that many bytes.
    std::string out = bytes_.substr(at_, size);
    at_ += size;
    return out;
  }
  // A count of items of at least `item_size` bytes each, no more than the message can hold.
  std::uint32_t count(std::size_t item_size) {
    const auto n = get<std::uint32_t>();
    // The count is checked against the bytes left before any vector is sized from it. With 130
    // bytes left and 13-byte items, at most 10 are accepted. The max with 1 avoids dividing by
    // zero.
    if (n > (bytes_.size() - at_) / std::max<std::size_t>(item_size, 1)) {
      throw std::runtime_error("a gauge's worker sent a list longer than its message");
    }
    return n;
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

enum class Job : std::uint8_t { kPlace = 1, kPointer = 2 };
enum class ErrorKind : std::uint8_t { kNone = 0, kGuest = 1, kHost = 2, kOther = 3 };

// Each value is written as a 4-byte token, an 8-byte double and a 1-byte bool: 13 bytes, the
// minimum get_values passes to count.
void put_values(MessageWriter& out, const std::vector<VariableValue>& values) {
  out.put(static_cast<std::uint32_t>(values.size()));
  for (const VariableValue& v : values) {
    out.put(v.token);
    out.put(v.value);
    out.put(v.i32);
  }
}

std::vector<VariableValue> get_values(MessageReader& in) {
  // Reads in the same order as put_values writes. Any change to one side must be made on the
  // other.
  std::vector<VariableValue> values(in.count(13));
  for (VariableValue& v : values) {
    v.token = in.get<std::uint32_t>();
    v.value = in.get<double>();
    v.i32 = in.get<bool>();
  }
  return values;
}

void put_area(MessageWriter& out, const std::optional<bench::ResolvedArea>& area) {
  // A presence flag comes first, so an absent area costs one byte.
  out.put(area.has_value());
  if (area) out.put(*area);
}

std::optional<bench::ResolvedArea> get_area(MessageReader& in) {
  if (!in.get<bool>()) return std::nullopt;
  return in.get<bench::ResolvedArea>();
}

void put_error(MessageWriter& out, const std::exception_ptr& error) {
  // A null error is only the kNone byte. get_error then reads nothing more.
  if (!error) return out.put(ErrorKind::kNone);
  try {
    std::rethrow_exception(error);
  } catch (const bench::GuestFault& fault) {
    out.put(ErrorKind::kGuest);
    // Field order must match get_error: message, kind, address, stopped_at, detail, plain,
    // explanation.
    out.put(std::string(fault.what()));
    out.put(fault.kind());
    out.put(fault.address());
    out.put(fault.stopped_at());
    out.put(fault.detail());
    out.put(fault.plain());
    out.put(fault.explanation());
  } catch (const bench::HostError& error) {
    out.put(ErrorKind::kHost);
    out.put(std::string(error.what()));
  } catch (const std::exception& error) {
    out.put(ErrorKind::kOther);
    out.put(std::string(error.what()));
  } catch (...) {
    out.put(ErrorKind::kOther);
    out.put(std::string("the call failed"));
  }
}

std::exception_ptr get_error(MessageReader& in) {
  // A byte outside the four kinds falls out of the switch and throws below, instead of building an
  // error from garbage.
  switch (in.get<ErrorKind>()) {
    case ErrorKind::kNone:
      return nullptr;
    case ErrorKind::kGuest: {
      std::string message = in.text();
      bench::GuestFault::Told told{};
      told.kind = in.get<bench::FaultKind>();
      told.address = in.get<std::uint32_t>();
      told.stopped_at = in.get<std::uint32_t>();
      told.detail = in.text();
      told.plain = in.text();
      told.explanation = in.text();
      // Rebuilds the fault in this process so callers see the same type they would see from a
      // local call.
      return std::make_exception_ptr(bench::GuestFault(message, std::move(told)));
    }
    case ErrorKind::kHost:
      return std::make_exception_ptr(bench::HostError(in.text()));
    case ErrorKind::kOther:
      return std::make_exception_ptr(std::runtime_error(in.text()));
  }
  throw std::runtime_error("a gauge's worker sent an unknown kind of error");
}

void put_placement(MessageWriter& out, const Placement& placement) {
  // Each element takes 57 fixed bytes plus two 4-byte string lengths, 65 bytes in all. That is the
  // minimum get_placement passes to count.
  out.put(static_cast<std::uint32_t>(placement.placed.size()));
  for (const bench::DrawnElement& e : placement.placed) {
    out.put(static_cast<std::uint64_t>(e.index));
    out.put(e.kind);
    out.put(e.bitmap);
    out.put(e.value);
    out.put(e.x_value);
    out.put(e.angle);
    out.put(e.left);
    out.put(e.top);
    out.put(e.drawn);
    out.put(e.note);
    out.put(e.problem);
  }
  put_error(out, placement.error);
  // Cost crosses the channel as a count of nanoseconds.
  out.put(static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(placement.cost).count()));
}

Placement get_placement(MessageReader& in) {
  Placement placement;
  placement.placed.resize(in.count(65));
  for (bench::DrawnElement& e : placement.placed) {
    e.index = static_cast<std::size_t>(in.get<std::uint64_t>());
    e.kind = in.get<std::uint32_t>();
    e.bitmap = in.get<std::uint32_t>();
    e.value = in.get<double>();
    e.x_value = in.get<double>();
    e.angle = in.get<double>();
    e.left = in.get<std::int64_t>();
    e.top = in.get<std::int64_t>();
    e.drawn = in.get<bool>();
    e.note = in.text();
    e.problem = in.text();
  }
  placement.error = get_error(in);
  placement.cost = std::chrono::nanoseconds(in.get<std::int64_t>());
  return placement;
}

// The job in the worker: what the request asks, on the worker's copy of the gauge.
std::string answer(bench::Host& host, const bench::GaugeRecords& records, const Panel& panel,
                   const std::string& request) {
  MessageReader in(request);
  // Any job byte other than kPlace is handled as a pointer job.
  const auto job = in.get<Job>();
  std::vector<VariableValue> values = get_values(in);
  MessageWriter out;
  if (job == Job::kPlace) {
    put_placement(out, run_placement(host, records, values));
    return out.take();
  }
  PointerCall pointer;
  // Reads area, x, y and flags in the order GaugeWorker::pointer writes them.
  pointer.area = get_area(in);
  pointer.x = in.get<std::int32_t>();
  pointer.y = in.get<std::int32_t>();
  pointer.flags = in.get<std::uint32_t>();
  const PointerOutcome outcome = run_pointer(host, records, panel, std::move(values), pointer);
  // The reply order is area, event count, events, placement, error, where. GaugeWorker::pointer
  // reads it back in that order.
  put_area(out, outcome.area);
  out.put(static_cast<std::uint32_t>(outcome.events.size()));
  for (const bench::Event& event : outcome.events) out.put(event);
  put_placement(out, outcome.placement);
  put_error(out, outcome.error);
  out.put(outcome.where);
  return out.take();
}

// The fault of a job whose worker died: the call it was in, as the emulator words such a failure.
std::exception_ptr worker_fault(const bench::EmulatorFailure& failure) {
  // A failure without a named call is worded as "a call". A non-zero function address is appended
  // in hex.
  std::string call = failure.call.empty() ? "a call" : failure.call;
  if (failure.function != 0) call += " " + bench::hex(failure.function);
  return std::make_exception_ptr(bench::emulator_failure(failure, call));
}

}  // namespace

Placement run_placement(bench::Host& host, const bench::GaugeRecords& records,
                        const std::vector<VariableValue>& values) {
  // Cost counts this thread's processor time and is measured even when placement fails.
  const auto start = thread_time();
  Placement out;
  try {
    place_values(host, values);
    out.placed = bench::place_elements(host, records);
    // Clears the host's log after placing, before any later call reads it.
    host.clear_log();
  } catch (...) {
    // Any exception becomes the outcome's error, so a fault in one gauge is reported rather than
    // thrown out.
    out.error = std::current_exception();
  }
  out.cost = thread_time() - start;
  return out;
}

PointerOutcome run_pointer(bench::Host& host, const bench::GaugeRecords& records, const Panel& panel,
                           std::vector<VariableValue> values, const PointerCall& request) {
  PointerOutcome outcome;
  // `where` is updated before each stage, so a caught exception reports the stage it happened in.
  outcome.where = "mouse-area list";
  std::optional<bench::ResolvedArea> area = request.area;
  try {
    if (!area) {
      // A press has no known area, so the point is hit-tested. A move brings its area in the
      // request.
      if (const std::optional<bench::Hit> hit = host.hit(request.x, request.y)) area = hit->area;
    }
    outcome.area = area;
    // Without an area, or with a handler of 0, no call is made. The outcome then holds only the
    // area.
    if (area && area->handler != 0) {
      outcome.where = "mouse handler of area record " + std::to_string(area->record);
      place_values(host, values);
      // The log is cleared before the handler so that events() returns only what this handler
      // sent.
      host.clear_log();
      // The point is made relative to the area. For example, (130, 45) in an area at (100, 40)
      // becomes (30, 5).
      host.mouse(area->record, request.x - area->x, request.y - area->y, request.flags);
      outcome.events = host.events();
      host.clear_log();
      // Events are applied in the order they were sent to the local copy of the values. A later
      // write to the same token wins.
      for (const bench::Event& event : outcome.events) apply_event(panel, event, values);
      outcome.where = "value callbacks";
      outcome.placement = run_placement(host, records, values);
      // A failed placement also fails the pointer outcome, with `where` still naming the value
      // callbacks.
      if (outcome.placement.error) outcome.error = outcome.placement.error;
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

GaugeWorker::GaugeWorker(bench::Host& host, const bench::GaugeRecords& records, const Panel& panel,
                         const std::vector<VariableValue>& values)
    : process_([&host, &records, &panel](const std::string& request) { return answer(host, records, panel, request); },
               [&host, &records, values] { run_placement(host, records, values); }) {}

Placement GaugeWorker::place(const std::vector<VariableValue>& values) {
  MessageWriter request;
  request.put(Job::kPlace);
  put_values(request, values);
  bench::WorkerProcess::Answer reply = process_.ask(request.take());
  Placement placement;
  // The worker died during the job, so no reply can be decoded and the failure is the error.
  if (reply.failure) {
    placement.error = worker_fault(*reply.failure);
    return placement;
  }
  try {
    MessageReader in(reply.bytes);
    placement = get_placement(in);
    return placement;
  } catch (...) {
    placement.error = std::current_exception();
    return placement;
  }
}

PointerOutcome GaugeWorker::pointer(const std::vector<VariableValue>& values, const PointerCall& request) {
  MessageWriter message;
  message.put(Job::kPointer);
  put_values(message, values);
  put_area(message, request.area);
  message.put(request.x);
  message.put(request.y);
  message.put(request.flags);
  bench::WorkerProcess::Answer reply = process_.ask(message.take());
  PointerOutcome outcome;
  // Preset to the request's area so that a dead worker still reports the area already known.
  outcome.area = request.area;
  if (reply.failure) {
    outcome.error = worker_fault(*reply.failure);
    // A handler failure names the area record when the area is known, and only "mouse handler"
    // when it is not. Any other failed call is reported as the value callbacks.
    outcome.where = reply.failure->call == "mouse handler" && request.area
                        ? "mouse handler of area record " + std::to_string(request.area->record)
                        : reply.failure->call == "mouse handler" ? "mouse handler" : "value callbacks";
    return outcome;
  }
  try {
    MessageReader in(reply.bytes);
    outcome.area = get_area(in);
    // The events are fixed-size, so their own size is the minimum per item.
    outcome.events.resize(in.count(sizeof(bench::Event)));
    for (bench::Event& event : outcome.events) event = in.get<bench::Event>();
    outcome.placement = get_placement(in);
    outcome.error = get_error(in);
    outcome.where = in.text();
  } catch (...) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

}  // namespace serve
