@ One function whose frame the code does not bound (sub sp, sp, r0), below
@ a function that both the reset entry and the IRQ handler call: neither
@ entry has a bound, whichever of them is looked at first.
        .include "Frame.inc"

        function main
        push    {r4, lr}
        bl      shared
        pop     {r4, pc}
        .size   main, . - main

        function shared
        push    {r4, lr}
        bl      variable_frame
        pop     {r4, pc}
        .size   shared, . - shared

        function variable_frame
        sub     sp, sp, r0
        bx      lr
        .size   variable_frame, . - variable_frame

        irq_handler_calling shared
