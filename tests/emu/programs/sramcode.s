@ Copies a function into SRAM and calls it there; it returns 42 in r0,
@ which the program passes on as the exit subcode.
    .include "vectors.inc"
    .text
    .global reset, sram_function
reset:
    set_up_stacks
    ldr r4, =0x40400
    adr r5, sram_function
    ldmia r5, {r0-r2}
    stmia r4, {r0-r2}
    mov lr, pc
    bx r4
    mov r6, r0
    b finish
sram_function:
    mov r0, #40
    add r0, r0, #2
    bx lr
finish:
    ldr r1, =0x40800
    ldr r2, =0x20026
    str r2, [r1]
    str r6, [r1, #4]
    mov r0, #0x18
    svc #0x123456
    b .
