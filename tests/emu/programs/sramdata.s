@ Initialised data copied from flash, and zero-initialised data in SRAM.
    .include "vectors.inc"
    .text
    .global reset
reset:
    b reset
    .data
    .word 0x11223344
    .bss
    .space 16
