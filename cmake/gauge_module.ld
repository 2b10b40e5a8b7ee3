/* Section layout of a gauge module: code, the export directory, one writable data section that
   also holds the few constants, resources and base relocations. No import section: a module
   imports nothing, and the linker's default script would emit an empty one. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
  }
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(SORT(.data$*))
    *(.rdata) *(SORT(.rdata$*)) *(.rodata*)
    *(.bss) *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) :
  {
    *(.rsrc) *(SORT(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.idata*) *(.eh_frame*) *(.pdata*) *(.xdata*) *(.debug*) *(.drectve) *(.note*) *(.comment)
    *(.ctors*) *(.dtors*) *(.tls*) *(.CRT*)
  }
}
