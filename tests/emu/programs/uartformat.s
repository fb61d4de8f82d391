@ The UART at a line format other than the firmware's: divisor 8 (40 000
@ baud), 7 data bits, even parity, two stop bits. Sends "7E2" and a line
@ feed, then sends back each character it receives, for ever.
    .include "vectors.inc"
    .include "uartsetup.inc"
    .text
    .global reset, putchar
reset:
    set_up_stacks
    uart_set_up 8, 0x1E             @ 7 data bits, two stop bits, parity, even
    mov r0, #'7'
    bl putchar
    mov r0, #'E'
    bl putchar
    mov r0, #'2'
    bl putchar
    mov r0, #10
    bl putchar
echo:
    ldr r1, [r4, #-0xEB]        @ COMSTA0 0xFFFF0714
    tst r1, #1
    beq echo
    ldr r0, [r4, #-0xFF]        @ COMRX
    bl putchar
    b echo
    .include "putchar.inc"
