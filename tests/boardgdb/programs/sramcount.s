@ Calls a function copied into SRAM, which makes SRAM the engine's plain
@ RAM, then counts there: the word at 0x40800 is read, incremented and
@ stored back until it reaches 100, then the count is the exit subcode.
    .include "vectors.inc"
    .text
    .global reset, counting, counted
reset:
    set_up_stacks
    ldr r4, =0x40400
    adr r5, sram_function
    ldmia r5, {r0-r1}
    stmia r4, {r0-r1}
    mov lr, pc
    bx r4
    ldr r1, =0x40800
    mov r2, #0
    str r2, [r1]
counting:
    ldr r2, [r1]
    add r2, r2, #1
    str r2, [r1]
    cmp r2, #100
    blt counting
counted:
    ldr r3, =0x20026
    str r3, [r1, #4]
    str r2, [r1, #8]
    add r1, r1, #4
    mov r0, #0x18
    svc #0x123456
    b .
sram_function:
    mov r0, #0
    bx lr
