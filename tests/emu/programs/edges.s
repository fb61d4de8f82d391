@ Counts the changes of GP2DAT bit 1, the start-up input, over a fixed
@ number of polls, then sends the count as two decimal digits and a line
@ feed on the UART (as uart.s does) and ends with the exit report.
    .include "vectors.inc"
    .include "uartsetup.inc"
    .text
    .global reset, putchar
reset:
    set_up_stacks
    mvn r4, #0xF200             @ 0xFFFF0DFF
    mov r5, #0                  @ the changes seen
    ldr r6, [r4, #-0xBF]        @ GP2DAT 0xFFFF0D40
    and r6, r6, #2
    ldr r7, =20000              @ the polls left
count:
    ldr r0, [r4, #-0xBF]
    and r0, r0, #2
    cmp r0, r6
    addne r5, r5, #1
    mov r6, r0
    subs r7, r7, #1
    bne count
    uart_set_up 33, 3
    mov r0, #'0'
tens:
    cmp r5, #10
    subhs r5, r5, #10
    addhs r0, r0, #1
    bhs tens
    bl putchar
    add r0, r5, #'0'
    bl putchar
    mov r0, #10
    bl putchar
    semihosting_exit 0x20026
    .include "putchar.inc"
