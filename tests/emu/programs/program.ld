/* The test programs' layout: flash from 0x80000, SRAM from 0x40000. */
MEMORY {
    FLASH (rx) : ORIGIN = 0x80000, LENGTH = 64K
    SRAM (rwx) : ORIGIN = 0x40000, LENGTH = 4K
}
ENTRY(reset)
SECTIONS {
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
    .data : { *(.data*) } > SRAM AT > FLASH
    .bss (NOLOAD) : { *(.bss*) } > SRAM
}
