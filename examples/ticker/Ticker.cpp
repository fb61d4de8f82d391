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
constexpr int kPrescale256 = 8;          // the core clock / 256: 40 kHz
constexpr unsigned kTicksPerSecond = 40000;
constexpr int kCoreClock = 0;            // the timer's clock source
constexpr int kFreeRunningLoad = -1;     // 0xFFFFFFFF, counting down from there
constexpr int kReadOnly = 2;             // TGo: only read the count
constexpr int kBaudCode = 4;
constexpr int kEightDataBits = 3;
constexpr int kCharWaiting = 0x1;        // UrtSta bit 0

unsigned count() { return static_cast<unsigned>(TGo(kTimer, 0, kReadOnly)); }

}  // namespace

int main(void) {
    UrtCfg(0, kBaudCode, kEightDataBits);
    TCfg(kTimer, kPrescale256, kCoreClock, 1);
    TMod(kTimer, 0, 0);
    TGo(kTimer, kFreeRunningLoad, 1);
    const unsigned start = count();
    unsigned seconds = 0;
    printf("ticker\n");

    for (;;) {
        if (UrtSta() & kCharWaiting) putchar(UrtRd());
        // The count runs down: the ticks since the start, with wrap-around.
        if (start - count() >= (seconds + 1) * kTicksPerSecond) printf("tick %u\n", ++seconds);
    }
}
