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

/* Baud codes, UrtCfg's iBaud, named by their nominal rates. The divisor is
 * whole (the fractional divider is left at 0), so the line runs at
 * 10.24 MHz / (32 x divisor); with POWCON1's divisor shift 0 that is at most
 * 1.01 % fast up to URT_BAUD_9600 (9697 baud), 4.2 % fast at URT_BAUD_19200
 * and URT_BAUD_38400 (20 000 and 40 000 baud), and far off above:
 * URT_BAUD_57600 runs at 64 000, URT_BAUD_115200 at 160 000 and
 * URT_BAUD_230400 at 320 000 baud. Code 10 (460 800 nominal) gives divisor
 * 0 and has no name. */
enum {
    URT_BAUD_600 = 0,
    URT_BAUD_1200 = 1,
    URT_BAUD_2400 = 2,
    URT_BAUD_4800 = 3,
    URT_BAUD_9600 = 4,
    URT_BAUD_19200 = 5,
    URT_BAUD_38400 = 6,
    URT_BAUD_57600 = 7,
    URT_BAUD_115200 = 8,
    URT_BAUD_230400 = 9
};

/* Character format, UrtCfg's iFormat: one data-bit code, with URT_STOP_2
 * and URT_PARITY or-ed in as wanted (URT_DATA_8 | URT_STOP_2). One enum, so
 * that or-ing them is plain int arithmetic in C++ too. */
enum {
    URT_DATA_5 = 0x0,
    URT_DATA_6 = 0x1,
    URT_DATA_7 = 0x2,
    URT_DATA_8 = 0x3,
    URT_STOP_1 = 0x0,
    URT_STOP_2 = 0x4, /* bit 2: two stop bits */
    URT_PARITY_NONE = 0x0,
    URT_PARITY = 0x8 /* bit 3: a parity bit after the data bits */
};

/* Status bits, UrtSta's result (COMSTA0). */
enum {
    URT_STA_RX_READY = 0x01, /* bit 0: a received character waits in COMRX */
    URT_STA_OVERRUN = 0x02,  /* bit 1: a character was lost since the last UrtSta */
    URT_STA_TX_FREE = 0x40   /* bit 6: the transmitter is free (UrtWr sends) */
};

/* Sets the UART's pins, its baud divisor and its character format.
 * iBaud is a baud code, URT_BAUD_600 to URT_BAUD_230400 (0 to 9):
 * divisor 533 >> code for codes 0-6, 711 >> code for 7-10, then shifted
 * right by POWCON1 bits 3-4; code 10, and 7-9 at larger shifts, give
 * divisor 0, which the caller must avoid. Any other value (negative ones
 * included) is 32 times the divisor itself.
 * iFormat is COMCON0's character format, bits 0-6: a URT_DATA_ code with
 * URT_STOP_2 and URT_PARITY (on the emulated board bits 0-1 are 5 + value
 * data bits, bit 2 two stop bits, bit 3 parity). iInstance is ignored. No
 * result to use. */
void UrtCfg(int iInstance, int iBaud, int iFormat);
/* Returns COMSTA0: URT_STA_RX_READY set means a received character waits,
 * URT_STA_TX_FREE that the transmitter is free; reading it clears
 * URT_STA_OVERRUN. */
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
