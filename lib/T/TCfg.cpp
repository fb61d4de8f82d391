// TCfg - set timer x's configuration bits (0-3, 6, 9-10) of TxCON.
#include "LibTimPell.h"
#include "RegAccess.h"
#include "TimerBlock.h"

using namespace vostrel;
using namespace vostrel::timer;

// A timer index outside 0 to 3 would reach words outside the timer blocks:
// such a call is rejected without any access and returns 0.
extern "C" int TCfg(int iTimer, int iLowField, int iSelect, int iPeriodic) {
    const uint32_t timer = static_cast<uint32_t>(iTimer);
    if (timer >= kTimerCount) return 0;

    uint32_t low = static_cast<uint32_t>(iLowField);
    uint32_t select = static_cast<uint32_t>(iSelect);
    if (select > 3 || low > 15) return static_cast<int>(read32(con(timer)));

    if (timer == 2) low &= ~0x3u;        // timer 2 takes only bits 2-3 of the low field
    if (low == 1 && select == 2) select = 3;
    const uint32_t field = low + (iPeriodic == 1 ? kPeriodic : 0) + (select << kSelectShift);

    const uint32_t value = (read32(con(timer)) & ~kCfgBits) | field;
    write32(con(timer), value);
    return static_cast<int>(value);
}
