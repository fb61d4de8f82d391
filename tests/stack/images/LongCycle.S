@ A cycle of 64 functions, 8 bytes each: cycle0 calls cycle1, ..., cycle63
@ calls cycle0 again. With a recursion depth for cycle0 its chains are as
@ long as 64 times that depth.
        .include "Frame.inc"
        .altmacro

        function main
        push    {r4, lr}
        bl      cycle0
        pop     {r4, pc}
        .size   main, . - main

        .macro  link n, next
        function cycle\n
        push    {r4, lr}
        bl      cycle\next
        pop     {r4, pc}
        .size   cycle\n, . - cycle\n
        .endm

        .set    n, 0
        .rept   64
        link    %n, %((n + 1) % 64)
        .set    n, n + 1
        .endr
