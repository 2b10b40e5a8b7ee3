// The Bochs cross-check kernel's runner: reads the job from the disk, loads the module file as the
// bench's host does (mapped at the job's base, base relocations applied, entry hook called for
// process attach, the services table handed over in ImportTable), offers the host services, runs
// the job's steps, writes each call's outcome back to the disk and prints a digest per called
// function on COM1 before powering off.
//
// It trusts the job (the test writes it) but not the module: a processor exception or a refused
// service ends the run with the faulting address reported in the call's outcome.
#include "kernel.h"

#include "pe_format.h"
#include "records.h"

// The kernel runs freestanding with no C library, so these byte-at-a-time definitions back every
// memcpy and memset here, including load, store and the struct copies.
extern "C" void* memcpy(void* to, const void* from, size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  while (size-- > 0) *out++ = *in++;
  return to;
}

extern "C" void* memset(void* to, int value, size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  while (size-- > 0) *out++ = static_cast<unsigned char>(value);
  return to;
}

namespace kernel {
namespace {

namespace pe = bench::pe;

// Services use stdcall, so each service pops its own arguments before returning to the module.
#define SERVICE __attribute__((stdcall))

// Reads a T at a guest address through memcpy, so the address need not be aligned for T.
template <class T>
T load(u32 address) {
  T value;
  memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
  return value;
}

template <class T>
void store(u32 address, const T& value) {
  memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

// A value the job set for a variable token, its 8 bytes kept low word first as kSetVariable's b
// and c give them.
struct Variable {
  u32 token;
  u8 bytes[8];
};
constexpr u32 kMaxVariables = 512;

struct Digest {
  u32 target;
  u32 calls;
  u64 hash;
};

// The kernel's own copy of the job header, taken from the sector at kJobLba.
JobHeader job;
Variable variables[kMaxVariables];
u32 variable_count;
// The mouse-area list the module last registered; 0 before registration and after unregistering,
// which makes kMouse steps end the run.
u32 mouse_list;
u32 linkage;
// The x87 control word each guest call is made with; kSetFpu replaces it for later calls.
u32 caller_fpcw = kDefaultFpcw;
Outcome* const outcomes = reinterpret_cast<Outcome*>(kOutcomesAddress);
u32 outcome_count;
// Service calls made while the module loads, and the entry hook's results, land here rather than
// in the outcome area.
Outcome loader_outcome;              // what calls made while loading count into
// Between calls this points back at loader_outcome, which is how fail_call tells a fault in a job
// call from one outside any call.
Outcome* current = &loader_outcome;  // the outcome of the call in progress
Digest digests[kMaxTargets];
u32 digest_count;

// A linear search; tokens are unique because set_variable reuses an existing entry.
Variable* find_variable(u32 token) {
  for (u32 i = 0; i < variable_count; ++i) {
    if (variables[i].token == token) return &variables[i];
  }
  return nullptr;
}

// An existing token has its value overwritten in place; a new one takes the next slot, and the run
// stops once all 512 are used.
void set_variable(u32 token, u32 low, u32 high) {
  Variable* variable = find_variable(token);
  if (variable == nullptr) {
    if (variable_count == kMaxVariables) stop("job: more variables than the store holds");
    variable = &variables[variable_count++];
    variable->token = token;
  }
  memcpy(variable->bytes, &low, 4);
  memcpy(variable->bytes + 4, &high, 4);
}

// The last entry moves into the freed slot, so the store's order changes but lookups by token
// still work; clearing an unknown token does nothing.
void clear_variable(u32 token) {
  Variable* variable = find_variable(token);
  if (variable != nullptr) *variable = variables[--variable_count];
}

// Chains FNV-1a over the ranges in header order from the offset basis; with no ranges the hash is
// kFnvOffset itself.
u64 data_hash() {
  u64 hash = kFnvOffset;
  for (u32 i = 0; i < job.hash_range_count; ++i) {
    hash = fnv1a(hash, reinterpret_cast<const void*>(job.hash_ranges[i].address), job.hash_ranges[i].size);
  }
  return hash;
}

// Set once the outcomes are being written, so a fault during that stops the machine instead of
// calling finish again.
bool finishing;

// Every outcome so far to the disk, the digests to COM1, then power-off.
[[noreturn]] void finish() {
  finishing = true;
  // For example, 5 outcomes are 560 bytes: the 464 bytes up to 1024 are zeroed and two sectors
  // written. A zeroed outcome has status 0, kNotRun; when bytes is already a multiple of 512 the
  // outer modulo makes the fill 0.
  const u32 bytes = outcome_count * sizeof(Outcome);
  // The rest of the last sector reads as outcomes not run.
  memset(reinterpret_cast<u8*>(outcomes) + bytes, 0, (kSector - bytes % kSector) % kSector);
  write_sectors(job.outcomes_lba, (bytes + kSector - 1) / kSector, outcomes);
  for (u32 i = 0; i < digest_count; ++i) {
    print("digest ");
    print_hex(digests[i].target);
    print(" calls ");
    print_decimal(digests[i].calls);
    print(" fnv ");
    // The 64-bit hash goes out as its high word followed by its low word.
    print_hex(static_cast<u32>(digests[i].hash >> 32));
    print_hex(static_cast<u32>(digests[i].hash), 8, false);
    print("\n");
  }
  // This line comes last, and the host test takes its presence as the sign that the kernel
  // finished its job.
  print("outcomes ");
  print_decimal(outcome_count);
  print("\n");
  power_off();
}

// Each target gets one entry, created with kFnvOffset on its first call, and every outcome is
// hashed over its first kDigestedBytes. That covers the fields before st0_raw, which the bench
// leaves 0, in step order, so the digest matches a host-side fold over the same outcomes.
void digest(const Outcome& outcome) {
  Digest* entry = nullptr;
  for (u32 i = 0; i < digest_count && entry == nullptr; ++i) {
    if (digests[i].target == outcome.target) entry = &digests[i];
  }
  if (entry == nullptr) {
    if (digest_count == kMaxTargets) stop("job: calls more functions than the digests hold");
    entry = &digests[digest_count++];
    *entry = {outcome.target, 0, kFnvOffset};
  }
  ++entry->calls;
  entry->hash = fnv1a(entry->hash, &outcome, kDigestedBytes);
}

// A fault while loading powers off without writing any outcome. A fault in a call is recorded in
// that call's outcome and digested, then the run ends, so later steps stay kNotRun. A faulted
// outcome's data hash stays 0 because end_outcome is never reached.
[[noreturn]] void fail_call(u32 vector, u32 address) {
  if (finishing) stop("a fault while writing the outcomes");
  if (current == &loader_outcome) {
    print("fault outside the job's calls (while loading the module): vector ");
    print_hex(vector, 3);
    print(" at ");
    print_hex(address);
    print("\n");
    power_off();
  }
  current->status = kFaulted;
  current->fault_vector = vector;
  current->fault_address = address;
  print("fault: step ");
  print_decimal(current->step);
  print(" vector ");
  print_hex(vector, 3);
  print(" at ");
  print_hex(address);
  print("\n");
  digest(*current);
  finish();
}

// Starts the outcome of step `step`, which calls `target` (0: no call).
Outcome& begin_outcome(u32 step, u32 target) {
  if (outcome_count == kMaxOutcomes) stop("job: more calls than the outcome area holds");
  Outcome& outcome = outcomes[outcome_count++];
  memset(&outcome, 0, sizeof outcome);
  outcome.step = step;
  outcome.target = target;
  current = &outcome;
  return outcome;
}

// The module's writable data is hashed after every call that returns, and current goes back to
// loader_outcome until the next call begins.
void end_outcome(Outcome& outcome) {
  const u64 hash = data_hash();
  outcome.data_hash_low = static_cast<u32>(hash);
  outcome.data_hash_high = static_cast<u32>(hash >> 32);
  digest(outcome);
  current = &loader_outcome;
}

// What a call's outcome keeps: a value callback's value on the x87 stack, a handler's EAX, or
// neither (a routine's).
enum class Keep { kValue, kEax, kNothing };

// Calls module code for `outcome`.
void call(Outcome& outcome, const u32* arguments, u32 count, Keep keep) {
  // guest_call runs the target with the arguments and caller_fpcw, then reports the registers,
  // flags and x87 state it returned with.
  Returned returned;
  guest_call(outcome.target, arguments, count, caller_fpcw, &returned);
  outcome.status = kReturned;
  outcome.fpcw_after = returned.fpcw_after;
  // Bit i is set when callee-saved register i (EBX, ESI, EDI, EBP in that order) no longer holds
  // its canary.
  for (u32 i = 0; i < 4; ++i) {
    if (returned.callee_saved[i] != guest_canaries[i]) outcome.registers_changed |= 1u << i;
  }
  // DF is EFLAGS bit 10.
  outcome.direction_flag = (returned.eflags >> 10) & 1;
  // The tag word sits at byte 8 of the saved 32-bit x87 environment. Each 2-bit tag other than 3
  // (empty) counts as a value left, so tags 0x3FFF give depth 1.
  const u16 tags = load<u16>(reinterpret_cast<u32>(returned.fpu_environment) + 8);
  for (u32 i = 0; i < 8; ++i) outcome.x87_depth += ((tags >> (2 * i)) & 3) != 3 ? 1 : 0;
  if (keep == Keep::kValue) {
    outcome.has_st0 = returned.has_st0;
    if (returned.has_st0) {
      outcome.st0_double_low = returned.st0_double[0];
      outcome.st0_double_high = returned.st0_double[1];
      memcpy(outcome.st0_raw, returned.st0_raw, sizeof outcome.st0_raw);
    }
  } else if (keep == Keep::kEax) {
    outcome.eax = returned.eax;
  }
}

// The services. Each counts itself into the call in progress.
void count_service() { ++current->service_calls; }
// Tree services other than install_tree take their arguments, count themselves and return 0.
u32 SERVICE tree_one(u32) { return count_service(), 0; }
u32 SERVICE tree_two(u32, u32) { return count_service(), 0; }
u32 SERVICE prepare_variable(u32) { return count_service(), 0; }

// Builds each image record the job describes and points the static image's image_record field at
// it, as the host does while installing the tree.
u32 SERVICE install_tree(u32, u32) {
  count_service();
  for (u32 i = 0; i < job.image_record_count; ++i) {
    const ImageRecordPlacement& placement = job.image_records[i];
    store(placement.record, gauge::ImageRecord{
                                .host_word_0 = placement.bitmap_id,
                                .width = placement.width,
                                .height = placement.height,
                            });
    store<u32>(placement.element + offsetof(gauge::StaticImage, image_record), placement.record);
  }
  return 0;
}

u32 SERVICE register_mouse(u32 list, u32, u32) {
  count_service();
  mouse_list = list;
  return 0;
}

// Activating any list but the registered one ends the run as a refused service, vector
// kVectorService at address 0.
u32 SERVICE activate_mouse(u32 list, u32) {
  count_service();
  if (list != mouse_list) fail_call(kVectorService, 0);
  return 0;
}

u32 SERVICE unregister_mouse(u32, u32) {
  count_service();
  mouse_list = 0;
  return 0;
}

// Only the first kRecordedEvents events are kept, but event_count counts every one.
u32 SERVICE send_event(u32 id, u32 parameter) {
  count_service();
  if (current->event_count < kRecordedEvents) current->events[current->event_count] = {id, parameter};
  ++current->event_count;
  return 0;
}

// The value is copied in only when the store holds the record's token; otherwise the record's
// value is left as it was.
u32 SERVICE read_variable(u32 var) {
  count_service();
  const Variable* variable = find_variable(load<u32>(var + offsetof(gauge::HostVar, token)));
  if (variable != nullptr) memcpy(reinterpret_cast<void*>(var + offsetof(gauge::HostVar, value)), variable->bytes, 8);
  return 0;
}

// Positions with no service of their own get their entry from refused_service_stubs, so every
// position of the table holds an address.
u32 offered_service(u32 position) {
  switch (position) {
    case gauge::kServiceTree1:
    case gauge::kServiceTree3:
    case gauge::kServiceTree4:
    case gauge::kServiceTree6:
    case gauge::kServiceReleaseTree:
      return reinterpret_cast<u32>(&tree_one);
    case gauge::kServiceTree5:
      return reinterpret_cast<u32>(&tree_two);
    case gauge::kServiceInstallTree:
      return reinterpret_cast<u32>(&install_tree);
    case gauge::kServiceRegisterMouse:
      return reinterpret_cast<u32>(&register_mouse);
    case gauge::kServiceActivateMouse:
      return reinterpret_cast<u32>(&activate_mouse);
    case gauge::kServiceUnregisterMouse:
      return reinterpret_cast<u32>(&unregister_mouse);
    case gauge::kServiceSendEvent:
      return reinterpret_cast<u32>(&send_event);
    case gauge::kServicePrepareVariable:
      return reinterpret_cast<u32>(&prepare_variable);
    case gauge::kServiceReadVariable:
      return reinterpret_cast<u32>(&read_variable);
    default:
      return refused_service_stubs[position];
  }
}

// The header record T at `offset` of the module file at `file`; stops the machine when the file
// ends before it.
template <class T>
T file_record(const u8* file, u32 offset) {
  // Stops rather than read past the file's bytes.
  if (offset + sizeof(T) > job.module_bytes) stop("module: a header lies beyond the end of the file");
  T value;
  memcpy(&value, file + offset, sizeof value);
  return value;
}

// The module file at `file` placed at job.base as a loader places it; returns its entry point's
// address, or 0.
u32 load_module(const u8* file) {
  const u32 size = job.module_bytes;
  // The PE signature's offset is read from the DOS header's pe_offset field.
  const u32 signature = file_record<u32>(file, offsetof(pe::DosHeader, pe_offset));
  const u32 coff = signature + sizeof(pe::kPeSignature);
  if (file_record<u32>(file, signature) != pe::kPeSignature ||
      file_record<u16>(file, coff + offsetof(pe::FileHeader, machine)) != pe::kMachineI386) {
    stop("module: not a 32-bit x86 PE file");
  }
  const auto file_header = file_record<pe::FileHeader>(file, coff);
  const u32 optional_at = coff + sizeof(pe::FileHeader);
  const u32 sections = optional_at + file_header.optional_header_size;
  const auto optional = file_record<pe::OptionalHeader32>(file, optional_at);
  auto directory = [&](pe::DataDirectoryIndex index) {
    return file_record<pe::DataDirectory>(
        file, optional_at + sizeof(pe::OptionalHeader32) + sizeof(pe::DataDirectory) * index);
  };
  const u32 entry = optional.entry_rva;
  const u32 image_base = optional.image_base;
  const u32 image_size = optional.size_of_image;
  const u32 headers = optional.size_of_headers;
  const u32 exports = directory(pe::kExportDirectory).rva;
  const pe::DataDirectory relocation_directory = directory(pe::kBaseRelocationDirectory);
  const u32 relocations = relocation_directory.rva;
  const u32 relocations_size = relocation_directory.size;
  // These bounds keep every later copy and relocation within [job.base, kModuleEnd) and the
  // directories inside the image.
  if (image_size > kModuleEnd - job.base) stop("module: its image does not fit the machine");
  if (headers > image_size || exports > image_size || relocations > image_size ||
      relocations_size > image_size - relocations) {
    stop("module: a header or directory lies outside its image");
  }
  memset(reinterpret_cast<void*>(job.base), 0, image_size);
  memcpy(reinterpret_cast<void*>(job.base), file, headers < size ? headers : size);
  for (u32 i = 0; i < file_header.section_count; ++i) {
    const auto section = file_record<pe::SectionHeader>(file, sections + sizeof(pe::SectionHeader) * i);
    const u32 virtual_size = section.virtual_size, address = section.virtual_address;
    u32 raw_size = section.raw_size;
    const u32 raw_offset = section.raw_offset;
    // A section's raw bytes are clamped to its virtual size; whatever the section has beyond its
    // raw bytes stays zero from the memset above.
    if (virtual_size != 0 && virtual_size < raw_size) raw_size = virtual_size;
    if (raw_offset + raw_size > size || address + raw_size > image_size) stop("module: a section lies outside");
    memcpy(reinterpret_cast<void*>(job.base + address), file + raw_offset, raw_size);
  }
  // Unsigned wrap makes the delta work downwards too. With an image base of 0x10000000 and base
  // 0x02000000, the delta is 0xF2000000, and adding it to 0x10001234 gives 0x02001234.
  const u32 delta = job.base - image_base;
  constexpr u32 kBlockHeader = sizeof(pe::BaseRelocationBlock);
  for (u32 block = relocations; block + kBlockHeader <= relocations + relocations_size;) {
    const auto block_header = load<pe::BaseRelocationBlock>(job.base + block);
    // A block smaller than its own header ends the walk, since a size of 0 would never advance.
    if (block_header.size < kBlockHeader) break;
    for (u32 at = block + kBlockHeader; at + 2 <= block + block_header.size; at += 2) {
      const u16 entry_word = load<u16>(job.base + at);
      // Only HIGHLOW entries are applied; entries of any other type are skipped.
      if (pe::relocation_type(entry_word) == pe::kRelocationHighLow) {
        const u32 offset = block_header.page_rva + pe::relocation_offset(entry_word);
        if (image_size < 4 || offset > image_size - 4) stop("module: a relocation lies outside its image");
        store<u32>(job.base + offset, load<u32>(job.base + offset) + delta);
      }
    }
    block += block_header.size;
  }
  // Matches a name exactly against the export name table, then maps its index through the ordinals
  // table into the functions table; an unknown name stops the machine.
  auto exported = [&](const char* name) -> u32 {
    const auto table = load<pe::ExportDirectory>(job.base + exports);
    for (u32 i = 0; i < table.name_count; ++i) {
      const char* candidate = reinterpret_cast<const char*>(job.base + load<u32>(job.base + table.names_rva + 4 * i));
      u32 c = 0;
      while (name[c] != 0 && candidate[c] == name[c]) ++c;
      if (name[c] == 0 && candidate[c] == 0) {
        const u16 ordinal = load<u16>(job.base + table.ordinals_rva + 2 * i);
        return job.base + load<u32>(job.base + table.functions_rva + 4 * ordinal);
      }
    }
    print(name);
    stop(": the module does not export it");
  };
  // Checked before exported is first called, since exported reads the export directory at its RVA.
  if (exports == 0) stop("module: exports nothing");
  linkage = exported("Linkage");
  const u32 import_table = exported("ImportTable");
  for (u32 position = 0; position < kServicePositions; ++position) {
    store<u32>(job.services_table + 4 * position, offered_service(position));
  }
  if (entry != 0) {
    // The entry hook is called like a DLL entry point: the module's base, reason 1 for process
    // attach, and 0.
    const u32 arguments[] = {job.base, 1, 0};
    loader_outcome.target = job.base + entry;
    call(loader_outcome, arguments, 3, Keep::kEax);
    // A zero EAX from the entry hook means it refused process attach.
    if (loader_outcome.eax == 0) stop("module: the entry hook refused process attach");
  }
  store<u32>(import_table + offsetof(gauge::ImportRecord, entries[0].address), job.services_table);
  return entry;
}

void run_step(u32 index, const Step& step) {
  switch (step.kind) {
    case kSetVariable:
      set_variable(step.a, step.b, step.c);
      return;
    case kClearVariable:
      clear_variable(step.a);
      return;
    case kWrite32:
      store<u32>(step.a, step.b);
      return;
    case kSetFpu:
      caller_fpcw = step.a;
      return;
    case kRoutine: {
      // Routine n's address is the (n-1)th word from routine_1 in the gauge header that Linkage
      // points to; only routines 2 and 5 receive b, the host word, as their argument.
      const u32 header = load<u32>(linkage + offsetof(gauge::LinkageRecord, gauges));
      Outcome& outcome =
          begin_outcome(index, load<u32>(header + offsetof(gauge::GaugeHeader, routine_1) + 4 * (step.a - 1)));
      call(outcome, &step.b, step.a == 2 || step.a == 5 ? 1 : 0, Keep::kNothing);
      return end_outcome(outcome);
    }
    case kValue: {
      // The variable record is at the element's address plus b, and the callback's address is read
      // at the element plus c.
      const u32 var = step.a + step.b;
      Outcome& outcome = begin_outcome(index, load<u32>(step.a + step.c));
      if (outcome.target == 0) fail_call(kVectorNoCallback, 0);
      // As the host asks: the value moves to the previous value, the store's value is placed.
      store<u64>(var + offsetof(gauge::HostVar, previous_value), load<u64>(var + offsetof(gauge::HostVar, value)));
      const u32 token = load<u32>(var + offsetof(gauge::HostVar, token));
      // Token 0 is never looked up. When the store lacks the token, value is left unchanged, so it
      // equals the just-saved previous value.
      const Variable* variable = token == 0 ? nullptr : find_variable(token);
      if (variable != nullptr)
        memcpy(reinterpret_cast<void*>(var + offsetof(gauge::HostVar, value)), variable->bytes, 8);
      call(outcome, &var, 1, Keep::kValue);
      return end_outcome(outcome);
    }
    case kMouse: {
      const u32 area = mouse_list + sizeof(gauge::MouseArea) * step.a;
      Outcome& outcome = begin_outcome(index, 0);
      // The area record is read only after mouse_list is found non-zero, and it must be of kind
      // kArea.
      if (mouse_list == 0 || load<u32>(area + offsetof(gauge::MouseArea, kind)) != gauge::kArea) {
        fail_call(kVectorNoCallback, 0);
      }
      outcome.target = load<u32>(area + offsetof(gauge::MouseArea, handler));
      // An area without a handler still gives an outcome, digested under target 0, that returned
      // with the caller's control word.
      if (outcome.target == 0) {
        outcome.status = kReturned;
        outcome.fpcw_after = caller_fpcw;
        return end_outcome(outcome);
      }
      // The handler receives a pointer to the point just placed at job.mouse_point, plus the
      // step's flags.
      store(job.mouse_point, gauge::MousePoint{.x = static_cast<i32>(step.b), .y = static_cast<i32>(step.c)});
      const u32 arguments[] = {job.mouse_point, step.d};
      call(outcome, arguments, 2, Keep::kEax);
      return end_outcome(outcome);
    }
    default:
      stop("job: a step of an unknown kind");
  }
}

}  // namespace

// The processor exception handlers come here with the vector and faulting address.
void on_fault(u32 vector, u32 address) { fail_call(vector, address); }

// Refused-service stubs come here; the run ends as a refused service at address 0.
extern "C" [[noreturn]] void on_refused_service(u32 position) {
  print("refused: service position ");
  print_decimal(position);
  print("\n");
  fail_call(kVectorService, 0);
}

// Reads the job header, the module file and the steps, loads the module, then runs every step in
// order before finish writes the outcomes and powers off.
extern "C" void kernel_main() {
  start_machine();
  print("kernel: reading the job\n");
  alignas(4) static u8 sector[kSector];
  read_sectors(kJobLba, 1, sector);
  memcpy(&job, sector, sizeof job);
  if (job.magic != kMagic) stop("job: no job header on the disk");
  if (job.step_count > kMaxSteps || job.module_bytes > kOutcomesEnd - kOutcomesAddress ||
      job.image_record_count > kMaxImageRecords || job.hash_range_count > kMaxHashRanges) {
    stop("job: the header's counts exceed the kernel's room");
  }
  // The module file is read into the outcome area, which nothing uses before the steps run.
  read_sectors(job.module_lba, (job.module_bytes + kSector - 1) / kSector, reinterpret_cast<void*>(kOutcomesAddress));
  read_sectors(job.steps_lba, (job.step_count * sizeof(Step) + kSector - 1) / kSector,
               reinterpret_cast<void*>(kStepsAddress));
  load_module(reinterpret_cast<const u8*>(kOutcomesAddress));
  print("kernel: module loaded, running ");
  print_decimal(job.step_count);
  print(" steps\n");
  const Step* steps = reinterpret_cast<const Step*>(kStepsAddress);
  for (u32 i = 0; i < job.step_count; ++i) run_step(i, steps[i]);
  finish();
}

}  // namespace kernel
