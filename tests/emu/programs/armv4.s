@ Small cases of what an ARM7TDMI does its own way, one per label; the test
@ starts the core at a label (in Supervisor mode) and looks at the registers,
@ SRAM and the register window afterwards. Most end in the exit call at
@ `done`; a case that takes an exception ends in its default handler.
@ Before each: r0 = 0x40100, holding the words 0x44332211 0x88776655.
    .include "vectors.inc"
    .text
    .macro case name
    .global \name
\name:
    ldr r0, =0x40100
    ldr r1, =0x44332211
    str r1, [r0]
    ldr r1, =0x88776655
    str r1, [r0, #4]
    .endm

    .global reset, done
reset:
    b .
done:
    semihosting_exit 0x20026

@ Unaligned transfers
    case ldr_word_plus1
    mov r5, #2
    .global ldr_plus1_at
ldr_plus1_at:
1:  ldr r2, [r0, #1]            @ twice: one warning
    subs r5, r5, #1
    bne 1b
    b done
    case str_word_plus1
    ldr r3, =0xAABBCCDD
    str r3, [r0, #1]
    b done
    case ldr_last_halfword_of_sram
    ldr r4, =0x40FFC
    ldr r1, =0xDDCCBBAA
    str r1, [r4]
    ldr r2, [r4, #2]
    b done
    case ldr_register_window_plus1
    ldr r4, =0xFFFF0501
    ldr r2, [r4]
    b done
    case ldm_plus2
    add r4, r0, #2
    ldmia r4!, {r2, r3}
    b done
    case stm_plus3
    ldr r2, =0x01020304
    ldr r3, =0x05060708
    add r4, r0, #3
    stmia r4, {r2, r3}
    b done
    case strh_odd
    ldr r2, =0x1234CAFE
    add r4, r0, #1
    strh r2, [r4]
    b done
    case ldrh_odd
    ldrh r2, [r0, #1]
    b done
    case ldrsh_odd
    ldrsh r2, [r0, #7]
    ldrsh r3, [r0, #1]
    b done
    case swp_plus1
    ldr r3, =0xAABBCCDD
    add r4, r0, #1
    swp r2, r3, [r4]
    b done
    case swpb_plus1
    ldr r3, =0xAABBCCDD
    add r4, r0, #1
    swpb r2, r3, [r4]
    b done
    case ldr_flash_plus3
    ldr r4, =flash_word + 3
    ldr r2, [r4]
    sub r4, r4, #0x80000        @ the same word through the alias at 0
    ldr r3, [r4]
    b done
    case ldr_post_indexed_plus1
    add r4, r0, #1
    ldr r2, [r4], #4
    b done
    case thumb_transfers_plus1
    add r4, r0, #1
    adr r5, 1f + 1
    bx r5
    .thumb
1:  ldr r2, [r4]
    ldrh r3, [r4, #2]
    str r2, [r4, #4]
    adr r5, 2f
    bx r5
    .align 2
    .arm
2:  b done

@ Unaligned addresses that only the running code makes: a base from an
@ earlier block, one loaded from memory (and one used twice), one loaded by
@ the block before on its second pass, one moved by write-back, one that
@ becomes unaligned on its second pass, and a transfer whose condition fails
    case ldr_base_from_block_before
    add r4, r0, #1
    b 1f
1:  ldr r2, [r4]
    b done
    case ldr_base_loaded
    add r4, r0, #1
    str r4, [r0, #8]
    ldr r5, [r0, #8]
    ldr r2, [r5]
    b done
    case ldr_loaded_base_twice
    add r4, r0, #1
    str r4, [r0, #8]
    ldr r5, [r0, #8]
    ldr r2, [r5]
    ldr r3, [r5, #4]
    b done
    case ldr_base_loaded_by_block_before
    add r1, r0, #1
    str r0, [r0, #8]            @ two bases at 0x40108: aligned, then + 1
    str r1, [r0, #12]
    add r6, r0, #8
    mov r5, #2
    mov r3, #0
1:  ldr r4, [r6], #4
    b 2f
2:  ldr r2, [r4]
    add r3, r3, r2
    subs r5, r5, #1
    bne 1b
    b done
    case ldr_base_written_back
    mov r4, r0
    b 1f
1:  ldrb r3, [r4], #1
    ldr r2, [r4]
    b done
    case ldrh_unaligned_on_second_pass
    mov r4, r0
    mov r5, #3
    mov r3, #0
1:  ldrh r2, [r4]
    add r3, r3, r2
    add r4, r4, #1
    subs r5, r5, #1
    bne 1b
    b done
    @ A loop that leaves its base alone; the test moves the base between runs.
    case ldr_loop_base_set_between_runs
    mov r4, r0
    mov r5, #0x10000
1:  ldr r2, [r4]
    subs r5, r5, #1
    bne 1b
    b done
    case ldr_condition_fails
    add r4, r0, #1
    mov r2, #7
    b 1f
1:  cmp r2, #7
    ldrne r2, [r4]
    b done

@ The PC as + 12, empty lists, the old compare forms
    case mov_pc_lsl_register
    mov r1, #0
    .global mov_pc_at
mov_pc_at:
    .word 0xE1A0211F            @ mov r2, pc, lsl r1
    b done
    case add_pc_register_shift
    mov r1, #0
    .global add_pc_at
add_pc_at:
    .word 0xE08F2111            @ add r2, pc, r1, lsl r1
    b done
    case str_pc
    .global str_pc_at
str_pc_at:
    str pc, [r0]
    b done
    case stm_with_pc
    .global stm_pc_at
stm_pc_at:
    stmia r0, {r1, pc}
    b done
    case ldm_empty_list
    adr r1, done
    str r1, [r0]
    mov r5, r0
    .word 0xE8B50000            @ ldmia r5!, {}
    b .
    case compare_with_rd_pc
    ldr r5, =0x600000D3         @ Z and C, IRQ and FIQ masked, Supervisor mode
    msr spsr_cxsf, r5
    mov r6, #0
    .word 0xE15FF000            @ cmp pc, r0 with Rd = 15: SPSR into CPSR
    b done

@ A stored base with write-back: the original value when it is the first
@ register of the list, the written-back one anywhere later
    .macro stm_base name, instruction:vararg
    case \name
    add r1, r0, #0x20
    mov r2, #2
    mov r3, #3
    \instruction
    mov r6, r1                  @ the exit call takes r1
    b done
    .endm
    stm_base stmdb_base_second, stmdb r1!, {r0-r3}
    stm_base stmia_base_second, stmia r1!, {r0-r3}
    stm_base stmib_base_second, stmib r1!, {r0-r3}
    stm_base stmda_base_second, stmda r1!, {r0-r3}
    stm_base stmia_base_first, stmia r1!, {r1-r3}
    case push_sp_in_list
    mov r4, sp
    add sp, r0, #0x20
    .word 0xE92D2001            @ stmdb sp!, {r0, sp}
    mov r5, sp
    mov sp, r4
    b done
    case thumb_stmia_base_second
    add r1, r0, #0x20
    mov r2, #2
    adr r5, 1f + 1
    bx r5
    .thumb
1:  .hword 0xC107               @ stmia r1!, {r0-r2}
    adr r5, 2f
    bx r5
    .align 2
    .arm
2:  b done

@ Thumb multiple transfers with an empty list: the PC alone, the base moved by 0x40
    case thumb_stmia_empty
    add r1, r0, #0x20
    adr r5, 1f + 1
    bx r5
    .thumb
    .global thumb_stmia_empty_at
thumb_stmia_empty_at:
1:  .hword 0xC100               @ stmia r1!, {}
    adr r5, 2f
    bx r5
    .align 2
    .arm
2:  mov r6, r1
    b done
    case thumb_ldmia_empty
    adr r1, 2f
    str r1, [r0, #0x20]
    add r1, r0, #0x20
    adr r5, 1f + 1
    bx r5
    .thumb
1:  .hword 0xC900               @ ldmia r1!, {}
    b .
    .align 2
2:  adr r5, 3f                  @ still in Thumb state
    bx r5
    .align 2
    .arm
3:  mov r6, r1
    b done

@ Aborts with write-back (the default handler ends each)
    case ldr_post_indexed_abort
    ldr r4, =0x00200000
    .global ldr_abort_at
ldr_abort_at:
    ldr r2, [r4], #4
    case str_pre_indexed_abort
    ldr r4, =0x00200000
    .global str_abort_at
str_abort_at:
    str r2, [r4, #8]!
    case ldm_abort
    ldr r4, =0x00300000
    .global ldm_abort_at
ldm_abort_at:
    ldmia r4!, {r1-r3}

@ A multiple load whose later word aborts leaves the base as it was, or
@ written back, even when the base is in the list
    case ldm_base_in_list_abort
    ldr r0, =0x40FFC
    .global ldm_base_in_list_at
ldm_base_in_list_at:
    ldmia r0, {r0, r1}
    case ldm_unaligned_base_in_list_abort
    ldr r0, =0x40FFD
    .global ldm_unaligned_base_in_list_at
ldm_unaligned_base_in_list_at:
    ldmia r0, {r0, r1}
    case ldm_unaligned_write_back_abort
    ldr r0, =0x40FFD
    .global ldm_unaligned_write_back_at
ldm_unaligned_write_back_at:
    ldmia r0!, {r0, r1}

@ Coprocessor instructions: each is undefined
    .macro coprocessor name, instruction:vararg
    case \name
    mov r1, #1
    orr r1, r1, #0x2000         @ MMU on, high vectors
    ldr r2, =0x5A5A5A5A
    .global \name\()_at
\name\()_at:
    \instruction
    b done
    .endm
    coprocessor mrc_p15_id, mrc p15, 0, r2, c0, c0, 0
    coprocessor mcr_p15_mmu, mcr p15, 0, r1, c1, c0, 0
    coprocessor mrc_p15_control, mrc p15, 0, r2, c1, c0, 0
    coprocessor mrc_p14, mrc p14, 0, r2, c0, c0, 0
    coprocessor mcr_p7, mcr p7, 1, r1, c2, c3, 4
    coprocessor cdp_p3, cdp p3, 1, c1, c2, c3, 0
    coprocessor ldc_p5, ldc p5, c1, [r0]
    coprocessor stc_p15, stc p15, c1, [r0, #4]!

    .ltorg
    .align 2
    .global flash_word
flash_word:
    .word 0x8899AABB
