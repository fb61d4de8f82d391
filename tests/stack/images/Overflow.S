@ Stacks too small for their code: main takes 600 bytes of the 512-byte
@ system stack, and the IRQ handler 72 of its 64.
        .include "Frame.inc"

        function main
        push    {r4, lr}
        sub     sp, sp, #592
        bl      leaf
        add     sp, sp, #592
        pop     {r4, pc}
        .size   main, . - main

        function leaf
        bx      lr
        .size   leaf, . - leaf

        function IRQ_Handler
        push    {r0-r12, lr}
        sub     sp, sp, #16
        add     sp, sp, #16
        pop     {r0-r12, lr}
        subs    pc, lr, #4
        .size   IRQ_Handler, . - IRQ_Handler
