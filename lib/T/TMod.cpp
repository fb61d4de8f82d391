// TMod - set timer x's flag (bit 8) and mode (bits 4-5) of TxCON.
#include "LibTimPell.h"
#include "RegAccess.h"
#include "TimerBlock.h"

using namespace vostrel;
using namespace vostrel::timer;

// A rejected call makes no access and returns its timer index.
extern "C" int TMod(int iTimer, int iFlag, int iMode) {
    const uint32_t timer = static_cast<uint32_t>(iTimer);
    const uint32_t mode = static_cast<uint32_t>(iMode);
    if (timer >= kTimerCount || mode > 3) return iTimer;

    uint32_t value = read32(con(timer)) & ~kModBits;
    if (iFlag != 0) value |= kFlag;
    if (timer != 3) value |= mode << kModeShift;  // timer 3 has no mode field

    const uint32_t before = read32(con(timer));
    write32(con(timer), value);
    return static_cast<int>(before);
}
