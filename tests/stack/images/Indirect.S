@ Calls through registers: one whose target the code shows (a literal), one
@ through a pointer the code does not show (an annotation names it), and a
@ tail jump through a register.
        .include "Frame.inc"

        function main
        push    {r4, lr}
        ldr     r3, =shown_target
        mov     lr, pc
        bx      r3
        ldr     r0, =table
        bl      through_pointer
        pop     {r4, pc}
        .ltorg
        .size   main, . - main

        leaf    shown_target, r4-r7, 12     @ 32 bytes

        @ Calls what r0 points at: the code does not say which function.
        function through_pointer
        push    {r4, lr}
        ldr     r3, [r0]
        mov     lr, pc
        bx      r3
        pop     {r4, lr}
        ldr     r3, [r0, #4]
        bx      r3
        .size   through_pointer, . - through_pointer

        leaf    hidden_target, r4-r9, 36    @ 64 bytes

        .section .rodata.table, "a", %progbits
table:  .word   hidden_target, shown_target
