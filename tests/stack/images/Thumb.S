@ Thumb code called from ARM: thumb_outer (36 bytes: a push and sub sp)
@ calls thumb_leaf (12) with BL and returns the ARMv4T way, popping the
@ return address into a low register for BX.
        .include "Frame.inc"

        function main
        push    {r4, lr}
        ldr     r3, =thumb_outer
        mov     lr, pc
        bx      r3
        pop     {r4, pc}
        .ltorg
        .size   main, . - main

        .section .text.thumb_outer, "ax", %progbits
        .thumb
        .global thumb_outer
        .type   thumb_outer, %function
        .thumb_func
thumb_outer:
        push    {r4-r7, lr}
        sub     sp, #16
        str     r0, [sp, #12]
        bl      thumb_leaf
        add     sp, #16
        pop     {r4-r7}
        pop     {r3}
        bx      r3
        .size   thumb_outer, . - thumb_outer

        .section .text.thumb_leaf, "ax", %progbits
        .global thumb_leaf
        .type   thumb_leaf, %function
        .thumb_func
thumb_leaf:
        push    {lr}
        sub     sp, #8
        add     sp, #8
        pop     {pc}
        .size   thumb_leaf, . - thumb_leaf
        .arm
