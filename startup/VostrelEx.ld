/* VostrelEx.ld - the strict memory layout of the demonstration image.
 *
 * Flash from 0x80000: the vector table, then code and constants with the
 * initialisation table (layout/Flash.ld). SRAM from 0x40000: the stacks
 * (layout/Memory.ld), then exactly 4 zero-initialised bytes at 0x40280.
 * There is no initialised data: the link fails if any appears, as it does
 * if any section lands where this layout does not say. Images with data of
 * their own use VostrelImage.ld.
 */
INCLUDE Memory.ld

/* One loadable segment, the flash contents. The SRAM part is in no segment:
 * it has no initial contents, so a loader writes nothing there (without
 * this the linker would load the ELF headers into SRAM at 0x40000). */
PHDRS
{
    flash PT_LOAD FLAGS(5);
}

SECTIONS
{
    INCLUDE Flash.ld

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

    /DISCARD/ : { *(.init_array .init_array.* .fini_array .fini_array.* .preinit_array) }

    INCLUDE Debug.ld
}

ASSERT(SIZEOF(.vectors) == 60, "the vector table must be exactly 60 bytes")
ASSERT(SIZEOF(.data) == 0, "initialised data (.data) is not supported: this image has no copy from flash")
ASSERT(SIZEOF(.tdata) == 0 && SIZEOF(.tbss) == 0, "thread-local data (errno?) is not supported")
ASSERT(ADDR(.bss) == 0x40280 && SIZEOF(.bss) == 4, "the zero-initialised data must be exactly 4 bytes at 0x40280")
ASSERT("Region$$Table$$Limit" - "Region$$Table$$Base" == 16, "the initialisation table must hold exactly one entry")
