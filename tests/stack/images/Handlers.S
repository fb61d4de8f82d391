@ Handlers.S - the exception handlers of the stack test images, each a
@ branch to itself; weak, so that an image may have its own.
        .syntax unified
        .arm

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

