# The boot sector of the Bochs cross-check's disk: loads the kernel (127 sectors from LBA 1, one BIOS
# extended read) to 0x8000, enables the A20 line, enters 32-bit protected mode on flat segments and
# jumps to the kernel. On a failed read it prints "boot: disk read failed" and halts.
# Linked so that its section lies at 0x7C00 (the kernel's CMakeLists), then taken out as 512 bytes.
  .section .boot, "x"
  .code16
  .globl boot_start
boot_start:
  cli
  xor %ax, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  mov $0x7C00, %sp
  ljmp $0, $normalised
normalised:
  mov $disk_address_packet, %si  # %dl still names the boot disk
  mov $0x42, %ah
  int $0x13
  jc read_failed
  in $0x92, %al                  # the fast A20 gate
  or $2, %al
  and $0xFE, %al
  out %al, $0x92
  lgdt gdt_pointer
  mov %cr0, %eax
  or $1, %eax
  mov %eax, %cr0
  ljmp $0x08, $protected

read_failed:
  mov $failure, %si
print:
  lodsb
  test %al, %al
  jz halt
  mov $0x0E, %ah
  int $0x10
  jmp print
halt:
  hlt
  jmp halt

  .code32
protected:
  mov $0x10, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %fs
  mov %ax, %gs
  mov %ax, %ss
  mov $0x8000, %eax         # bochs_job::kKernelAddress; the kernel sets up its own stack
  jmp *%eax

failure:
  .asciz "boot: disk read failed"

  .p2align 3
gdt:
  .quad 0
  .quad 0x00CF9A000000FFFF  # 0x08: code, flat, 32-bit
  .quad 0x00CF92000000FFFF  # 0x10: data, flat
gdt_pointer:
  .word 23
  .long gdt

  .p2align 2
disk_address_packet:
  .byte 0x10, 0
  .word 127                 # sectors: bochs_job::kKernelSectors
  .word 0x8000, 0           # offset, segment: bochs_job::kKernelAddress
  .quad 1                   # from LBA 1

  .org 510
  .byte 0x55, 0xAA
