@ A wait on timer 1 for 1000 ticks whose first iteration alone finds r6
@ set: the conditional move on it passes in that iteration and fails in
@ every later one, though all of them run the same instructions. The
@ polling skip proves the later ones from the core as the first left it,
@ right after the engine ran that first one.
    .include "vectors.inc"
    .text
    .global reset, loop, first_only
    .equ TIMER, 0xFFFF0344      @ timer 1's count; its load register 4 below, its control 4 above
reset:
    set_up_stacks
    ldr r4, =TIMER
    mvn r0, #0
    str r0, [r4, #-4]           @ counting down from 0xFFFFFFFF
    mov r0, #0x88
    str r0, [r4, #4]            @ on, at the core clock / 256
    ldr r0, [r4]
    sub r5, r0, #1000           @ the count to wait for
    mov r6, #1                  @ the first iteration's to see
    b loop                      @ so that the engine runs that one as the loop's own block
loop:
    cmp r6, #0
first_only:
    movne r7, #1                @ only while r6 is set
    mov r6, #0
    ldr r0, [r4]
    cmp r0, r5
    bhi loop
    semihosting_exit 0x20026
