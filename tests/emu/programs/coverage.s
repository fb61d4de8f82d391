@ Known counts for coverage and profile: a loop of five iterations (r4 from
@ 5 down to 1) calls a leaf each time, which returns early once (r4 = 2);
@ a conditional branch skips a nop while r4 > 3; an addne is conditional but
@ no branch; then one call through a register (mov lr, pc; bx) and the exit.
    .include "vectors.inc"
    .text
    .global reset, leaf, leaf2
    .type reset, %function
reset:
    mov r4, #5
    mov r5, #0
loop:
    bl leaf                     @ the loop's call
    tst r4, #1
    addne r5, r5, #1            @ conditional, writes no PC
    cmp r4, #3
    bgt skip                    @ taken for r4 = 5 and 4
    nop                         @ r4 = 3, 2, 1
skip:
    subs r4, r4, #1
    bne loop                    @ taken four times
    ldr r3, =leaf2
    mov lr, pc
    bx r3                       @ a call through a register
    semihosting_exit 0x20026
    .size reset, . - reset

    .type leaf, %function
leaf:
    cmp r4, #2
    bxeq lr                     @ the early return, once
    add r6, r6, #1
    bx lr
    .size leaf, . - leaf

    .type leaf2, %function
leaf2:
    mov r0, r0
    mov pc, lr
    .size leaf2, . - leaf2
