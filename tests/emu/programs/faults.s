@ One fault, chosen by r8: 0 load from unmapped memory, 1 store into flash,
@ 2 jump to unmapped memory, 3 undefined instruction, 4 load just past
@ the end of SRAM, 5 SVC that is no semihosting call.
    .include "vectors.inc"
    .text
    .global reset, faulting_load, faulting_store, faulting_undefined, faulting_past_sram, faulting_svc
reset:
    set_up_stacks
    mov r7, #7
    cmp r8, #1
    blt load
    beq store
    cmp r8, #3
    blt jump
    beq undefined
    cmp r8, #5
    blt past_sram
    b svc_call
load:
    ldr r3, =0x00200000
    mov r6, #1
faulting_load:
    ldr r0, [r3, #4]
    b .
store:
    ldr r3, =0x00080100
faulting_store:
    str r7, [r3]
    b .
jump:
    ldr r3, =0x00300000
    bx r3
undefined:
    mov r6, #2
faulting_undefined:
    .word 0xE7F000F0
    b .
past_sram:
    ldr r3, =0x40FFC
    ldr r0, [r3]
faulting_past_sram:
    ldr r0, [r3, #4]
    b .
svc_call:
    mov r0, #0x11
faulting_svc:
    svc #0x10
    b .
