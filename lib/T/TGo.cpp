// TGo - stop (0), start with a load value (1) or just read (other) timer x.
#include "LibTimPell.h"
#include "RegAccess.h"
#include "TimerBlock.h"

using namespace vostrel;
using namespace vostrel::timer;

namespace {
constexpr int kStop = 0;
constexpr int kStart = 1;
}  // namespace

// A timer index above 3 makes no access and returns 0: the word in place of
// TxVAL would lie outside the timer blocks.
extern "C" int TGo(int iTimer, int iLoad, int iAction) {
    const uint32_t timer = static_cast<uint32_t>(iTimer);
    if (timer >= kTimerCount) return 0;

    if (iAction == kStop) {
        write32(con(timer), read32(con(timer)) & kKeptByStop);
    } else if (iAction == kStart) {
        write32(con(timer), read32(con(timer)) | kEnable);
        write32(ld(timer), static_cast<uint32_t>(iLoad));
    }
    return static_cast<int>(read32(val(timer)));
}
