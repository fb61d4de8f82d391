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
constexpr int kPrescale256 = 8;          // the core clock / 256: 40 kHz
constexpr unsigned kTicksPerSecond = 40000;
constexpr int kCoreClock = 0;
constexpr int kFreeRunningLoad = -1;     // counts down from 0xFFFFFFFF
constexpr int kReadOnly = 2;             // TGo: only read the count
constexpr int kBaudCode = 4;
constexpr int kEightDataBits = 3;
constexpr int kCharWaiting = 0x1;        // UrtSta bit 0
constexpr unsigned kLevelStep = 0x00100000;

struct Tallies {
    unsigned letters, digits, other;
};
Tallies gTallies;      // zero-initialised
unsigned gSeconds;     // zero-initialised
// DACDAT per digit, a tenth of full scale (0x10000000) apart.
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
    UrtCfg(0, kBaudCode, kEightDataBits);
    DacCfg(0, 0, 0);
    TCfg(kTimer, kPrescale256, kCoreClock, 1);
    TGo(kTimer, kFreeRunningLoad, 1);
    unsigned last = static_cast<unsigned>(TGo(kTimer, 0, kReadOnly));
    printf("tally ready\n");

    for (;;) {
        if (UrtSta() & kCharWaiting) take(UrtRd());
        const unsigned now = static_cast<unsigned>(TGo(kTimer, 0, kReadOnly));
        if (last - now >= kTicksPerSecond) {
            last -= kTicksPerSecond;
            ++gSeconds;
            printf("\nsecond %u: letters %u digits %u other %u\n", gSeconds, gTallies.letters, gTallies.digits,
                   gTallies.other);
        }
    }
}
