// Waveform - a DAC waveform generator set from the UART, written only
// against the public driver headers: an example of a user's own firmware.
//
// Commands, one character each:
//   s, t, w    square, triangle or sawtooth wave, 0 V to the DAC's full scale
//   1 ... 9    10 Hz to 90 Hz
// After start-up and after each command the generator prints its setting,
// "square 10 Hz" for example; other characters print "?".
//
// The phase comes from timer 1 counting down at 40 kHz, so the wave keeps
// its rate whatever the loop costs. All state is in main's locals: the
// image has no data of its own.
#include <stdio.h>

#include "LibDACPell.h"
#include "LibTimPell.h"
#include "LibUrtPell.h"

namespace {

constexpr int kTimer = 1;
constexpr unsigned kTicksPerSecond = 40000;  // TIM_PRESCALE_256 on the core clock
constexpr int kFromTheTop = -1;              // load 0xFFFFFFFF, counting down from there
constexpr unsigned kFullScale = DAC_FULL_SCALE;

enum Shape { kSquare, kTriangle, kSawtooth };
const char* const kShapeNames[] = {"square", "triangle", "sawtooth"};

// The DAC value at `phase` ticks into a period of `period` ticks.
unsigned level(Shape shape, unsigned phase, unsigned period) {
    const unsigned step = kFullScale / period;
    switch (shape) {
    case kSquare: return 2 * phase < period ? kFullScale : 0;
    case kTriangle: return 2 * (2 * phase < period ? phase : period - phase) * step;
    case kSawtooth: return phase * step;
    }
    return 0;
}

void report(Shape shape, unsigned hertz) { printf("%s %u Hz\n", kShapeNames[shape], hertz); }

}  // namespace

int main(void) {
    Shape shape = kSquare;
    unsigned hertz = 10;
    unsigned lastLevel = 1;  // no DAC value: the first pass writes

    UrtCfg(0, URT_BAUD_9600, URT_DATA_8);
    DacCfg(0, 0, 0);
    TCfg(kTimer, TIM_PRESCALE_256, TIM_CLK_CORE, TIM_PERIODIC);
    TMod(kTimer, 0, 0);
    TGo(kTimer, kFromTheTop, TIM_START);
    const unsigned start = static_cast<unsigned>(TGo(kTimer, 0, TIM_READ));
    report(shape, hertz);

    for (;;) {
        if (UrtSta() & URT_STA_RX_READY) {
            const int c = UrtRd();
            if (c == 's' || c == 't' || c == 'w') {
                shape = c == 's' ? kSquare : c == 't' ? kTriangle : kSawtooth;
                report(shape, hertz);
            } else if (c >= '1' && c <= '9') {
                hertz = 10u * static_cast<unsigned>(c - '0');
                report(shape, hertz);
            } else {
                printf("?\n");
            }
        }
        const unsigned elapsed = start - static_cast<unsigned>(TGo(kTimer, 0, TIM_READ));
        const unsigned period = kTicksPerSecond / hertz;
        const unsigned value = level(shape, elapsed % period, period);
        if (value != lastLevel) {
            DacOut(0, static_cast<int>(value));
            lastLevel = value;
        }
    }
}
