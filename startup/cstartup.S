@ cstartup.S - exception vectors, reset entry, data initialisation, exit.
@
@ Reset leaves the core in Supervisor mode, ARM state, IRQ and FIQ masked.
@ The reset entry gives IRQ, FIQ and System mode their stacks, runs the
@ initialisation table and calls main in System mode. Nothing here touches a
@ clock, power, remap or interrupt-controller register.

        .syntax unified
        .arm

        .equ MODE_MASK, 0x1F
        .equ MODE_IRQ,  0x12
        .equ MODE_FIQ,  0x11
        .equ MODE_SYS,  0x1F

        .equ SEMIHOSTING_SVC, 0x123456
        .equ SYS_EXIT, 0x18
        .equ ADP_STOPPED_APPLICATION_EXIT, 0x20026

@ The vector table: eight pc-relative loads, so it works from any address the
@ core fetches it at, followed by the seven absolute handler addresses. The
@ reserved slot at 0x14 has no address entry, hence the shorter distance of
@ the last two loads.
        .section .vectors, "ax", %progbits
        .global __vector
        .global __vector_0x14
__vector:
        ldr     pc, [pc, #0x18]         @ reset
        ldr     pc, [pc, #0x18]         @ undefined instruction
        ldr     pc, [pc, #0x18]         @ software interrupt
        ldr     pc, [pc, #0x18]         @ prefetch abort
        ldr     pc, [pc, #0x18]         @ data abort
__vector_0x14:
        .word   0                       @ reserved
        ldr     pc, [pc, #0x14]         @ IRQ
        ldr     pc, [pc, #0x14]         @ FIQ
        .word   __program_start
        .word   Undefined_Handler
        .word   SWI_Handler
        .word   Prefetch_Handler
        .word   Abort_Handler
        .word   IRQ_Handler
        .word   FIQ_Handler

@ Reset entry.
        .section .text.__program_start, "ax", %progbits
        .global __program_start
        .type   __program_start, %function
__program_start:
        mrs     r0, cpsr                @ the one read of the status word
        bic     r0, r0, #MODE_MASK      @ masks and state stay as at reset

        orr     r1, r0, #MODE_IRQ
        msr     cpsr_c, r1              @ control byte only
        ldr     sp, =IRQ_STACK$$Limit

        orr     r1, r0, #MODE_FIQ
        msr     cpsr_c, r1
        ldr     sp, =FIQ_STACK$$Limit

        orr     r1, r0, #MODE_SYS
        msr     cpsr_c, r1
        ldr     sp, =CSTACK$$Limit

        bl      __low_level_init
        cmp     r0, #0
        beq     .Lcall_main

        @ Each 16-byte entry: three arguments, then the routine to call.
        ldr     r4, =Region$$Table$$Base
        ldr     r5, =Region$$Table$$Limit
.Lnext_entry:
        cmp     r4, r5
        bhs     .Lcall_main
        ldmia   r4!, {r0-r3}
        mov     lr, pc
        bx      r3
        b       .Lnext_entry

.Lcall_main:
        mov     r0, #0                  @ argc
        mov     r1, #0                  @ argv
        bl      main
        bl      exit
        .size   __program_start, . - __program_start

@ The one routine of the initialisation table: clear r2 bytes at r0 in
@ words (r1 is not used). The count is a multiple of 4.
        .section .text.__zero_init, "ax", %progbits
        .global __zero_init
        .type   __zero_init, %function
__zero_init:
        subs    r2, r2, #0
        bxeq    lr
        mov     r3, #0
.Lclear_word:
        str     r3, [r0], #4
        subs    r2, r2, #4
        bgt     .Lclear_word
        bx      lr
        .size   __zero_init, . - __zero_init

@ exit: report the stop to a debug host and ask again each time it resumes
@ the core. The status is not passed on. Without a debug host the call
@ enters the software-interrupt vector.
        .section .text.exit, "ax", %progbits
        .global exit
        .type   exit, %function
exit:
.Lexit_report:
        mov     r0, #SYS_EXIT
        ldr     r1, =ADP_STOPPED_APPLICATION_EXIT
        svc     #SEMIHOSTING_SVC
        b       .Lexit_report
        .size   exit, . - exit

@ The initialisation table of this image: clear the zero-initialised data.
        .section .init_table, "a", %progbits
        .word   __zi_start, __zi_start, __zi_size, __zero_init

@ Replaceable defaults. __low_level_init asks for data initialisation; each
@ handler stays in its exception's mode for ever, using no stack and no
@ register of the microcontroller.
        .macro  default_handler name
        .section .text.\name, "ax", %progbits
        .weak   \name
        .type   \name, %function
\name:
        b       \name
        .size   \name, . - \name
        .endm

        default_handler Undefined_Handler
        default_handler SWI_Handler
        default_handler Prefetch_Handler
        default_handler Abort_Handler
        default_handler IRQ_Handler
        default_handler FIQ_Handler

        .section .text.__low_level_init, "ax", %progbits
        .weak   __low_level_init
        .type   __low_level_init, %function
__low_level_init:
        mov     r0, #1
        bx      lr
        .size   __low_level_init, . - __low_level_init
