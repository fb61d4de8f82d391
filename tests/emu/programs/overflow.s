@ Unbounded recursion: the system stack grows down past 0x40000, the base
@ of the 512 bytes its symbols name.
    .include "vectors.inc"
    .global reset, recurse, "CSTACK$$Base", "CSTACK$$Limit"
    .set "CSTACK$$Base", 0x40000
    .set "CSTACK$$Limit", 0x40200
    .text
reset:
    set_up_stacks
    bl recurse
    b .
    .type recurse, %function
recurse:
    push {r4-r11, lr}
    bl recurse
    pop {r4-r11, pc}
    .size recurse, . - recurse
