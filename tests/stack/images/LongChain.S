@ A chain of 7000 Thumb functions, each calling the next: as many as the
@ flash holds, each one level of the walk through the call graph.
        .include "Frame.inc"
        .altmacro

        function main
        push    {r4, lr}
        ldr     r3, =link0
        mov     lr, pc
        bx      r3
        pop     {r4, pc}
        .ltorg
        .size   main, . - main

        .macro  link n, next
        .section .text.link\n, "ax", %progbits
        .global link\n
        .type   link\n, %function
        .thumb_func
link\n:
        push    {lr}
        bl      link\next
        pop     {pc}
        .size   link\n, . - link\n
        .endm

        .thumb
        .set    n, 0
        .rept   7000
        link    %n, %(n + 1)
        .set    n, n + 1
        .endr

        .section .text.link7000, "ax", %progbits
        .global link7000
        .type   link7000, %function
        .thumb_func
link7000:
        bx      lr
        .size   link7000, . - link7000
        .arm
