@ A wait on timer 1 for 200 ticks whose every iteration also works the
@ count through most kinds of data processing, multiplies and loads from a
@ table into registers it writes before it reads them, so that a stop
@ inside the wait shows each of their results. It saves and restores
@ registers on the stack on the way, and ends with the exit report.
    .include "vectors.inc"
    .text
    .global reset, loop
    .equ TIMER, 0xFFFF0344      @ timer 1's count; its load register 4 below, its control 4 above
reset:
    set_up_stacks
    ldr r4, =TIMER
    mvn r0, #0
    str r0, [r4, #-4]
    mov r0, #0x88
    str r0, [r4, #4]
    ldr r0, [r4]
    sub r5, r0, #200            @ the count to wait for
    adr r11, table
loop:
    ldr r0, [r4]
    adds r1, r0, r0, lsl #3
    adcs r2, r1, r0, ror #7
    sbcs r3, r2, r0, lsr #5
    rscs r6, r3, r0, asr #2
    mov r12, #3
    orrs r7, r6, r0, lsl r12
    eors r8, r7, r0, lsr r12
    bics r9, r8, r0, ror r12
    mvns r10, r9, rrx
    mla r1, r0, r12, r2
    mul r2, r3, r0
    rsb r3, r0, #0x3F0
    ldrh r6, [r11, #2]
    ldrsb r7, [r11, #1]
    ldrsh r8, [r11]
    ldrb r9, [r11, r12]
    ldr r10, [r11, r12, lsl #2]!
    sub r11, r11, #12
    push {r5, r11}
    ldmfd sp!, {r5, r11}
    teq r0, r1
    tst r2, #0x10
    cmn r3, r0
    cmp r0, r5
    bhi loop
    semihosting_exit 0x20026
    .align 2
table:
    .word 0x8081F0F1, 0x7E7F0F10, 0x12345678, 0xFEDCBA98
