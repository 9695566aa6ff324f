/*
 * Linker script of the STM32F103xB (medium density, RM0008 §3.3 memory map):
 * 128 KiB of flash at 0x08000000, 20 KiB of SRAM at 0x20000000.
 *
 * Flash: the vector table first (the core fetches it from address 0, where
 * flash is aliased), then code, constant data, and the load image of .data.
 *
 * RAM, from its start: the 1 KiB stack, then .data, then .bss. The stack
 * grows down towards 0x20000000, so an overflow cannot overwrite variables.
 * What happens instead: the first push below 0x20000000 lands in the
 * reserved area under SRAM and raises a bus fault, which escalates to a hard
 * fault (bus faults are not enabled). Entering any handler means pushing the
 * 8-word exception frame onto the same stack, below 0x20000000 again, and a
 * fault while stacking for the hard fault puts the Cortex-M3 into lockup
 * (ARMv7-M Architecture Reference Manual, "Lockup"): no handler runs,
 * HardFault_Handler included, nothing is printed, and the core executes
 * nothing more until a reset; a debugger finds it halted in lockup. The
 * panel keeps its last picture. There is no heap.
 */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

ENTRY(Reset_Handler)

/* The one stack: main and the SysTick handler on top of it. */
__stack_size = 1024;

SECTIONS
{
  .isr_vector ORIGIN(FLASH) :
  {
    __vector_table_start = .;
    KEEP(*(.isr_vector))
    __vector_table_end = .;
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    . = ALIGN(4);
  } > FLASH

  .rodata :
  {
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  /* Unwind index entries of run-time helpers; the firmware never unwinds. */
  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > FLASH

  .preinit_array :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
  } > FLASH

  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  .stack (NOLOAD) :
  {
    __stack_bottom = .;
    . += __stack_size;
    __initial_sp = .;
  } > RAM

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  __flash_end = __data_load + SIZEOF(.data);
  __ram_end = __bss_end;

  /* Nothing of the C library's exit path or of C++ exceptions belongs here. */
  /DISCARD/ :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
    *(.fini_array*)
  }
}

/* ---- Checks: a bad image stops here with the reason ----------------------- */

ASSERT(__vector_table_start == ORIGIN(FLASH),
  "the vector table must start at 0x08000000: the core reads SP and PC there at reset")
ASSERT(__vector_table_end - __vector_table_start == 59 * 4,
  "the vector table must hold 59 words: stack top, 15 Cortex-M3 exceptions, 43 STM32F103xB interrupts")
ASSERT(!DEFINED(__Vectors) || __Vectors == __vector_table_start,
  "__Vectors must be the table placed at the start of flash")
ASSERT(__initial_sp % 8 == 0,
  "the initial stack pointer must be 8-byte aligned (AAPCS)")
ASSERT(__initial_sp - __stack_bottom == 1024,
  "the stack must be exactly 1024 bytes")
ASSERT(__data_start % 4 == 0 && __data_end % 4 == 0 && __data_load % 4 == 0,
  ".data and its load image must be word aligned: the start-up copies words")
ASSERT(__bss_start % 4 == 0 && __bss_end % 4 == 0,
  ".bss must be word aligned: the start-up zeroes words")
ASSERT(__flash_end <= ORIGIN(FLASH) + LENGTH(FLASH),
  "code, constants and the .data image do not fit the 128 KiB of flash")
ASSERT(__ram_end <= ORIGIN(RAM) + LENGTH(RAM),
  "stack, .data and .bss do not fit the 20 KiB of RAM")
ASSERT(!DEFINED(malloc) && !DEFINED(_sbrk) && !DEFINED(_malloc_r),
  "something pulled in malloc: the firmware has no heap, nothing may allocate memory")
