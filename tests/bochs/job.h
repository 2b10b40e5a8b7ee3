// The records the Bochs cross-check passes between the host-side test and the guest kernel: the disk
// image's layout, the job header, the steps of a grid and the outcome of each guest call.
//
// Shared by the kernel (i686, freestanding) and the test (x86-64); every layout is packed at 4 bytes
// and locked below, so both sides agree on every offset.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records.h"

namespace bochs_job {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using i32 = int32_t;
using u64 = uint64_t;

inline constexpr u32 kSector = 512;
// The disk: the boot sector at LBA 0 loads kKernelSectors sectors from LBA 1 to kKernelAddress and
// jumps there; the job header is at kJobLba and names where everything else lies.
inline constexpr u32 kKernelSectors = 127;  // one BIOS extended read
inline constexpr u32 kKernelAddress = 0x8000;
inline constexpr u32 kJobLba = 1 + kKernelSectors;

// The guest's memory (the machine has kMachineMegabytes): the kernel below kHostDataBegin, the
// host's data (services table, image records, mouse point) where the job places it within
// [kHostDataBegin, kHostDataEnd), the kernel's stacks below kStackTop and kFaultStackTop, the steps,
// the outcomes and the module above 1 MB.
inline constexpr u32 kMachineMegabytes = 64;
inline constexpr u32 kHostDataBegin = 0x00030000;
inline constexpr u32 kHostDataEnd = 0x00040000;
inline constexpr u32 kStackTop = 0x00090000;
inline constexpr u32 kFaultStackTop = 0x0009E000;  // the exception handlers', below the BIOS's data
inline constexpr u32 kStepsAddress = 0x00100000;
inline constexpr u32 kStepsEnd = 0x01000000;
inline constexpr u32 kOutcomesAddress = 0x01000000;
inline constexpr u32 kOutcomesEnd = 0x02000000;
inline constexpr u32 kModuleBase = 0x02000000;
inline constexpr u32 kModuleEnd = 0x03000000;

inline constexpr u32 kMagic = 0x4B4F4942;  // "BIOK"
inline constexpr u32 kMaxImageRecords = 16;
inline constexpr u32 kMaxHashRanges = 8;
inline constexpr u32 kMaxTargets = 64;
inline constexpr u32 kRecordedEvents = 4;
using gauge::kServicePositions;
// The x87 control word the kernel calls with unless a step sets another: Windows' own.
inline constexpr u16 kDefaultFpcw = 0x027F;

#pragma pack(push, 4)

// A host image record the host fills while it installs the tree: where it lies and what it holds.
struct ImageRecordPlacement {
  u32 element;  // the static image whose image_record field is pointed at the record
  u32 record;
  u32 bitmap_id;
  i32 width;
  i32 height;
};

struct Range {
  u32 address;
  u32 size;
};

// LBA kJobLba: what to run. Addresses are the guest's; the module is placed at `base`.
struct JobHeader {
  u32 magic;
  u32 module_lba;
  u32 module_bytes;
  u32 steps_lba;
  u32 step_count;
  u32 outcomes_lba;  // where the kernel writes its outcomes, kOutcomesAddress's copy
  u32 base;
  u32 services_table;  // kServicePositions addresses, handed to the module in ImportTable
  u32 mouse_point;     // where a mouse handler's point is placed
  u32 image_record_count;
  ImageRecordPlacement image_records[kMaxImageRecords];
  u32 hash_range_count;  // the module's writable data, hashed after every call
  Range hash_ranges[kMaxHashRanges];
};

enum StepKind : u32 {
  kSetVariable = 1,    // a: token; b, c: the 8 bytes of its value, low word first
  kClearVariable = 2,  // a: token
  kWrite32 = 3,        // a: address; b: value
  kSetFpu = 4,         // a: the x87 control word calls are made with; b: MXCSR (the bench's only)
  kRoutine = 5,        // a: gauge routine 1 to 7; b: its host word (routines 2 and 5)       -> outcome
  kValue = 6,          // a: element; b: offset of its variable record; c: of its callback;
                       // d: the side, as the bench names it                                 -> outcome
  kMouse = 7,          // a: mouse-area record index; b: x; c: y; d: flags                   -> outcome
};

struct Step {
  u32 kind;
  u32 a;
  u32 b;
  u32 c;
  u32 d;
  u32 e;
};

enum Status : u32 {
  kNotRun = 0,
  kReturned = 1,
  kFaulted = 2,  // fault_vector and fault_address tell what and where
};

// Not processor vectors: the host refused the call.
inline constexpr u32 kVectorService = 0x100;     // + position: a service the host does not offer
inline constexpr u32 kVectorNoCallback = 0x200;  // the element has no callback, the area no list
inline constexpr u32 kVectorEntryRefused = 0x201;

struct EventRecord {
  u32 id;
  u32 parameter;
};

// What one call showed. Both sides fill every field the same way; the digest of a target is
// fnv1a over its outcomes' bytes up to `st0_raw`, in step order.
struct Outcome {
  u32 step;    // the index of the step that made the call
  u32 target;  // the function called; 0 where no call was made (an area without a handler)
  u32 status;
  u32 fault_vector;
  u32 fault_address;
  u32 eax;
  u32 has_st0;         // a value was left on the x87 stack
  u32 st0_double_low;  // that value stored as a double, rounded to nearest
  u32 st0_double_high;
  u32 fpcw_after;
  u32 service_calls;
  u32 event_count;
  EventRecord events[kRecordedEvents];  // the first ones
  u32 registers_changed;                // bit 0 EBX, 1 ESI, 2 EDI, 3 EBP: not as the caller left them
  u32 direction_flag;                   // 1: the call returned with DF set
  u32 x87_depth;                        // values left on the x87 stack
  u32 data_hash_low;                    // fnv1a over the hash ranges after the call
  u32 data_hash_high;
  u8 st0_raw[10];  // the value as the x87 held it (the bench's side leaves it 0)
  u8 padding[2];
};

#pragma pack(pop)

inline constexpr u32 kDigestedBytes = offsetof(Outcome, st0_raw);

inline constexpr u64 kFnvOffset = 0xCBF29CE484222325ull;
inline constexpr u64 kFnvPrime = 0x100000001B3ull;
// FNV-1a 64 taken a little-endian 32-bit word at a time (then the bytes left over): a quarter of
// the multiplications, which the kernel makes over the module's data after every call.
inline u64 fnv1a(u64 hash, const void* data, u32 size) {
  const u8* bytes = static_cast<const u8*>(data);
  u32 i = 0;
  for (; i + 4 <= size; i += 4) {
    const u32 word = u32{bytes[i]} | u32{bytes[i + 1]} << 8 | u32{bytes[i + 2]} << 16 | u32{bytes[i + 3]} << 24;
    hash = (hash ^ word) * kFnvPrime;
  }
  for (; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
  return hash;
}

static_assert(sizeof(ImageRecordPlacement) == 20);
static_assert(sizeof(Range) == 8);
static_assert(offsetof(JobHeader, image_records) == 40);
static_assert(offsetof(JobHeader, hash_range_count) == 40 + 20 * kMaxImageRecords);
static_assert(sizeof(JobHeader) == 44 + 20 * kMaxImageRecords + 8 * kMaxHashRanges);
static_assert(sizeof(JobHeader) <= kSector);
static_assert(sizeof(Step) == 24);
static_assert(sizeof(EventRecord) == 8);
static_assert(offsetof(Outcome, events) == 48);
static_assert(offsetof(Outcome, registers_changed) == 80);
static_assert(offsetof(Outcome, data_hash_low) == 92);
static_assert(offsetof(Outcome, st0_raw) == 100);
static_assert(sizeof(Outcome) == 112);

inline constexpr u32 kMaxSteps = (kStepsEnd - kStepsAddress) / sizeof(Step);
inline constexpr u32 kMaxOutcomes = (kOutcomesEnd - kOutcomesAddress) / sizeof(Outcome);

}  // namespace bochs_job
