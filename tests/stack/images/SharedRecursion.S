@ loop calls itself (to a depth the tests give) and then spin, which calls
@ itself with no depth given. The reset entry and the IRQ handler both
@ reach loop: neither has a bound, whichever of them is looked at first.
        .include "Frame.inc"

        function main
        push    {r4, lr}
        bl      loop
        pop     {r4, pc}
        .size   main, . - main

        function loop
        push    {r4, lr}
        subs    r0, r0, #1
        blne    loop
        bl      spin
        pop     {r4, pc}
        .size   loop, . - loop

        function spin
        push    {r4, lr}
        bl      spin
        pop     {r4, pc}
        .size   spin, . - spin

        irq_handler_calling loop
