/* LibADCPell.h - ADC driver: filter, mode, polled reads with auto-ranging. */
#ifndef LIBADCPELL_H
#define LIBADCPELL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The normalised reading of ADC0 at full scale (2^28): 1.2 V at gain 1.
 * A plain int, not an enumerator as the codes below are: it goes into
 * arithmetic with doubles, which C++20 deprecates for an enumerator. */
#define ADC_FULL_SCALE 0x10000000

/* AdcRd's status word, which AdcAdj takes. */
enum {
    ADC_RD_MAIN_NEW = 0x01,   /* bit 0: a new ADC0 reading was stored at pMain */
    ADC_RD_STEP = 0x02,       /* bit 1: a gain step is wanted */
    ADC_RD_UP = 0x04,         /* bit 2: upward */
    ADC_RD_MAIN_ERROR = 0x08, /* bit 3: ADC0's error flag with a large reading */
    ADC_RD_AUX_NEW = 0x10,    /* bit 4: a new ADC1 value was stored at pAux */
    ADC_RD_AUX_ERROR = 0xE0   /* bits 5-7: ADC1's error flag with it */
};

/* ADC0CON and ADC1CON, which the application writes itself: the ADC on
 * (bit 15) and, on ADC0, the gain code (bits 0-2): the input is amplified by
 * 2^code before conversion. AdcAdj steps the code up to ADC_GAIN_64. */
enum {
    ADC_CON_ON = 0x8000,
    ADC_GAIN_1 = 0,
    ADC_GAIN_2 = 1,
    ADC_GAIN_4 = 2,
    ADC_GAIN_8 = 3,
    ADC_GAIN_16 = 4,
    ADC_GAIN_32 = 5,
    ADC_GAIN_64 = 6,
    ADC_GAIN_128 = 7
};

/* AdcGo's iLowField, the conversion mode. Both ADCs switched on convert in
 * step. */
enum {
    ADC_MODE_OFF = 0,
    ADC_MODE_CONTINUOUS = 1, /* a result every filter period (see AdcFlt) */
    ADC_MODE_SINGLE = 2      /* one result, then the mode reads ADC_MODE_OFF */
};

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
