@ The UART at 9600 baud (divisor 33, 8 data bits), then "OK\n" through a
@ putchar that polls COMSTA0 bit 6 before and after each character, as the
@ firmware's does, then the exit report.
    .include "vectors.inc"
    .include "uartsetup.inc"
    .text
    .global reset, putchar
reset:
    set_up_stacks
    uart_set_up 33, 3
    mov r0, #'O'
    bl putchar
    mov r0, #'K'
    bl putchar
    mov r0, #10
    bl putchar
    semihosting_exit 0x20026
    .include "putchar.inc"
