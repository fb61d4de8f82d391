/* LibTimPell.h - timer driver for timers 0 to 3 (the first argument). */
#ifndef LIBTIMPELL_H
#define LIBTIMPELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the configuration bits 0-3, 6 and 9-10 of TxCON; returns the value
 * written, or TxCON as read when the arguments are rejected. */
int TCfg(int iTimer, int iLowField, int iSelect, int iPeriodic);
/* Sets the flag (bit 8) and mode (bits 4-5) of TxCON; returns TxCON as it
 * was just before the write. */
int TMod(int iTimer, int iFlag, int iMode);
/* Stops (0), starts with a load value (1) or only reads (other) timer x;
 * returns TxVAL. */
int TGo(int iTimer, int iLoad, int iAction);
/* Selects the capture event (timers 0 and 3); returns TxCAP. */
int TCap(int iTimer, int iEvent);
/* Clears timer x's interrupt. */
void TClr(int iTimer);

#ifdef __cplusplus
}
#endif

#endif /* LIBTIMPELL_H */
