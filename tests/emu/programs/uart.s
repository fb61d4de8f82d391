@ The UART at 9600 baud (divisor 33, 8 data bits), then "OK\n" through a
@ putchar that polls COMSTA0 bit 6 before and after each character, as the
@ firmware's does, then the exit report.
    .include "vectors.inc"
    .text
    .global reset, putchar
reset:
    set_up_stacks
    mvn r4, #0xF800             @ 0xFFFF07FF
    mov r0, #0x83
    strb r0, [r4, #-0xF3]       @ COMCON0 0xFFFF070C
    mov r0, #33
    strb r0, [r4, #-0xFF]       @ COMDIV0 0xFFFF0700
    mov r0, #0
    strb r0, [r4, #-0xFB]       @ COMDIV1 0xFFFF0704
    mov r0, #3
    strb r0, [r4, #-0xF3]       @ COMCON0
    mov r0, #'O'
    bl putchar
    mov r0, #'K'
    bl putchar
    mov r0, #10
    bl putchar
    semihosting_exit 0x20026
    .include "putchar.inc"
