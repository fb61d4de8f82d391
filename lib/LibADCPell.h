/* LibADCPell.h - ADC driver: filter, mode, polled reads with auto-ranging. */
#ifndef LIBADCPELL_H
#define LIBADCPELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Polls both ADCs; stores ADC0's normalised reading at pMain and ADC1's
 * value at pAux, each only when that ADC has a new result (a location whose
 * ADC has nothing new keeps what the caller left there); returns the ADC
 * status word.
 * Normalised reading: ADC0DAT shifted left by 5, then arithmetically right
 * by the gain code g (ADC0CON bits 0-2). Full scale is 0x10000000 (2^28),
 * 1.2 V at gain code 0. ADC1's value is ADC1DAT shifted left by 5.
 * Status word (bits 8-31 always 0):
 *   bit 0  a new ADC0 result was stored at pMain
 *   bit 1  a gain step is wanted (reading below a quarter of full scale, or
 *          at or above half of it with g not 0)
 *   bit 2  the step is upward (also set, with bit 3, for a large reading
 *          at g 0, which asks for no step)
 *   bit 3  ADC0 error flag with a large reading
 *   bit 4  a new ADC1 result was stored at pAux
 *   bits 5-7  ADC1 error flag with a new ADC1 result */
int AdcRd(int *pMain, int *pAux);
/* Steps ADC0's gain field (ADC0CON bits 0-3) by at most one as the status
 * word asks (only its bits 0-2 count: 0x7 up, 0x3 down, else nothing). Up
 * goes from 0-5 to the next, stopping at 6 (7-15 stay); down goes from 1-15
 * to the one below, stopping at 0. Returns the gain field after the call,
 * 0 to 15. */
int AdcAdj(int iStatus);
/* Writes ADCFLT: bits 0-6 from iLowField, bits 8-13 from bits 0-5 of
 * iHighField, bit 7 and bits 14-31 from iFlags; other bits are dropped. The
 * register is not read back. */
void AdcFlt(int iLowField, int iHighField, int iFlags);
/* Writes ADCMDE: bits 0-1 from iLowField, bits 3-4 from bits 0-1 of
 * iHighField, bits 5 and 7 from iFlags (bits 2, 6, 8-31 written as 0);
 * returns ADCSTA read right after. iInstance is ignored. */
int AdcGo(int iInstance, int iLowField, int iHighField, int iFlags);

#ifdef __cplusplus
}
#endif

#endif /* LIBADCPELL_H */
