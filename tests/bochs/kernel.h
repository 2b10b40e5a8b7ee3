// The guest kernel of the Bochs cross-check, on a bare Pentium in 32-bit protected mode: what its
// machine layer (kernel_machine.cpp: ports, serial line, disk, exceptions, the call into module
// code, power-off) offers to its runner (kernel.cpp: the module loader, the host services, the steps).
#pragma once

#include "job.h"

namespace kernel {

using namespace bochs_job;

// Serial line COM1: text as it is, numbers in hexadecimal ("0x" first unless `prefix` is false)
// or in decimal.
void print(const char* text);
void print_hex(u32 value, int digits = 8, bool prefix = true);
void print_decimal(u32 value);

// The first ATA disk, LBA28 by programmed I/O. A failed transfer stops the machine with a message.
void read_sectors(u32 lba, u32 count, void* to);
void write_sectors(u32 lba, u32 count, const void* from);

// Powers Bochs off; never returns.
[[noreturn]] void power_off();
// Reports `what` on the serial line and powers off.
[[noreturn]] void stop(const char* what);

// Sets up the serial line and the interrupt table, in which every processor exception ends in
// `on_fault`.
void start_machine();
// Called by the exception handlers with the vector and the address of the faulting instruction;
// defined by the runner, never returns.
[[noreturn]] void on_fault(u32 vector, u32 address);

// What a call into module code left behind.
struct Returned {
  u32 eax;
  u32 has_st0;
  u8 st0_raw[10];
  u16 fpcw_after;
  u32 st0_double[2];
  u32 callee_saved[4];  // EBX, ESI, EDI, EBP
  u32 eflags;
  u8 fpu_environment[28];  // as FNSTENV stores it in 32-bit protected mode
};

// The values EBX, ESI, EDI and EBP hold when module code is called, to be found again on return.
extern "C" const u32 guest_canaries[4];

// Calls `function` with `count` 32-bit arguments pushed right to left, the x87 control word
// `fpcw` loaded, the x87 stack empty and guest_canaries in the callee-saved registers, as a host
// calls `__stdcall` module code; then empties the x87 stack. Defined in assembly.
extern "C" void guest_call(u32 function, const u32* arguments, u32 count, u32 fpcw, Returned* out);

// The address of a stub that reports a call to service `position` as refused, for the positions the
// host does not offer; defined in assembly.
extern "C" const u32 refused_service_stubs[kServicePositions];
// Called by those stubs; defined by the runner, never returns.
extern "C" [[noreturn]] void on_refused_service(u32 position);

}  // namespace kernel
