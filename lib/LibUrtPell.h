/* LibUrtPell.h - UART driver. putchar, the console output, is declared by
 * <stdio.h> and defined in this library: it waits for the transmitter
 * before and after each character, follows each line feed (10) with a
 * carriage return (13), so printf("x\n") sends "x\n\r", and returns its
 * argument. */
#ifndef LIBURTPELL_H
#define LIBURTPELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the UART's pins, its baud divisor and its character format.
 * iBaud is a baud code, the nominal rates with POWCON1's divisor shift 0:
 *   0 600, 1 1200, 2 2400, 3 4800, 4 9600, 5 19200, 6 38400,
 *   7 57600, 8 115200, 9 230400, 10 460800 baud
 * (divisor 533 >> code for codes 0-6, 711 >> code for 7-10, then shifted
 * right by POWCON1 bits 3-4; code 10, and 7-9 at larger shifts, give
 * divisor 0, which the caller must avoid). Any other value (negative ones
 * included) is 32 times the divisor itself.
 * iFormat is COMCON0's character format, bits 0-6; on the emulated board
 * bits 0-1 are 5 + value data bits (3: 8 data bits), bit 2 two stop bits,
 * bit 3 parity. iInstance is ignored. No result to use. */
void UrtCfg(int iInstance, int iBaud, int iFormat);
/* Returns COMSTA0: bit 0 set means a received character waits, bit 6 set
 * that the transmitter is free. */
int UrtSta(void);
/* Returns COMRX, the received character; does not wait. */
int UrtRd(void);
/* Sends iChar if the transmitter is free (COMSTA0 bit 6); returns 1 if
 * sent, 0 if it was busy and nothing was written. Does not wait. */
int UrtWr(int iChar);

#ifdef __cplusplus
}
#endif

#endif /* LIBURTPELL_H */
