// The Bochs cross-check kernel's machine layer: its entry from the boot sector, port I/O, the COM1
// serial line, the ATA disk by programmed I/O, the interrupt table whose handlers report processor
// exceptions, the call into module code and power-off through Bochs's port 0x8900.
#include "kernel.h"

namespace kernel {
namespace {

inline void outb(u16 port, u8 value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
inline u8 inb(u16 port) {
  u8 value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

constexpr u16 kSerial = 0x3F8;
constexpr u16 kAta = 0x1F0;
constexpr u16 kAtaStatus = kAta + 7;
constexpr u8 kBusy = 0x80;
constexpr u8 kDataRequest = 0x08;
constexpr u8 kError = 0x01;
constexpr u8 kDeviceFault = 0x20;

void serial_put(char c) {
  while ((inb(kSerial + 5) & 0x20) == 0) {
  }
  outb(kSerial, static_cast<u8>(c));
}

// The status once the drive is no longer busy; with `data`, also waits for it to ask for data.
u8 ata_wait(bool data, const char* doing) {
  for (;;) {
    const u8 status = inb(kAtaStatus);
    if (status & kBusy) continue;
    if (status & (kError | kDeviceFault)) stop(doing);
    if (!data || (status & kDataRequest)) return status;
  }
}

void ata_command(u32 lba, u32 count, u8 command) {
  ata_wait(false, "disk: the drive did not become ready");
  outb(kAta + 6, static_cast<u8>(0xE0 | ((lba >> 24) & 0x0F)));
  outb(kAta + 2, static_cast<u8>(count == 256 ? 0 : count));
  outb(kAta + 3, static_cast<u8>(lba));
  outb(kAta + 4, static_cast<u8>(lba >> 8));
  outb(kAta + 5, static_cast<u8>(lba >> 16));
  outb(kAtaStatus, command);
}

struct [[gnu::packed]] Gate {
  u16 offset_low;
  u16 selector;
  u8 zero;
  u8 type;
  u16 offset_high;
};
struct [[gnu::packed]] TablePointer {
  u16 limit;
  u32 base;
};
Gate interrupt_table[32];

}  // namespace

void print(const char* text) {
  for (; *text != 0; ++text) serial_put(*text);
}

void print_hex(u32 value, int digits, bool prefix) {
  if (prefix) print("0x");
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) serial_put("0123456789abcdef"[(value >> shift) & 0xF]);
}

void print_decimal(u32 value) {
  char text[11];
  int at = 10;
  text[at] = 0;
  do {
    text[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  print(text + at);
}

void read_sectors(u32 lba, u32 count, void* to) {
  u8* at = static_cast<u8*>(to);
  while (count > 0) {
    const u32 chunk = count < 256 ? count : 256;
    ata_command(lba, chunk, 0x20);
    for (u32 i = 0; i < chunk; ++i, at += kSector) {
      ata_wait(true, "disk: a read failed");
      void* destination = at;
      u32 words = kSector / 2;
      asm volatile("cld; rep insw" : "+D"(destination), "+c"(words) : "d"(kAta) : "memory");
    }
    lba += chunk;
    count -= chunk;
  }
}

void write_sectors(u32 lba, u32 count, const void* from) {
  const u8* at = static_cast<const u8*>(from);
  while (count > 0) {
    const u32 chunk = count < 256 ? count : 256;
    ata_command(lba, chunk, 0x30);
    for (u32 i = 0; i < chunk; ++i, at += kSector) {
      ata_wait(true, "disk: a write failed");
      const void* source = at;
      u32 words = kSector / 2;
      asm volatile("cld; rep outsw" : "+S"(source), "+c"(words) : "d"(kAta) : "memory");
    }
    ata_wait(false, "disk: a write failed");
    lba += chunk;
    count -= chunk;
  }
  outb(kAtaStatus, 0xE7);  // flush the drive's cache
  ata_wait(false, "disk: flushing the cache failed");
}

void power_off() {
  while ((inb(kSerial + 5) & 0x40) == 0) {
  }  // the last character sent
  for (const char* c = "Shutdown"; *c != 0; ++c) outb(0x8900, static_cast<u8>(*c));
  for (;;) asm volatile("cli; hlt");
}

void stop(const char* what) {
  print("kernel stopped: ");
  print(what);
  print("\n");
  power_off();
}

extern "C" const u32 exception_stubs[32];

void start_machine() {
  // COM1 at 115200 baud, 8 data bits, no parity, one stop bit.
  outb(kSerial + 3, 0x80);
  outb(kSerial + 0, 1);
  outb(kSerial + 1, 0);
  outb(kSerial + 3, 0x03);
  for (u32 vector = 0; vector < 32; ++vector) {
    const u32 stub = exception_stubs[vector];
    interrupt_table[vector] = {
        .offset_low = static_cast<u16>(stub),
        .selector = 0x08,
        .zero = 0,
        .type = 0x8E,  // present, ring 0, 32-bit interrupt gate
        .offset_high = static_cast<u16>(stub >> 16),
    };
  }
  const TablePointer pointer{
      .limit = sizeof interrupt_table - 1,
      .base = reinterpret_cast<u32>(interrupt_table),
  };
  asm volatile("lidt %0" : : "m"(pointer));
}

// The stacks the entry and the exception handlers move to, for the assembly below.
extern "C" const u32 kernel_stack_top = kStackTop;
extern "C" const u32 fault_stack_top = kFaultStackTop;

// The exception handlers' way into C++: the vector and the faulting instruction's address.
extern "C" [[noreturn]] void exception_entry(u32 vector, u32 address) { on_fault(vector, address); }

static_assert(offsetof(Returned, eax) == 0);
static_assert(offsetof(Returned, has_st0) == 4);
static_assert(offsetof(Returned, st0_raw) == 8);
static_assert(offsetof(Returned, fpcw_after) == 18);
static_assert(offsetof(Returned, st0_double) == 20);
static_assert(offsetof(Returned, callee_saved) == 28);
static_assert(offsetof(Returned, eflags) == 44);
static_assert(offsetof(Returned, fpu_environment) == 48);

extern "C" const u32 guest_canaries[4] = {0xEB0C0DE1, 0xE51C0DE2, 0xED1C0DE3, 0xEB9C0DE4};

}  // namespace kernel

// The entry from the boot sector, first in the image: a stack, a zeroed .bss, then the runner.
// Exception stubs push the vector (and a 0 where the processor pushes no error code), then move to a
// stack of their own so that a module's broken stack still gets its fault reported.
asm(R"(
  .section .init, "x"
  .globl _kernel_start
_kernel_start:
  mov _kernel_stack_top, %esp
  cld
  mov $__bss_start__, %edi
  mov $__bss_end__, %ecx
  sub %edi, %ecx
  xor %eax, %eax
  rep stosb
  fninit
  call _kernel_main
1:
  hlt
  jmp 1b

  .text
  .macro exception_stub n
exception_\n:
  .if (\n != 8) && (\n != 10) && (\n != 11) && (\n != 12) && (\n != 13) && (\n != 14) && (\n != 17)
  pushl $0
  .endif
  pushl $\n
  jmp exception_common
  .endm
  .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  exception_stub \n
  .endr
exception_common:
  mov (%esp), %ecx
  mov 8(%esp), %eax
  mov _fault_stack_top, %esp
  push %eax
  push %ecx
  call _exception_entry

  .section .rdata, "dr"
  .globl _exception_stubs
_exception_stubs:
  .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .long exception_\n
  .endr

  .text
  .macro refused_stub n
refused_\n:
  pushl $\n
  call _on_refused_service
  .endm
  .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  refused_stub \n
  .endr
  .irp n, 32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63
  refused_stub \n
  .endr

  .section .rdata, "dr"
  .globl _refused_service_stubs
_refused_service_stubs:
  .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .long refused_\n
  .endr
  .irp n, 32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63
  .long refused_\n
  .endr

  .data
guest_saved_esp:
  .long 0
nearest_fpcw:
  .word 0x037F

  .text
  .globl _guest_call
_guest_call:
  push %ebp
  push %ebx
  push %esi
  push %edi
  mov %esp, guest_saved_esp
  mov 20(%esp), %eax
  mov 24(%esp), %edx
  mov 28(%esp), %ecx
  fninit
  fldcw 32(%esp)
2:
  test %ecx, %ecx
  jz 3f
  pushl -4(%edx,%ecx,4)
  dec %ecx
  jmp 2b
3:
  mov _guest_canaries, %ebx
  mov _guest_canaries + 4, %esi
  mov _guest_canaries + 8, %edi
  mov _guest_canaries + 12, %ebp
  call *%eax
  mov guest_saved_esp, %esp
  pushf
  mov 40(%esp), %edx
  popl 44(%edx)
  cld
  mov %eax, 0(%edx)
  mov %ebx, 28(%edx)
  mov %esi, 32(%edx)
  mov %edi, 36(%edx)
  mov %ebp, 40(%edx)
  mov %edx, %ebx
  fnstcw 18(%ebx)
  fnstenv 48(%ebx)
  fxam
  fnstsw %ax
  and $0x4500, %ax
  cmp $0x4100, %ax
  je 4f
  movl $1, 4(%ebx)
  fld %st(0)
  fstpt 8(%ebx)
  fldcw nearest_fpcw
  fstpl 20(%ebx)
  jmp 5f
4:
  movl $0, 4(%ebx)
5:
  fninit
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret
)");
