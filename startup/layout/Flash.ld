/* Flash.ld - the flash part of every image, from 0x80000: the 60-byte
 * vector table, then all code and constants with the initialisation table
 * (16-byte entries: three arguments and the routine to call with them). */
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
