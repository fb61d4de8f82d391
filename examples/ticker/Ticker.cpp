// Ticker - the super-loop most small firmware is: poll the UART for a
// character and a timer for the time, echo every character received and
// print one line each second ("tick 1", "tick 2", ...). An example of a
// user's own firmware, written only against the public driver headers.
//
// Between characters and seconds the loop only reads the UART's status and
// the timer's count; the board skips such waits, so the image runs many
// times faster than real time.
#include <stdio.h>

#include "LibTimPell.h"
#include "LibUrtPell.h"

namespace {

constexpr int kTimer = 1;
constexpr unsigned kTicksPerSecond = 40000;  // TIM_PRESCALE_256 on the core clock
constexpr int kFromTheTop = -1;              // load 0xFFFFFFFF, counting down from there

unsigned count() { return static_cast<unsigned>(TGo(kTimer, 0, TIM_READ)); }

}  // namespace

int main(void) {
    UrtCfg(0, URT_BAUD_9600, URT_DATA_8);
    TCfg(kTimer, TIM_PRESCALE_256, TIM_CLK_CORE, TIM_PERIODIC);
    TMod(kTimer, 0, 0);
    TGo(kTimer, kFromTheTop, TIM_START);
    const unsigned start = count();
    unsigned seconds = 0;
    printf("ticker\n");

    for (;;) {
        if (UrtSta() & URT_STA_RX_READY) putchar(UrtRd());
        // The count runs down: the ticks since the start, with wrap-around.
        if (start - count() >= (seconds + 1) * kTicksPerSecond) printf("tick %u\n", ++seconds);
    }
}
