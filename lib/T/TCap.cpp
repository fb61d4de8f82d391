// TCap - select the capture event of timer 0 or 3 and read its capture register.
#include "LibTimPell.h"
#include "RegAccess.h"
#include "TimerBlock.h"

using namespace vostrel;
using namespace vostrel::timer;

namespace {
constexpr uint32_t kEventCount = 20;
constexpr uint32_t kFirstOfSecondKind = 3;  // events 3 to 19 are field 1 to 17 with bit 17
}  // namespace

// Only timers 0 and 3 have a capture register; any other index makes no
// access and returns 0.
extern "C" int TCap(int iTimer, int iEvent) {
    const uint32_t timer = static_cast<uint32_t>(iTimer);
    if (timer != 0 && timer != 3) return 0;

    const uint32_t event = static_cast<uint32_t>(iEvent);
    if (event < kEventCount) {
        const uint32_t bits = event < kFirstOfSecondKind
                                  ? event << kEventShift
                                  : ((event - 2) << kEventShift) | kEventKind;
        write32(con(timer), (read32(con(timer)) & ~kEventBits) | bits);
    }
    return static_cast<int>(read32(cap(timer)));
}
