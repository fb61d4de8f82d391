@ Waits for GP2DAT bit 1 like the firmware's start-up, then in a loop that
@ spins without any access, and ends with the exit report when r8 is 0.
    .include "vectors.inc"
    .text
    .global reset, after_poll, spin
reset:
    set_up_stacks
    mvn r4, #0xF200             @ 0xFFFF0DFF
poll:
    ldr r0, [r4, #-0xBF]        @ GP2DAT 0xFFFF0D40
    tst r0, #2
    beq poll
after_poll:
    cmp r8, #0
    beq done
spin:
    b spin
done:
    semihosting_exit 0x20026
