@ DataInit.S - the copy of the initialised data from flash into SRAM, as
@ an entry of the initialisation table, for images that have such data.

        .syntax unified
        .arm

@ Copy r2 bytes from r1 to r0 in words; the count is a multiple of 4.
        .section .text.__copy_init, "ax", %progbits
        .global __copy_init
        .type   __copy_init, %function
__copy_init:
        subs    r2, r2, #0
        bxeq    lr
.Lcopy_word:
        ldr     r3, [r1], #4
        str     r3, [r0], #4
        subs    r2, r2, #4
        bgt     .Lcopy_word
        bx      lr
        .size   __copy_init, . - __copy_init

@ Destination, source, byte count, routine.
        .section .init_table, "a", %progbits
        .word   __data_start, __data_load, __data_size, __copy_init
