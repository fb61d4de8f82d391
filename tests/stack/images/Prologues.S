@ One function per way of making a frame; main calls each. The frames, in
@ bytes: push_pop 20, sub_sp 40, store_write_back 8, block_store 16,
@ frame_pointer 28, two_paths 36, jump_table 12 (and its case calls leaf8).
        .include "Frame.inc"

        function main
        push    {r4, lr}
        bl      push_pop
        bl      sub_sp
        bl      store_write_back
        bl      block_store
        bl      frame_pointer
        bl      two_paths
        mov     r0, #2
        bl      jump_table
        pop     {r4, lr}
        bx      lr
        .size   main, . - main

        function push_pop
        push    {r4-r7, lr}
        pop     {r4-r7, pc}
        .size   push_pop, . - push_pop

        function sub_sp
        push    {lr}
        sub     sp, sp, #36
        str     r0, [sp, #32]
        add     sp, sp, #36
        pop     {pc}
        .size   sub_sp, . - sub_sp

        function store_write_back
        str     lr, [sp, #-8]!
        ldr     pc, [sp], #8
        .size   store_write_back, . - store_write_back

        function block_store
        stmfd   sp!, {r4, r5, lr}
        sub     sp, sp, #4
        add     sp, sp, #4
        ldmfd   sp!, {r4, r5, lr}
        bx      lr
        .size   block_store, . - block_store

        @ The old procedure call standard's frame: fp, the entry sp, lr and pc
        @ saved, locals below, the epilogue reloading sp from the frame.
        function frame_pointer
        mov     ip, sp
        push    {fp, ip, lr, pc}
        sub     fp, ip, #4
        sub     sp, sp, #12
        sub     sp, fp, #12
        ldm     sp, {fp, sp, lr}
        bx      lr
        .size   frame_pointer, . - frame_pointer

        @ Only one path takes the big frame; a conditional return leaves early.
        function two_paths
        cmp     r0, #0
        bxeq    lr
        cmp     r0, #1
        beq     1f
        push    {r4-r11, lr}
        pop     {r4-r11, lr}
        bx      lr
1:      push    {lr}
        pop     {pc}
        .size   two_paths, . - two_paths

        @ A switch through a table of three cases; the last one calls leaf8.
        function jump_table
        push    {r4, lr}
        sub     sp, sp, #4
        cmp     r0, #2
        ldrls   pc, [pc, r0, lsl #2]
        b       4f
        .word   1f, 2f, 3f
1:      mov     r0, #1
        b       4f
2:      mov     r0, #2
        b       4f
3:      bl      leaf8
4:      add     sp, sp, #4
        pop     {r4, pc}
        .size   jump_table, . - jump_table

        function leaf8
        push    {r0, lr}
        pop     {r0, pc}
        .size   leaf8, . - leaf8
