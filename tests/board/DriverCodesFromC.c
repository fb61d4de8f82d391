/* DriverCodesFromC.c - the driver headers included from C, as a C
 * application includes them: the named codes in the calls it makes. Built
 * as C99 with -pedantic-errors, so a header that only C++ accepts fails the
 * build. */
#include "LibADCPell.h"
#include "LibDACPell.h"
#include "LibTimPell.h"
#include "LibUrtPell.h"

void configureFromC(void);

void configureFromC(void) {
    UrtCfg(0, URT_BAUD_19200, URT_DATA_7 | URT_PARITY | URT_STOP_2);
    TCfg(1, TIM_PRESCALE_16, TIM_CLK_32KHZ, TIM_PERIODIC);
    TGo(1, 1000, TIM_START);
    DacOut(0, DAC_FULL_SCALE / 2);
    (void)(ADC_CON_ON | ADC_GAIN_1 | ADC_MODE_OFF | ADC_RD_MAIN_NEW | TIM_CAP_KEEP);
}
