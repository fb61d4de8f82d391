/* LibTimPell.h - timer driver for timers 0 to 3 (the first argument). */
#ifndef LIBTIMPELL_H
#define LIBTIMPELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the configuration bits of TxCON: bits 0-3 iLowField, the prescaler
 * code (0 to 15; on timer 2 its bits 0-1 are written as 0), bit 6 periodic
 * mode (when iPeriodic is exactly 1), bits 9-10 iSelect, the clock source
 * (0 to 3; 2 is written as 3 when iLowField is 1). Returns the value
 * written; with iLowField above 15 or iSelect above 3 (negative values
 * included) it writes nothing and returns TxCON as read.
 * On the emulated board the timer ticks at its source divided by 2^code
 * (code 8: the core clock / 256); source 0 is the core clock (10.24 MHz
 * divided by POWCON1's clock division), 1 the 32 768 Hz oscillator, 2 the
 * undivided 10.24 MHz, 3 an external pin that nothing drives. */
int TCfg(int iTimer, int iLowField, int iSelect, int iPeriodic);
/* Sets the flag (bit 8: 1 when iFlag is not 0) and mode (bits 4-5: iMode,
 * 0 to 3; written as 0 on timer 3) of TxCON; returns TxCON as it was just
 * before the write. iTimer above 3 or iMode above 3: no register access and
 * no result to use. */
int TMod(int iTimer, int iFlag, int iMode);
/* iAction 0 stops timer x (keeps TxCON bits 0-6 only: bits 7-31, the
 * capture event with them, become 0), 1 starts it (sets bit 7,
 * then writes iLoad to TxLD), any other value only reads; returns TxVAL,
 * read last. iTimer above 3 writes nothing. */
int TGo(int iTimer, int iLoad, int iAction);
/* Selects the capture event of timer 0 or 3: TxCON bits 12-16 get iEvent
 * 0 to 2 as it is, and 3 to 19 as iEvent - 2 with bit 17 set; 20 or more, or
 * negative (the demonstration passes -1), leaves TxCON alone. Returns
 * TxCAP, read last. Timers 1 and 2 have no capture event. */
int TCap(int iTimer, int iEvent);
/* Clears timer x's interrupt (writes iTimer to TxCLRI); iTimer above 3
 * does nothing. */
void TClr(int iTimer);

#ifdef __cplusplus
}
#endif

#endif /* LIBTIMPELL_H */
