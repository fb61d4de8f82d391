/* LibTimPell.h - timer driver for timers 0 to 3 (the first argument). */
#ifndef LIBTIMPELL_H
#define LIBTIMPELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Prescaler codes, TCfg's iLowField: the timer ticks at its clock source
 * divided by 2^code (any code 0 to 15 does; these are the usual four). */
enum {
    TIM_PRESCALE_1 = 0,
    TIM_PRESCALE_16 = 4,
    TIM_PRESCALE_256 = 8, /* on the core clock: 40 kHz */
    TIM_PRESCALE_32768 = 15
};

/* Clock sources, TCfg's iSelect. */
enum {
    TIM_CLK_CORE = 0,       /* the core clock: 10.24 MHz divided by POWCON1's clock division */
    TIM_CLK_32KHZ = 1,      /* the 32 768 Hz oscillator */
    TIM_CLK_UNDIVIDED = 2,  /* 10.24 MHz, whatever POWCON1 says */
    TIM_CLK_EXTERNAL = 3    /* an external pin (nothing drives it on the emulated board) */
};

/* TCfg's iPeriodic: after 0 the count reloads from the load value
 * (TIM_PERIODIC: a period is load + 1 ticks) or wraps to 0xFFFFFFFF. */
enum { TIM_FREE_RUNNING = 0, TIM_PERIODIC = 1 };

/* TGo's iAction. */
enum {
    TIM_STOP = 0,  /* stop the timer */
    TIM_START = 1, /* start it, counting down from the load value */
    TIM_READ = 2   /* only read the count */
};

/* Capture events of timers 0 and 3, TCap's iEvent: TxCAP latches the count
 * when the event happens. */
enum {
    TIM_CAP_KEEP = -1,           /* leave the selection as it is, only read TxCAP */
    TIM_CAP_NONE = 0,            /* capture nothing */
    TIM_CAP_T0_UNDERFLOW = 3,    /* a timer's count passed 0 */
    TIM_CAP_T1_UNDERFLOW = 4,
    TIM_CAP_T2_UNDERFLOW = 5,
    TIM_CAP_T3_UNDERFLOW = 6,
    TIM_CAP_ADC0_RESULT = 7,     /* ADC0 completed a conversion */
    TIM_CAP_ADC1_RESULT = 8,
    TIM_CAP_ADC0_OVERRANGE = 9,  /* ADC0 completed a clipped conversion */
    TIM_CAP_UART_SENT = 10,      /* a character's last stop bit left the line */
    TIM_CAP_UART_RECEIVED = 11,  /* a character was received */
    TIM_CAP_GP2_RISE = 12,       /* GP2DAT bit 1 went from 0 to 1 */
    TIM_CAP_GP2_FALL = 13,       /* and from 1 to 0 */
    TIM_CAP_DAC_WRITTEN = 14     /* a write to DACDAT */
};

/* Sets the configuration bits of TxCON: bits 0-3 iLowField, the prescaler
 * code (0 to 15; on timer 2 its bits 0-1 are written as 0), bit 6 periodic
 * mode (when iPeriodic is exactly 1, TIM_PERIODIC), bits 9-10 iSelect, the
 * clock source (0 to 3; 2 is written as 3 when iLowField is 1). Returns
 * the value written; with iLowField above 15 or iSelect above 3 (negative
 * values included) it writes nothing and returns TxCON as read.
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
/* iAction TIM_STOP (0) stops timer x (keeps TxCON bits 0-6 only: bits
 * 7-31, the capture event with them, become 0), TIM_START (1) starts it
 * (sets bit 7, then writes iLoad to TxLD), any other value (TIM_READ) only
 * reads; returns TxVAL, read last. iTimer above 3 writes nothing. */
int TGo(int iTimer, int iLoad, int iAction);
/* Selects the capture event of timer 0 or 3: TxCON bits 12-16 get iEvent
 * 0 to 2 as it is, and 3 to 19 as iEvent - 2 with bit 17 set; 20 or more, or
 * negative (TIM_CAP_KEEP), leaves TxCON alone. Returns TxCAP, read last.
 * Timers 1 and 2 have no capture event. */
int TCap(int iTimer, int iEvent);
/* Clears timer x's interrupt (writes iTimer to TxCLRI); iTimer above 3
 * does nothing. */
void TClr(int iTimer);

#ifdef __cplusplus
}
#endif

#endif /* LIBTIMPELL_H */
