/* LibDACPell.h - DAC driver: configuration and output value. */
#ifndef LIBDACPELL_H
#define LIBDACPELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* DacOut's value for the DAC's full scale, 1.2 V on the emulated board:
 * the scale of ADC0's normalised reading (ADC_FULL_SCALE). A plain int, as
 * it goes into arithmetic with doubles. */
#define DAC_FULL_SCALE 0x10000000

/* Writes DACCON: bits 0-1 from iLowField, bits 2-3 and 5-9 from iFlags,
 * bit 4 always 1, bits 10-31 always 0 (DacCfg(0, 0, 0) writes 0x10);
 * returns DACCON as read back after the write. iInstance is ignored. */
int DacCfg(int iInstance, int iLowField, int iFlags);
/* Writes iValue to DACDAT unchanged; returns DACDAT as read back after the
 * write. The value is on the scale of ADC0's normalised reading:
 * DAC_FULL_SCALE (0x10000000) is full scale, which the emulated board puts
 * out as 1.2 V (0x08000000 is 0.6 V). iInstance is ignored. */
int DacOut(int iInstance, int iValue);

#ifdef __cplusplus
}
#endif

#endif /* LIBDACPELL_H */
