@ The UART at a line format other than the firmware's: divisor 8 (40 000
@ baud), 7 data bits, even parity, two stop bits. Sends "7E2" and a line
@ feed, then sends back each character it receives, for ever.
    .include "vectors.inc"
    .text
    .global reset, putchar
reset:
    set_up_stacks
    mvn r4, #0xF800             @ 0xFFFF07FF
    mov r0, #0x83
    strb r0, [r4, #-0xF3]       @ COMCON0 0xFFFF070C
    mov r0, #8
    strb r0, [r4, #-0xFF]       @ COMDIV0 0xFFFF0700
    mov r0, #0
    strb r0, [r4, #-0xFB]       @ COMDIV1 0xFFFF0704
    mov r0, #0x1E               @ 7 data bits, two stop bits, parity, even
    strb r0, [r4, #-0xF3]       @ COMCON0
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
