// Cycle times as traces write them: exact VCD ticks, seconds text, and
// the limit of the VCD time scale.
#include <gtest/gtest.h>

#include "CycleTime.h"

namespace vostrel::trace::test {
namespace {

TEST(CycleTime, VcdTicksAreExactTenFemtosecondUnits) {
    EXPECT_EQ(vcdTicks(0), 0u);
    EXPECT_EQ(vcdTicks(1), 9'765'625u);                      // 97.65625 ns
    EXPECT_EQ(vcdTicks(10'240'000), 100'000'000'000'000u);   // 1 s = 1e15 fs
    EXPECT_EQ(vcdTicks(36'864'000'000), 360'000'000'000'000'000u);  // an hour
    EXPECT_EQ(vcdTicks(kVcdMaxCycles), kVcdMaxCycles * kVcdTicksPerCycle);
    EXPECT_LE(*vcdTicks(kVcdMaxCycles), static_cast<uint64_t>(INT64_MAX));
    EXPECT_EQ(vcdTicks(kVcdMaxCycles + 1), std::nullopt);
    EXPECT_GT(kVcdMaxCycles / board::kCoreClockHz, 25u * 3600);  // over 25 hours
}

struct SecondsCase {
    Cycles cycles;
    const char* text;
};

const SecondsCase kSecondsCases[] = {
    {0, "0.000000000"},
    {1, "0.000000098"},             // 97.65625 ns rounds up
    {2, "0.000000195"},             // 195.3125 ns rounds down
    {16, "0.000001563"},            // 1562.5 ns: halves round up
    {10'240, "0.001000000"},
    {10'239'999, "0.999999902"},
    {10'240'000, "1.000000000"},
    {10'240'001, "1.000000098"},
    {36'864'000'000, "3600.000000000"},
    {UINT64_MAX, "1801439850948.198399902"},  // 2^64 - 1 cycles, still exact
};

TEST(CycleTime, SecondsAreRoundedToTheNanosecondWithoutFloatingPoint) {
    for (const SecondsCase& c : kSecondsCases) EXPECT_EQ(secondsText(c.cycles), c.text) << c.cycles;
}

struct NanosecondCase {
    Cycles cycles;
    uint64_t ns;
};

// A cycle is 3125/32 ns; the pin trace's edges go to the nearest ns.
const NanosecondCase kNanosecondCases[] = {
    {0, 0},
    {1, 98},                    // 97.65625
    {2, 195},                   // 195.3125
    {16, 1563},                 // 1562.5: halves round up
    {48, 4688},                 // 4687.5
    {1056, 103'125},            // one bit at divisor 33, exactly
    {10'239'999, 999'999'902},  // 999 999 902.34375
    {10'240'000, 1'000'000'000},
    {10'240'016, 1'000'001'563},
    {36'864'000'000, 3'600'000'000'000},
};

TEST(CycleTime, PinTimesAreTheNearestNanosecond) {
    for (const NanosecondCase& c : kNanosecondCases) EXPECT_EQ(nearestNanosecond(c.cycles), c.ns) << c.cycles;
    EXPECT_LE(*nearestNanosecond(kPinMaxCycles), static_cast<uint64_t>(INT64_MAX));
    EXPECT_EQ(nearestNanosecond(kPinMaxCycles + 1), std::nullopt);
    EXPECT_GT(kPinMaxCycles / board::kCoreClockHz, 250u * 365 * 86400);  // centuries
}

}  // namespace
}  // namespace vostrel::trace::test
