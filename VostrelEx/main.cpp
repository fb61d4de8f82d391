// main - the demonstration program: configure every peripheral, then measure
// and report for ever.
//
// Each pass reads the ADCs, lets the ADC driver auto-range ADC0, mirrors the
// reading on the DAC, takes at most one received character as a gain command,
// turns the reading into volts, steers timer 0 from that voltage and prints
// one 82-byte report line.
#include "ioVostrel.h"
#include <math.h>
#include <stdio.h>
#include "LibADCPell.h"
#include "LibDACPell.h"
#include "LibUrtPell.h"
#include "LibTimPell.h"

#include <stdint.h>

#include "Voltage.h"

void delay(uint32_t length);

namespace {

constexpr uint32_t kGp2StartInput = 0x2;     // GP2DAT bit 1: start once it reads 1
constexpr uint32_t kAdcConGainZero = ADC_CON_ON | ADC_GAIN_1;  // ADC0CON/ADC1CON with gain field 0
constexpr uint32_t kGainCommandBits = 0x7;    // a received character's gain field

// The timers' load values.
constexpr int kTimerLoad[4] = {0x100000, 0x10000, 0x2000, 0x3000};

}  // namespace

int main(void) {
    int iMain = 0;
    int iAux = 0;
    int iStatus;
    int iGain;
    int i2;
    double d1;
    int b;

    ADC0OF = 6;
    while (!(GP2DAT & kGp2StartInput)) {
    }
    delay(100);
    UrtCfg(0, URT_BAUD_9600, URT_DATA_8);
    DacCfg(0, 0, 0);
    ADC0CON = kAdcConGainZero;
    ADC1CON = kAdcConGainZero;
    AdcFlt(127, 0, 0xC080);
    AdcGo(3, ADC_MODE_CONTINUOUS, 0, 0);
    TCfg(0, TIM_PRESCALE_256, TIM_CLK_CORE, TIM_PERIODIC);
    for (int timer = 1; timer <= 3; ++timer) TCfg(timer, TIM_PRESCALE_1, TIM_CLK_CORE, TIM_PERIODIC);
    TMod(0, 1, 0);
    TCap(0, TIM_CAP_UART_RECEIVED);
    TGo(0, kTimerLoad[0], TIM_START);
    for (int timer = 1; timer <= 3; ++timer) {
        TMod(timer, 0, 0);
        TGo(timer, kTimerLoad[timer], TIM_START);
    }

    b = 1;
    while (b) {  // NOLINT(bugprone-infinite-loop): the measuring loop runs for ever by design
        TClr(3);
        iStatus = AdcRd(&iMain, &iAux);
        iGain = AdcAdj(iStatus);
        DacOut(0, iMain);

        if (UrtSta() & URT_STA_RX_READY) {
            i2 = UrtRd();
            UrtWr(i2);
            ADC0CON = kAdcConGainZero + (static_cast<uint32_t>(i2) & kGainCommandBits);
        }

        d1 = vostrel::app::volts(iMain);
        // The band is found before TMod's call, so that d1 need not be kept
        // across it (the build keeps the compiler from moving it back).
        const int band = vostrel::app::bandCode(d1);
        TMod(0, vostrel::app::flag(d1), 0);
        TCap(0, band);

        // Capture first, then count: the order the registers are read in.
        const int capture0 = TCap(0, TIM_CAP_KEEP);
        const int count0 = TGo(0, 0, TIM_READ);
        printf("Val0=%08x Cap0=%08x ", count0, capture0);
        printf("Val3=%08x ", TGo(3, 0, TIM_READ));
        // The same voltage, worked out afresh rather than kept in main's
        // frame across the calls above: the formatting of d1 is the deepest
        // stack use of a pass, and it sits on top of that frame.
        d1 = vostrel::app::volts(iMain);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"  // the space flag on %x is part of the report format
        printf("ADC0 %08x % 11.9f % 8x  \n\r", iMain, d1, iGain);
#pragma GCC diagnostic pop

        TClr(0);
        TClr(1);
        TClr(2);
        TClr(3);
    }
    return 0;
}

// Spends time by counting: length + 1 tests of the count. The empty asm
// makes the count look used, so the loop is really executed.
void delay(uint32_t length) {
    while (length-- != 0) {
        __asm__ volatile("" : "+r"(length));
    }
}
