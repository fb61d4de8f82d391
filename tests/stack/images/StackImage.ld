/* Layout of the hand-made stack test images: the memories and the three
   stacks every image has (layout/Memory.ld), code in flash from 0x80000.
   Nothing runs these images; the stack bound reads them. */
INCLUDE Memory.ld

SECTIONS {
    .text : {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
    } > FLASH
}
