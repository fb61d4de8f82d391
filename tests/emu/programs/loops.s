@ Small waiting loops, each at its own label, for the host's run of one
@ iteration over ranges of values. r4 points at a register of the window.
    .include "vectors.inc"
    .text
    .global reset, countdown, signed_wait, accumulate, bit_test, with_call, window_store, skipped_store
reset:
    b reset

countdown:                      @ until r5 - count reaches r8
    ldr r0, [r4]
    sub r0, r5, r0
    cmp r0, r8
    bcc countdown
    b .

signed_wait:                    @ while the value is below r8, signed
    ldr r0, [r4]
    cmp r0, r8
    blt signed_wait
    b .

accumulate:                     @ a sum of the values read, up to r8
    ldr r0, [r4]
    add r7, r7, r0
    cmp r7, r8
    bcc accumulate
    b .

bit_test:                       @ until bit 2 is set
    ldr r0, [r4]
    tst r0, #4
    beq bit_test
    b .

with_call:                      @ as countdown, the read in a call that saves registers
    bl read_it
    cmp r0, r8
    bcc with_call
    b .
read_it:
    push {r4, lr}
    ldr r0, [r4]
    pop {r4, pc}

window_store:                   @ a write to the window: not a wait
    ldr r0, [r4]
    str r0, [r4, #4]
    cmp r0, r8
    bcc window_store
    b .

skipped_store:                  @ a store its condition never lets run
    ldr r0, [r4]
    cmp r1, #5
    streq r0, [r4, #4]
    cmp r0, r8
    bcc skipped_store
    b .
