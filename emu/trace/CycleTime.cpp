#include "CycleTime.h"

#include <cinttypes>
#include <cstdio>

namespace vostrel::trace {

std::string secondsText(Cycles t) {
    // A cycle is 97.65625 ns: the remainder times 9 765 625 is in units of
    // 1e-14 s and stays below 1e14, well inside 64 bits.
    // The largest remainder gives 999 999 902 ns, so rounding never carries.
    const uint64_t whole = t / board::kCoreClockHz;
    const uint64_t rest = t % board::kCoreClockHz;
    const uint64_t nanos = (rest * 9'765'625 + 50'000) / 100'000;
    char text[40];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%09" PRIu64, whole, nanos);
    return text;
}

}  // namespace vostrel::trace
