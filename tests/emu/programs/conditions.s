@ Conditional instructions decided by the flags at each place a block
@ observer can know them: four passes (r4 from 3 down to 0 after the subs),
@ with the flags kept across the calls to `keep`, then a wait on GP2DAT
@ bit 1 with a conditional instruction that fails and one that passes on
@ every iteration of the wait.
    .include "vectors.inc"
    .text
    .global reset, at_entry, at_instruction, at_exit, loop_branch, fails_waiting, passes_waiting
reset:
    set_up_stacks
    mov r4, #4
loop:
    subs r4, r4, #1
    bl keep
at_entry:
    movhi r1, #1                @ first of its block: no borrow and r4 != 0, three times
    tst r4, #1
at_instruction:
    addne r5, r5, #1            @ between two flag writers: r4 odd, twice
    cmp r4, #2
at_exit:
    movge r6, #1                @ after the block's last flag writer: r4 >= 2, twice
    bl keep
    cmp r4, #0
loop_branch:
    bne loop                    @ three times
    mvn r3, #0xF200             @ 0xFFFF0DFF
wait:
    ldr r0, [r3, #-0xBF]        @ GP2DAT 0xFFFF0D40
    tst r0, #2
fails_waiting:
    addne r2, r2, #1            @ once: the last test
passes_waiting:
    moveq r7, #5                @ every test but the last
    beq wait
    semihosting_exit 0x20026

keep:
    bx lr
