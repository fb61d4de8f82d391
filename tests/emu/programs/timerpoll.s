@ A super-loop as most firmware has one: it polls a status register (bit 0:
@ a character waiting) and a timer count that runs down, echoes each
@ character waiting, writes the number of periods so far each time another
@ 1000 ticks have passed, and ends with the exit report after r9 periods.
@ The status and the count come from calls, a leaf and one that saves
@ registers on the stack, as driver calls do.
    .include "vectors.inc"
    .text
    .global reset, loop, status, count
    .equ TIMER, 0xFFFF0344      @ timer 1's count; its load register 4 below, its control 4 above
    .equ UART, 0xFFFF0700       @ the data register; the status 0x14 above it
reset:
    set_up_stacks
    ldr r4, =TIMER
    ldr r10, =UART
    mvn r0, #0
    str r0, [r4, #-4]           @ counting down from 0xFFFFFFFF
    mov r0, #0x88
    str r0, [r4, #4]            @ on, at the core clock / 256
    bl count
    mov r5, r0                  @ the count at the start
    mov r6, #0                  @ periods
    ldr r7, =1000
next:
    add r6, r6, #1
    mul r8, r7, r6              @ ticks to wait for
loop:
    bl status
    tst r0, #1
    beq no_character
    ldr r1, [r10]
    str r1, [r10]               @ the echo
no_character:
    bl count
    sub r0, r5, r0              @ ticks since the start
    cmp r0, r8
    bcc loop
    str r6, [r10]               @ another period
    cmp r6, r9
    bne next
    semihosting_exit 0x20026

status:
    ldr r0, [r10, #0x14]
    bx lr
count:
    push {r4, lr}
    ldr r0, [r4]
    pop {r4, pc}
