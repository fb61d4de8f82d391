@ Unbounded recursion: the system stack grows down past 0x40000.
    .include "vectors.inc"
    .text
    .global reset, recurse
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
