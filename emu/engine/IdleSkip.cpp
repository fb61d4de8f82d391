/*
 * Counts the loop passes that can be skipped whole, as the smaller of two rounded-up divisions.
 */
#include "IdleSkip.h"

#include <algorithm>

namespace vostrel::emu {
namespace {
uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }
}  // namespace

uint64_t iterationsToSkip(Cycles entry, Cycles period, Cycles readOffset, Cycles change, Cycles horizon) {
    if (period == 0 || (change == kNever && horizon == kNever)) return 0;
    uint64_t untilChange = UINT64_MAX;
    if (change != kNever) {
        const Cycles firstRead = entry + readOffset;
        // A read exactly at the change already sees it: first read 110, period 20 and change 150
        // give 2, so the next read falls at 150.
        untilChange = change > firstRead ? ceilDiv(change - firstRead, period) : 0;
    }
    uint64_t untilHorizon = UINT64_MAX;
    if (horizon != kNever) untilHorizon = horizon > entry ? ceilDiv(horizon - entry, period) : 0;
    return std::min(untilChange, untilHorizon);
}

}  // namespace vostrel::emu
