/* VostrelImage.ld - the memory layout of an application's image.
 *
 * Flash from 0x80000: the vector table, then code and constants with the
 * initialisation table (layout/Flash.ld), then the initial values of the
 * initialised data. SRAM from 0x40000: the stacks (layout/Memory.ld), then
 * from 0x40280 the zero-initialised data, led by the 4 bytes of the
 * arithmetic's status flags, then the initialised data. Before main the
 * initialisation table clears the one and copies the other from flash.
 * The link fails, naming the section and the bytes over, when SRAM or
 * flash cannot hold them, and with a message of its own for what no image
 * can have (thread-local data, constructors of global objects).
 */
INCLUDE Memory.ld

/* The flash contents, and the initialised data: it runs in SRAM and is
 * loaded, as its initial values, in flash. */
PHDRS
{
    flash PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS
{
    INCLUDE Flash.ld

    .bss 0x40280 (NOLOAD) :
    {
        __zi_start = .;
        KEEP(*(.bss.__FloatingPointEnvironment))
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __zi_end = .;
    } > SRAM :NONE
    __zi_size = __zi_end - __zi_start;

    .data : ALIGN(4)
    {
        __data_start = .;
        *(.data .data.* .igot.plt)
        . = ALIGN(4);
        __data_end = .;
    } > SRAM AT > FLASH :data
    __data_load = LOADADDR(.data);
    __data_size = __data_end - __data_start;

    /* Only to be checked empty. */
    .tdata : { *(.tdata .tdata.*) } > SRAM AT > FLASH :NONE
    .tbss  : { *(.tbss .tbss.*) } > SRAM :NONE
    .init_array : { KEEP(*(.preinit_array .init_array .init_array.*)) } > FLASH :NONE

    /* main never returns into anything that would run these. */
    /DISCARD/ : { *(.fini_array .fini_array.*) }

    INCLUDE Debug.ld
}

ASSERT(SIZEOF(.vectors) == 60, "the vector table must be exactly 60 bytes")
ASSERT(ADDR(.bss) == "FIQ_STACK$$Limit", "the data must start right above the stacks, at 0x40280")
ASSERT(SIZEOF(.tdata) == 0 && SIZEOF(.tbss) == 0, "thread-local data (errno?) is not supported")
ASSERT(SIZEOF(.init_array) == 0, "global objects with constructors are not supported: nothing runs them before main (make them constinit or constexpr)")
