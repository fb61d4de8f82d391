@ Semihosting console output: SYS_WRITE0, SYS_WRITEC, SYS_WRITE. r4 keeps
@ SYS_WRITE's result. r8 chooses the exit: 0 reports an application exit
@ in r1, 1 the block {0x20026, 7}, 2 the reason 0x20023 (run-time error).
    .include "vectors.inc"
    .text
    .global reset
reset:
    set_up_stacks
    mov r0, #0x04
    adr r1, hello
    svc #0x123456
    mov r0, #0x03
    adr r1, bang
    svc #0x123456
    mov r0, #0x05
    adr r1, block
    svc #0x123456
    mov r4, r0
    mov r0, #0x42               @ an operation no host serves
    svc #0x123456
    mov r5, r0
    mov r0, #0x18
    cmp r8, #1
    ldrlt r1, =0x20026
    adreq r1, exit_block
    ldrgt r1, =0x20023
    svc #0x123456
    b .
hello:
    .asciz "hello "
bang:
    .ascii "!"
    .align 2
block:
    .word 1, world, 7
world:
    .ascii "world\n!"
    .align 2
exit_block:
    .word 0x20026, 7
