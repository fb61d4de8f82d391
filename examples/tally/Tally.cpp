// Tally - a user's own firmware with state at file scope, built outside the
// repository with find_package(Vostrel).
//
// Every character received is echoed upper-cased and tallied as a letter,
// a digit or something else; a digit also sets the DAC to its level from a
// table that '+' raises by one step for every digit. Once a second, timed
// by timer 1, it prints "second N: letters L digits D other O".
//
// The tallies are zero-initialised data and the level table initialised
// data: the start-up code clears the one and copies the other from flash.
#include <stdio.h>

#include "LibDACPell.h"
#include "LibTimPell.h"
#include "LibUrtPell.h"

namespace {

constexpr int kTimer = 1;
constexpr unsigned kTicksPerSecond = 40000;  // TIM_PRESCALE_256 on the core clock
constexpr int kFromTheTop = -1;              // load 0xFFFFFFFF, counting down from there
constexpr unsigned kLevelStep = DAC_FULL_SCALE / 256;

struct Tallies {
    unsigned letters, digits, other;
};
Tallies gTallies;      // zero-initialised
unsigned gSeconds;     // zero-initialised
// DACDAT per digit, a tenth of full scale (DAC_FULL_SCALE) apart.
unsigned gLevels[10] = {0x0000000, 0x1999999, 0x3333333, 0x4CCCCCC, 0x6666666,
                        0x8000000, 0x9999999, 0xB333333, 0xCCCCCCC, 0xE666666};

void take(int c) {
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    printf("%c", c);
    if (c >= 'A' && c <= 'Z') {
        ++gTallies.letters;
    } else if (c >= '0' && c <= '9') {
        ++gTallies.digits;
        DacOut(0, static_cast<int>(gLevels[c - '0']));
    } else {
        ++gTallies.other;
        if (c == '+')
            for (unsigned& level : gLevels) level += kLevelStep;
    }
}

}  // namespace

int main(void) {
    UrtCfg(0, URT_BAUD_9600, URT_DATA_8);
    DacCfg(0, 0, 0);
    TCfg(kTimer, TIM_PRESCALE_256, TIM_CLK_CORE, TIM_PERIODIC);
    TGo(kTimer, kFromTheTop, TIM_START);
    unsigned last = static_cast<unsigned>(TGo(kTimer, 0, TIM_READ));
    printf("tally ready\n");

    for (;;) {
        if (UrtSta() & URT_STA_RX_READY) take(UrtRd());
        const unsigned now = static_cast<unsigned>(TGo(kTimer, 0, TIM_READ));
        if (last - now >= kTicksPerSecond) {
            last -= kTicksPerSecond;
            ++gSeconds;
            printf("\nsecond %u: letters %u digits %u other %u\n", gSeconds, gTallies.letters, gTallies.digits,
                   gTallies.other);
        }
    }
}
