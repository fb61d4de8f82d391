/* Layout of the hand-made stack test images: code in flash from 0x80000,
   the three stacks where the firmware has them. Nothing runs these images;
   the stack bound reads them. */
ENTRY(__program_start)
MEMORY {
    FLASH (rx) : ORIGIN = 0x80000, LENGTH = 64K
    SRAM (rw)  : ORIGIN = 0x40000, LENGTH = 8K
}
SECTIONS {
    .text : {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
    } > FLASH
    CSTACK$$Base = 0x40000;
    CSTACK$$Limit = 0x40200;
    IRQ_STACK$$Base = 0x40200;
    IRQ_STACK$$Limit = 0x40240;
    FIQ_STACK$$Base = 0x40240;
    FIQ_STACK$$Limit = 0x40280;
}
