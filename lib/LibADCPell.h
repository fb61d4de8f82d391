/* LibADCPell.h - ADC driver: filter, mode, polled reads with auto-ranging. */
#ifndef LIBADCPELL_H
#define LIBADCPELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Polls both ADCs; stores ADC0's normalised reading at pMain and ADC1's
 * value at pAux, each only when that ADC has a new result; returns the ADC
 * status word. */
int AdcRd(int *pMain, int *pAux);
/* Steps ADC0's gain field by at most one as the status word asks; returns
 * the gain field after the call (0 to 15). */
int AdcAdj(int iStatus);
/* Writes ADCFLT from two fields and the flag bits. */
void AdcFlt(int iLowField, int iHighField, int iFlags);
/* Writes ADCMDE from two fields and the flag bits; returns ADCSTA. */
int AdcGo(int iInstance, int iLowField, int iHighField, int iFlags);

#ifdef __cplusplus
}
#endif

#endif /* LIBADCPELL_H */
