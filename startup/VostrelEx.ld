/* VostrelEx.ld - memory layout of the firmware image.
 *
 * Flash from 0x80000: the 60-byte vector table, then all code and constants
 * with the initialisation table. SRAM from 0x40000: the System, IRQ and FIQ
 * stacks (not part of the image, not cleared), then the 4 zero-initialised
 * bytes at 0x40280. There is no initialised data: the link fails if any
 * appears, as it does if any section lands where this layout does not say.
 */
ENTRY(__program_start)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00080000, LENGTH = 64K
    SRAM  (rwx) : ORIGIN = 0x00040000, LENGTH = 4K
}

"CSTACK$$Base"     = 0x40000;
"CSTACK$$Limit"    = 0x40200;
"IRQ_STACK$$Base"  = 0x40200;
"IRQ_STACK$$Limit" = 0x40240;
"FIQ_STACK$$Base"  = 0x40240;
"FIQ_STACK$$Limit" = 0x40280;

/* One loadable segment, the flash contents. The SRAM part is in no segment:
 * it has no initial contents, so a loader writes nothing there (without
 * this the linker would load the ELF headers into SRAM at 0x40000). */
PHDRS
{
    flash PT_LOAD FLAGS(5);
}

SECTIONS
{
    .vectors 0x80000 :
    {
        KEEP(*(.vectors))
    } > FLASH :flash

    .text 0x8003C :
    {
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx .iplt)  /* linker-made stubs */
        *(.rodata .rodata.*)
        *(.rel.iplt)
        . = ALIGN(4);
        "Region$$Table$$Base" = .;
        KEEP(*(.init_table))
        "Region$$Table$$Limit" = .;
    } > FLASH :flash

    /* Any initialised data would need a copy from flash that this image
     * does not make; these sections exist only to be checked empty. */
    .data :
    {
        *(.data .data.* .igot.plt)
    } > SRAM AT > FLASH :NONE
    .tdata : { *(.tdata .tdata.*) } > SRAM AT > FLASH :NONE
    .tbss  : { *(.tbss .tbss.*) } > SRAM :NONE

    .bss 0x40280 (NOLOAD) :
    {
        __zi_start = .;
        KEEP(*(.bss.__FloatingPointEnvironment))
        *(.bss .bss.* COMMON)
        __zi_end = .;
    } > SRAM :NONE
    __zi_size = __zi_end - __zi_start;

    /* No exceptions and no unwinding: the index tables are not needed. */
    /DISCARD/ : { *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.*) *(.init_array .init_array.* .fini_array .fini_array.* .preinit_array) }

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .comment 0 : { *(.comment) }
    .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_str 0 : { *(.debug_str) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_macro 0 : { *(.debug_macro) }
    .debug_str_offsets 0 : { *(.debug_str_offsets) }
    .debug_addr 0 : { *(.debug_addr) }
    .symtab 0 : { *(.symtab) }
    .strtab 0 : { *(.strtab) }
    .shstrtab 0 : { *(.shstrtab) }
}

ASSERT(SIZEOF(.vectors) == 60, "the vector table must be exactly 60 bytes")
ASSERT(SIZEOF(.data) == 0, "initialised data (.data) is not supported: this image has no copy from flash")
ASSERT(SIZEOF(.tdata) == 0 && SIZEOF(.tbss) == 0, "thread-local data (errno?) is not supported")
ASSERT(ADDR(.bss) == 0x40280 && SIZEOF(.bss) == 4, "the zero-initialised data must be exactly 4 bytes at 0x40280")
ASSERT("Region$$Table$$Limit" - "Region$$Table$$Base" == 16, "the initialisation table must hold exactly one entry")
