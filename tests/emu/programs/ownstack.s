@ A program whose system stack is its own, far from where the firmware
@ keeps one: 1 KiB at 0x40800, named by the symbols the board's report takes
@ the stack from. main uses 36 bytes of it, then the program exits.
    .include "vectors.inc"
    .global reset, main, "CSTACK$$Base", "CSTACK$$Limit"
    .set "CSTACK$$Base", 0x40800
    .set "CSTACK$$Limit", 0x40C00
    .text
reset:
    set_up_stacks
    ldr sp, ="CSTACK$$Limit"
    bl main
    mov r0, #0x18
    ldr r1, =0x20026
    svc #0x123456
    b .
    .type main, %function
main:
    push {r4-r11, lr}
    pop {r4-r11, lr}
    bx lr
    .size main, . - main
