/* Memory.ld - the chip's memories and the stacks, the same in every image.
 *
 * SRAM from 0x40000: the System, IRQ and FIQ stacks (not part of the image,
 * not cleared), full-descending, each bounded by its symbols. */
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
