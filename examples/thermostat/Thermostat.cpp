// Thermostat - holds the temperature that a sensor on ADC0 reports
// (10 mV per degree Celsius) at a set point by switching a heater on the
// DAC (full scale: on, 0 V: off), with half a degree of hysteresis either
// side. An example of a user's own firmware whose error paths a healthy run
// never takes.
//
// Once a second it prints "T=21.4 SP=22.0 ON" (the temperature, the set
// point and the heater). Commands, one character each: '+' and '-' move the
// set point by half a degree, between 5.0 and 35.0; anything else prints "?".
// Errors, each printed as it is seen:
//   ERR OVERRUN    the UART lost a received character (seen only where the
//                  loop is slow to read its status: putchar's wait for the
//                  transmitter reads, and so clears, the same bit)
//   ERR OVERTEMP   the temperature reached 60.0: the heater goes off and
//                  stays off until the temperature is back below the set point
#include <stdio.h>

#include "LibADCPell.h"
#include "LibDACPell.h"
#include "LibTimPell.h"
#include "LibUrtPell.h"
#include "ioVostrel.h"

namespace {

constexpr int kTimer = 1;
constexpr unsigned kTicksPerSecond = 40000;  // TIM_PRESCALE_256 on the core clock
constexpr int kFromTheTop = -1;              // 0xFFFFFFFF, counting down from there

// Temperatures in tenths of a degree.
constexpr int kHysteresis = 5;
constexpr int kStep = 5;
constexpr int kLowestSetPoint = 50, kHighestSetPoint = 350;
constexpr int kOverTemperature = 600;

// The normalised reading (2^28 is 1.2 V) as tenths of a degree, 1 mV
// each, to the nearest.
int tenthsOf(int reading) {
    const unsigned positive = reading < 0 ? 0u : static_cast<unsigned>(reading);
    return static_cast<int>(((positive >> 8) * 1200u + (1u << 19)) >> 20);
}

void printTenths(const char* label, int tenths) { printf("%s%d.%d", label, tenths / 10, tenths % 10); }

}  // namespace

int main(void) {
    int setPoint = 220;
    int temperature = 0;
    bool heating = false;
    bool tripped = false;

    UrtCfg(0, URT_BAUD_9600, URT_DATA_8);
    DacCfg(0, 0, 0);
    ADC0CON = ADC_CON_ON | ADC_GAIN_1;
    AdcFlt(127, 0, 0xC080);
    AdcGo(3, ADC_MODE_CONTINUOUS, 0, 0);
    TCfg(kTimer, TIM_PRESCALE_256, TIM_CLK_CORE, TIM_FREE_RUNNING);
    TMod(kTimer, 0, 0);
    TGo(kTimer, kFromTheTop, TIM_START);
    unsigned lastReport = static_cast<unsigned>(TGo(kTimer, 0, TIM_READ));
    printf("thermostat\n");

    for (;;) {
        int reading = 0, aux = 0;
        if (AdcRd(&reading, &aux) & ADC_RD_MAIN_NEW) {
            temperature = tenthsOf(reading);
            if (temperature >= kOverTemperature && !tripped) {
                printf("ERR OVERTEMP\n");
                tripped = true;
            }
            if (tripped && temperature < setPoint) tripped = false;
            const bool wanted = !tripped && (heating ? temperature < setPoint + kHysteresis
                                                     : temperature < setPoint - kHysteresis);
            if (wanted != heating) {
                heating = wanted;
                DacOut(0, heating ? DAC_FULL_SCALE : 0);
            }
        }

        const int uart = UrtSta();
        if (uart & URT_STA_RX_READY) {
            const int c = UrtRd();
            if (c == '+' && setPoint < kHighestSetPoint) setPoint += kStep;
            else if (c == '-' && setPoint > kLowestSetPoint) setPoint -= kStep;
            else if (c != '+' && c != '-') {
                printf("?\n");
            }
        }
        // Last of the UART's bits: nothing needs the status after the call.
        if (uart & URT_STA_OVERRUN) {
            printf("ERR OVERRUN\n");
        }

        const unsigned now = static_cast<unsigned>(TGo(kTimer, 0, TIM_READ));
        if (lastReport - now >= kTicksPerSecond) {
            lastReport -= kTicksPerSecond;
            printTenths("T=", temperature);
            printTenths(" SP=", setPoint);
            printf(heating ? " ON\n" : " OFF\n");
        }
    }
}
