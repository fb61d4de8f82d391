@ A wait on GP2DAT bit 1 run as three blocks, of which the second is the
@ end of the first: each iteration runs the conditional move twice, and it
@ passes the first time (r0 is 0) and fails the second (r0 is 1).
    .include "vectors.inc"
    .text
    .global reset, twice
reset:
    set_up_stacks
    mvn r3, #0xF200             @ 0xFFFF0DFF
    b again
again:
    mov r0, #0
    mov r5, #0                  @ so that the loop reads no register it writes
counted:
    cmp r0, #0
twice:
    moveq r5, #1                @ once an iteration of its two runs
    add r0, r0, #1
    cmp r0, #1
    beq counted                 @ into the end of the block this one ends
    ldr r1, [r3, #-0xBF]        @ GP2DAT 0xFFFF0D40
    tst r1, #2
    beq again
    semihosting_exit 0x20026
