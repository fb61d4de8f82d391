/* LibUrtPell.h - UART driver. putchar, the console output, is declared by
 * <stdio.h> and defined in this library. */
#ifndef LIBURTPELL_H
#define LIBURTPELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the pins, the baud divisor and the character format. */
void UrtCfg(int iInstance, int iBaud, int iFormat);
/* Returns COMSTA0; bit 0 set means a received character waits. */
int UrtSta(void);
/* Returns COMRX, the received character. */
int UrtRd(void);
/* Sends iChar if the transmitter is free; returns 1 if sent, else 0. */
int UrtWr(int iChar);

#ifdef __cplusplus
}
#endif

#endif /* LIBURTPELL_H */
