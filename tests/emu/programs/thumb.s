@ Thumb code: a register read and write, then the exit report through the
@ Thumb semihosting call.
    .include "vectors.inc"
    .text
    .global reset, thumb_code
reset:
    adr r0, thumb_code + 1
    bx r0
    .thumb
    .thumb_func
thumb_code:
    ldr r3, =0xFFFF0324         @ T0VAL
    ldr r1, [r3]
    adds r1, r1, #1
    str r1, [r3, #4]
    movs r0, #0x18
    ldr r1, =0x20026
    svc 0xAB
    b .
