// The bench's side of the Bochs cross-check; see bench_side.h.
#include "bochs/bench_side.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "gauge_records.h"
#include "sweep_support.h"
#include "text.h"

namespace bochs_check {
namespace {

using namespace bochs_job;
using testing_support::FpuState;

// The caller's floating-point states the calls take turns in: Windows' own, then the sweeps'.
std::vector<FpuState> caller_states() {
  // Windows' control word and MXCSR come first, then the sweeps' states in their own order.
  // plan_sweep moves through this list one block of targets at a time.
  std::vector<FpuState> states = {{"Windows", testing_support::kWindowsFpcw, testing_support::kWindowsMxcsr}};
  states.insert(states.end(), std::begin(testing_support::kFpuStates), std::end(testing_support::kFpuStates));
  return states;
}

// "1.5 (bits 0x3ff8000000000000)": a double to the 17 digits that give it back, and its bits.
std::string double_text(u64 bits) {
  // %.17g needs at most 24 characters and the bits part 26 more, so 64 bytes never truncates the
  // text.
  char text[64];
  std::snprintf(text, sizeof text, "%.17g (bits 0x%016llx)", std::bit_cast<double>(bits),
                static_cast<unsigned long long>(bits));
  return text;
}

// Only these three step kinds enter guest code and produce an outcome; every other kind only
// prepares inputs for the next call.
bool is_call(const Step& step) { return step.kind == kRoutine || step.kind == kValue || step.kind == kMouse; }

// Chains FNV-1a over the header's hash ranges in order, so a change in any byte of any range
// changes the result. These are the ranges the kernel hashes after every call.
u64 data_hash(const bench::Host& host, const JobHeader& header) {
  u64 hash = kFnvOffset;
  for (u32 i = 0; i < header.hash_range_count; ++i) {
    std::vector<std::uint8_t> bytes(header.hash_ranges[i].size);
    host.emulator().read(header.hash_ranges[i].address, bytes);
    hash = fnv1a(hash, bytes.data(), static_cast<u32>(bytes.size()));
  }
  return hash;
}

std::shared_ptr<const bench::PeImage> load_image(const std::filesystem::path& module) {
  return std::make_shared<const bench::PeImage>(bench::PeImage::load(module));
}

// Throws unless [address, address + size) lies in the kernel's room for the host's data.
void check_host_data(u32 address, u32 size, const std::string& what) {
  if (address < kHostDataBegin || address + size > kHostDataEnd) {
    throw std::runtime_error("the bench keeps " + what + " at " + bench::hex(address) +
                             ", outside the room the kernel leaves for the host's data (" + bench::hex(kHostDataBegin) +
                             " to " + bench::hex(kHostDataEnd) + "): move that room in bochs/job.h");
  }
}

}  // namespace

// The host is loaded at kModuleBase, the base the job names for Bochs. Addresses read from the
// emulator (the services table, image records and callbacks) therefore hold unchanged in the job.
Plan plan_sweep(const std::filesystem::path& module, std::string_view grid, std::size_t inputs) {
  const auto image = load_image(module);
  bench::Host host(image, kModuleBase);
  // Set-up runs first because the reads below depend on it, including the service calls that
  // prepared_variables scans.
  host.setup();
  Plan plan;
  Job& job = plan.job;
  job.module_file = image->file();
  JobHeader& header = job.header;
  header.base = kModuleBase;
  header.services_table = host.services_table();
  // The mouse point follows the table's kServicePositions 4-byte slots, so the check below covers
  // the table and the point as one span.
  header.mouse_point = host.services_table() + 4 * kServicePositions;
  check_host_data(header.services_table, 4 * kServicePositions + sizeof(gauge::MousePoint), "its services table");

  // What there is to call, and the variables it may read: its own records' and those set-up prepared.
  const bench::GaugeRecords records = bench::read_gauge_records(host, host.linkage());
  std::vector<Step> targets;
  std::set<u32> tokens;
  std::vector<double> boundaries = testing_support::sweep_boundaries(grid);
  for (const bench::ElementRecords& element : records.elements) {
    for (const bench::ValueSideRecord& side : element.sides) {
      // A side's token is kept even when its callback is skipped below. Zero is never a token: it
      // is skipped here and erased again after the prepared variables are added.
      if (side.record.token != 0) tokens.insert(side.record.token);
      // A side without a callback, or whose callback lies outside the module's image, is not a
      // call target.
      if (side.callback == 0 || !host.in_image(side.callback)) continue;
      // run_on_bench reads the callback at step.a + step.c, so c holds the callback field's offset
      // within the element and d holds the side.
      targets.push_back(
          {kValue, element.address, side.layout->var, side.layout->callback, static_cast<u32>(side.side), 0});
      // Names are keyed by the called address, which is the value run_on_bench stores in
      // outcome.target.
      plan.target_names[side.callback] =
          "value callback of " + bench::describe_element(host, element) +
          (side.side == bench::Side::kMain ? "" : std::string(", ") + bench::side_name(side.side) + " side");
    }
    // Dial points' values are added to the grid's boundaries that AdversarialDoubles draws from
    // below.
    for (const gauge::DialPoint& point : element.dial_points) boundaries.push_back(point.value);
    if (const auto record = host.image_record(element.address)) {
      // The header holds a fixed array of kMaxImageRecords, so the count is checked before each
      // append.
      if (header.image_record_count == kMaxImageRecords)
        throw std::runtime_error("more image records than a job holds");
      check_host_data(*record, sizeof(gauge::ImageRecord), "an image record");
      // Captures the record's address, its bitmap id (read at the record's start), and its width
      // and height at their struct offsets.
      header.image_records[header.image_record_count++] = {
          .element = element.address,
          .record = *record,
          .bitmap_id = host.read<u32>(*record),
          .width = host.read<i32>(*record + offsetof(gauge::ImageRecord, width)),
          .height = host.read<i32>(*record + offsetof(gauge::ImageRecord, height)),
      };
    }
  }
  // prepared_variables yields variable addresses; the token stored at each one is collected.
  for (const u32 var : bench::prepared_variables(host.service_calls())) tokens.insert(host.read<u32>(var));
  tokens.erase(0);
  // Mouse targets exist only when the module registered areas; an area whose handler is zero has
  // nothing to call. The step's a holds the area record.
  if (host.mouse_registered()) {
    for (const bench::ResolvedArea& area : host.mouse_areas()) {
      if (area.handler == 0) continue;
      targets.push_back({kMouse, static_cast<u32>(area.record), 0, 0, 0, 0});
      plan.target_names[area.handler] = "mouse handler of area record " + std::to_string(area.record) + " at " +
                                        bench::describe_address(host, area.handler);
    }
  }
  // The module's writable data, less the sections that hold its resources (writable as the
  // linker marks them, and some 60 KB the kernel would hash after every call).
  for (const bench::Section& section : image->sections) {
    // A section counts as a resource section when any resource's data lies inside it.
    const bool resources = std::any_of(image->resources.begin(), image->resources.end(), [&](const auto& resource) {
      return image->section_at(resource.data_rva) == &section;
    });
    if (!section.writable() || resources) continue;
    if (header.hash_range_count == kMaxHashRanges) throw std::runtime_error("more writable sections than a job hashes");
    // When a section's virtual size is zero, its raw size gives the range's length.
    header.hash_ranges[header.hash_range_count++] = {
        kModuleBase + section.virtual_address, section.virtual_size != 0 ? section.virtual_size : section.raw_size};
  }

  // Every job opens with routine 2 (set-up) as outcome 0, so outcome_count starts at 1 and a
  // module with no targets still yields a job with one call.
  job.steps.push_back({kRoutine, 2, 0, 0, 0, 0});
  plan.target_names[host.read<u32>(host.gauge_header() + offsetof(gauge::GaugeHeader, setup))] =
      "gauge routine 2 (set-up)";
  job.outcome_count = 1;
  if (targets.empty()) return plan;
  // Both generators are seeded with kSweepSeed, so the same module, grid and input count always
  // produce the same plan.
  testing_support::AdversarialDoubles doubles(boundaries, testing_support::kSweepSeed);
  std::mt19937_64 rng(testing_support::kSweepSeed);
  const std::vector<FpuState> states = caller_states();
  // i % targets picks the target, and i / targets picks the state. With 3 targets and states W,
  // s1, s2, calls 0–2 use W, calls 3–5 use s1 and calls 6–8 use s2, after which the cycle repeats.
  for (std::size_t i = 0; i < inputs * targets.size(); ++i) {
    const Step& target = targets[i % targets.size()];
    const FpuState& state = states[i / targets.size() % states.size()];
    job.steps.push_back({kSetFpu, state.fpcw, state.mxcsr, 0, 0, 0});
    // std::set visits tokens in ascending order, so the draws follow a fixed order. Each token is
    // cleared 1 time in 8, given a random i32 in its low word 1 in 8, and given an adversarial
    // double 6 in 8.
    for (u32 token : tokens) {
      switch (rng() % 8) {
        case 0:
          job.steps.push_back({kClearVariable, token, 0, 0, 0, 0});
          break;
        case 1:
          job.steps.push_back(
              {kSetVariable, token, static_cast<u32>(testing_support::random_i32(rng)), static_cast<u32>(rng()), 0, 0});
          break;
        default: {
          const u64 bits = std::bit_cast<u64>(doubles.next());
          job.steps.push_back({kSetVariable, token, static_cast<u32>(bits), static_cast<u32>(bits >> 32), 0, 0});
        }
      }
    }
    if (target.kind == kMouse) {
      for (u32 r = 0; r < header.image_record_count; ++r) {
        // Each image record independently gets a new height half the time. That height comes half
        // the time from kImageHeights and otherwise from any i32.
        if (rng() % 2 != 0) continue;
        const i32 height = rng() % 2 != 0
                               ? testing_support::kImageHeights[rng() % std::size(testing_support::kImageHeights)]
                               : testing_support::random_i32(rng);
        // The height is written straight into the guest's record so the handler sees it on this
        // call.
        job.steps.push_back({kWrite32,
                             static_cast<u32>(header.image_records[r].record + offsetof(gauge::ImageRecord, height)),
                             static_cast<u32>(height), 0, 0, 0});
      }
      const i32 x = testing_support::random_i32(rng), y = testing_support::random_i32(rng);
      // The handler receives its area record, a random point and random 32-bit flags.
      job.steps.push_back({kMouse, target.a, static_cast<u32>(x), static_cast<u32>(y), static_cast<u32>(rng()), 0});
    } else {
      job.steps.push_back(target);
    }
    ++job.outcome_count;
  }
  return plan;
}

BenchRun run_on_bench(const std::filesystem::path& module, const Plan& plan) {
  // There is no setup() call here, because the plan's first step runs routine 2 and that step is
  // itself outcome 0.
  bench::Host host(load_image(module), plan.job.header.base);
  BenchRun run;
  run.outcomes.resize(plan.job.outcome_count);
  run.st0_exact.resize(plan.job.outcome_count, true);
  // Remembers the last kSetFpu, so an outcome that entered no guest code still reports the
  // caller's control word.
  u32 caller_fpcw = kDefaultFpcw;
  std::size_t next = 0;
  for (std::size_t index = 0; index < plan.job.steps.size(); ++index) {
    const Step& step = plan.job.steps[index];
    switch (step.kind) {
      case kSetVariable: {
        std::array<std::uint8_t, 8> bytes;
        // Puts b's bytes first and c's after, the reverse of how plan_sweep split the eight bytes
        // into two words.
        std::memcpy(bytes.data(), &step.b, 4);
        std::memcpy(bytes.data() + 4, &step.c, 4);
        host.set_variable_bytes(step.a, bytes);
        continue;
      }
      case kClearVariable:
        host.clear_variable(step.a);
        continue;
      case kWrite32:
        host.emulator().write<u32>(step.a, step.b);
        continue;
      case kSetFpu:
        caller_fpcw = step.a;
        host.emulator().set_caller_fpu(static_cast<std::uint16_t>(step.a), step.b);
        continue;
      default:
        break;
    }
    // next counts calls. at() throws if the steps make more calls than outcome_count allowed for.
    Outcome& outcome = run.outcomes.at(next++);
    outcome.step = static_cast<u32>(index);
    host.clear_log();
    // Comparing the call count afterwards shows whether this step entered guest code at all. Only
    // then does last_call() describe this step rather than an earlier one.
    const std::uint64_t calls_before = host.emulator().call_count();
    try {
      if (step.kind == kRoutine) {
        // The routine pointers are consecutive 4-byte fields starting at routine_1. For example,
        // routine 2's pointer is read at routine_1 + 4.
        outcome.target =
            host.read<u32>(host.gauge_header() + offsetof(gauge::GaugeHeader, routine_1) + 4 * (step.a - 1));
        host.call_routine(static_cast<int>(step.a), step.b);
      } else if (step.kind == kValue) {
        outcome.target = host.read<u32>(step.a + step.c);
        const u64 bits = std::bit_cast<u64>(host.element_value(step.a, static_cast<bench::Side>(step.d)));
        outcome.has_st0 = 1;
        outcome.st0_double_low = static_cast<u32>(bits);
        outcome.st0_double_high = static_cast<u32>(bits >> 32);
      } else {
        // If several areas share the record, the last one's handler becomes the target.
        for (const bench::ResolvedArea& area : host.mouse_areas()) {
          if (area.record == step.a) outcome.target = area.handler;
        }
        outcome.eax = host.mouse(step.a, static_cast<i32>(step.b), static_cast<i32>(step.c), step.d);
      }
      outcome.status = kReturned;
      const bool called = host.emulator().call_count() != calls_before;
      const bench::CallAudit& audit = host.emulator().last_call();
      // Without a guest call, the audit belongs to an earlier call, so the caller's control word
      // is reported and st0 counts as exact.
      outcome.fpcw_after = called ? audit.fpcw_after : caller_fpcw;
      run.st0_exact[next - 1] = !called || audit.st0_exact;
      if (called) {
        // Sets bit r for each of the four audited callee-saved registers whose value differs after
        // the call.
        for (u32 r = 0; r < 4; ++r) {
          if (audit.callee_saved_before[r] != audit.callee_saved_after[r]) outcome.registers_changed |= 1u << r;
        }
        outcome.direction_flag = audit.direction_flag ? 1 : 0;
        outcome.x87_depth = static_cast<u32>(audit.x87_depth);
      }
      const u64 hash = data_hash(host, plan.job.header);
      outcome.data_hash_low = static_cast<u32>(hash);
      outcome.data_hash_high = static_cast<u32>(hash >> 32);
    } catch (const bench::GuestFault& fault) {
      outcome.status = kFaulted;
      if (fault.kind() == bench::FaultKind::kUnsupportedInstruction) {
        outcome.fault_vector = 6;  // the processor's invalid-opcode exception
        outcome.fault_address = fault.address();
      } else if (fault.kind() == bench::FaultKind::kServiceFailed) {
        outcome.fault_vector = kVectorService;
      } else {
        outcome.fault_vector = 0xFFFF;  // a fault of the bench's own kinds, told in `fault`
        outcome.fault_address = fault.stopped_at();
      }
      run.fault = fault.what();
    }
    outcome.service_calls = static_cast<u32>(host.service_calls().size());
    outcome.event_count = static_cast<u32>(host.events().size());
    for (u32 e = 0; e < std::min<u32>(outcome.event_count, kRecordedEvents); ++e) {
      outcome.events[e] = {host.events()[e].id, host.events()[e].parameter};
    }
    // A fault ends the run, as it does on Bochs; the outcomes after it keep their initial status.
    if (outcome.status == kFaulted) break;
  }
  return run;
}

std::vector<PrintedDigest> digests(const std::vector<Outcome>& outcomes) {
  std::vector<PrintedDigest> found;
  for (const Outcome& outcome : outcomes) {
    // Outcomes after the first one not run never ran, so counting stops there.
    if (outcome.status == kNotRun) break;
    auto entry =
        std::find_if(found.begin(), found.end(), [&](const PrintedDigest& d) { return d.target == outcome.target; });
    if (entry == found.end()) entry = found.insert(found.end(), {outcome.target, 0, kFnvOffset});
    ++entry->calls;
    // The first kDigestedBytes bytes of each outcome are chained into the hash, per target and in
    // call order.
    entry->hash = fnv1a(entry->hash, &outcome, kDigestedBytes);
  }
  return found;
}

std::string describe_inputs(const Plan& plan, const std::vector<Outcome>& outcomes, std::size_t index) {
  const std::vector<Step>& steps = plan.job.steps;
  const std::size_t call = outcomes.at(index).step;
  // Walks back to just after the previous call. With steps routine, set FPU, set variable, value
  // and the call at index 3, the walk starts at index 1.
  std::size_t first = call;
  while (first > 0 && !is_call(steps[first - 1])) --first;
  std::ostringstream text;
  for (std::size_t i = first; i <= call; ++i) {
    const Step& s = steps[i];
    if (i != first) text << "; ";
    switch (s.kind) {
      case kSetVariable: {
        // c holds the high word and b the low word. The same low word is also shown as the i32
        // that an integer setting would have stored.
        const u64 bits = (u64{s.c} << 32) | s.b;
        text << "variable " << s.a << " = " << double_text(bits) << ", i32 " << static_cast<i32>(s.b);
        break;
      }
      case kClearVariable:
        text << "variable " << s.a << " unset";
        break;
      case kWrite32:
        text << bench::hex(s.a) << " = " << static_cast<i32>(s.b);
        break;
      case kSetFpu:
        text << "x87 control word " << bench::hex(s.a) << ", MXCSR " << bench::hex(s.b);
        break;
      case kRoutine:
        text << "gauge routine " << s.a << " (" << s.b << ")";
        break;
      case kValue:
        text << "value of element " << bench::hex(s.a);
        break;
      case kMouse:
        text << "mouse area record " << s.a << " at x " << static_cast<i32>(s.b) << ", y " << static_cast<i32>(s.c)
             << ", flags " << bench::hex(s.d);
        break;
    }
  }
  return text.str();
}

std::string describe(const Outcome& o) {
  std::ostringstream text;
  // An outcome that never ran carries no fields worth printing.
  if (o.status == kNotRun) return "not run";
  if (o.status == kFaulted) {
    text << "faulted, vector " << bench::hex(o.fault_vector) << " at " << bench::hex(o.fault_address) << "; ";
  }
  // st0 is printed only when the outcome recorded a value.
  const u64 st0 = (u64{o.st0_double_high} << 32) | o.st0_double_low;
  text << "target " << bench::hex(o.target) << ", eax " << bench::hex(o.eax);
  if (o.has_st0) text << ", st0 " << double_text(st0);
  text << ", x87 control word after " << bench::hex(o.fpcw_after) << ", " << o.service_calls << " service calls, "
       << o.event_count << " events";
  for (u32 e = 0; e < std::min(o.event_count, kRecordedEvents); ++e) {
    text << (e == 0 ? " (" : ", ") << bench::hex(o.events[e].id) << " " << o.events[e].parameter;
  }
  text << (o.event_count != 0 ? ")" : "") << ", callee-saved registers changed " << bench::hex(o.registers_changed)
       << ", DF " << o.direction_flag << ", x87 depth " << o.x87_depth << ", module data hash "
       << bench::hex((u64{o.data_hash_high} << 32) | o.data_hash_low);
  return text.str();
}

}  // namespace bochs_check
