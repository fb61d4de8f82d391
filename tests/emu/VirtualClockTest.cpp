// The core's virtual time: a run's limit is reached at the first
// instruction whose start is at or after it, and a change of the cycles
// per instruction keeps the time already counted.
#include "VirtualClock.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vostrel::emu {
namespace {

// The clock reaches its limit at `first` and not one instruction before.
void expectLimitAt(VirtualClock& clock, uint64_t first) {
    if (first > 0) {
        clock.setInstructions(first - 1);
        EXPECT_FALSE(clock.atLimit()) << "at " << first - 1;
        EXPECT_EQ(clock.toLimit(), 1u) << "at " << first - 1;
        EXPECT_LT(clock.now(), clock.limit());
    }
    clock.setInstructions(first);
    EXPECT_TRUE(clock.atLimit()) << "at " << first;
    EXPECT_EQ(clock.toLimit(), 0u) << "at " << first;
}

TEST(VirtualClock, ALimitIsReachedAtTheFirstInstructionStartingAtOrAfterIt) {
    struct Case {
        uint32_t cyclesPerInstruction;
        Cycles limit;
        uint64_t first;
    } cases[] = {
        {2, 0, 0}, {2, 1, 1}, {2, 2, 1}, {2, 3, 2}, {2, 4, 2},
        {3, 7, 3}, {3, 9, 3}, {3, 10, 4}, {1, 5, 5},
    };
    for (const Case& c : cases) {
        VirtualClock clock(c.cyclesPerInstruction);
        clock.setLimit(c.limit);
        EXPECT_EQ(clock.limit(), c.limit);
        SCOPED_TRACE(testing::Message() << c.cyclesPerInstruction << " cycles, limit " << c.limit);
        expectLimitAt(clock, c.first);
    }
}

TEST(VirtualClock, ANewCostPerInstructionCountsFromNowAndKeepsTheTimeSoFar) {
    VirtualClock clock(2);
    clock.advance(100);
    clock.setCyclesPerInstruction(5);
    EXPECT_EQ(clock.cyclesPerInstruction(), 5u);
    EXPECT_EQ(clock.now(), 200u);
    EXPECT_EQ(clock.timeAt(102), 210u);
    EXPECT_EQ(clock.cyclesOf(3), 15u);
    clock.setLimit(203);  // 205, at count 101, is the first start at or after it
    expectLimitAt(clock, 101);
    clock.setLimit(150);  // already past when the cost changed: reached there at once
    clock.setInstructions(100);
    EXPECT_TRUE(clock.atLimit());
    EXPECT_EQ(clock.toLimit(), 0u);
}

TEST(VirtualClock, WithoutALimitNoCountReachesIt) {
    VirtualClock clock(2);
    clock.setLimit(board::kNever);
    clock.setInstructions(uint64_t{1} << 62);
    EXPECT_FALSE(clock.atLimit());
    EXPECT_GT(clock.toLimit(), uint64_t{1} << 62);
}

TEST(VirtualClock, SkippedInstructionsCountAsRunAndApart) {
    VirtualClock clock(2);
    clock.advance(10);
    clock.skip(30);
    clock.advance(5);
    EXPECT_EQ(clock.instructions(), 45u);
    EXPECT_EQ(clock.skipped(), 30u);
    EXPECT_EQ(clock.now(), 90u);
}

TEST(VirtualClock, NoCostOfZeroCyclesIsTaken) {
    VirtualClock clock(2);
    clock.advance(10);
    EXPECT_THROW(clock.setCyclesPerInstruction(0), std::invalid_argument);
    EXPECT_EQ(clock.cyclesPerInstruction(), 2u);
    EXPECT_EQ(clock.now(), 20u);
}

}  // namespace
}  // namespace vostrel::emu
