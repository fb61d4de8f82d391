@ A write, then a wait for GP2DAT bit 1 whose first read ends the same block
@ as the write (the loop's own block starts at its load), then the exit
@ report.
    .include "vectors.inc"
    .text
    .global reset, wait
reset:
    set_up_stacks
    mvn r4, #0xF200             @ 0xFFFF0DFF
    b start
start:
    str r8, [r4, #-0xBF]        @ GP2DAT 0xFFFF0D40
wait:
    ldr r0, [r4, #-0xBF]
    tst r0, #2
    beq wait
    semihosting_exit 0x20026
