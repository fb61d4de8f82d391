// TClr - clear timer x's interrupt.
#include "LibTimPell.h"
#include "RegAccess.h"
#include "TimerBlock.h"

using namespace vostrel;
using namespace vostrel::timer;

extern "C" void TClr(int iTimer) {
    const uint32_t timer = static_cast<uint32_t>(iTimer);
    // A negative index has become a huge unsigned value, so this one test rejects it too, without
    // any register access.
    if (timer < kTimerCount) write32(clri(timer), timer);
}
