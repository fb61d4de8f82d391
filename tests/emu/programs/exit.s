@ Start-up as the firmware does it, a main that returns 5, then the exit
@ report, repeated whenever the host lets the core go on.
    .include "vectors.inc"
    .text
    .global reset, main, exit_call
reset:
    set_up_stacks
    bl main
exit_loop:
    mov r0, #0x18
    ldr r1, =0x20026
exit_call:
    svc #0x123456
    b exit_loop
    .type main, %function
main:
    mov r0, #5
    bx lr
    .size main, . - main
