@ Register accesses at known instruction counts: the vector (1), then from
@ reset each instruction in turn. The fake board answers and records.
    .include "vectors.inc"
    .text
    .global reset
reset:
    ldr r3, =0xFFFF0000         @ 1
    mov r0, #3                  @ 2
    ldr r1, [r3, #0x324]        @ 3: read at instruction 3
    add r2, r0, #1              @ 4
    str r2, [r3, #0x320]        @ 5: write at 5
    ldr r1, [r3, #0x324]        @ 6: same address again, at 6
    cmp r0, #3                  @ 7
    ldrne r4, [r3, #0x500]      @ 8: not taken
    ldreq r5, [r3, #0x500]      @ 9: taken, same address
    add r6, r3, #0x700          @ 10
    strb r0, [r6, #0x0C]        @ 11: byte write
    ldmia r3, {r7, r8}          @ 12: two reads
    ldrh r9, [r3, #0x10]        @ 13
    semihosting_exit 0x20026
