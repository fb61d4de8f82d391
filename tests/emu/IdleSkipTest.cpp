// The number of loop iterations to skip: the first read at or after the
// change must be the one that would have happened without the skip.
#include "IdleSkip.h"

#include <gtest/gtest.h>

namespace vostrel::emu {
namespace {

TEST(IdleSkip, SkipsExactlyTheIterationsWhoseReadComesBeforeTheChange) {
    struct Case {
        Cycles entry, period, offset, change, horizon;
        uint64_t expected;
    } cases[] = {
        // reads at 100, 106, ..., 130: the read at 130 sees the change
        {100, 6, 0, 130, kNever, 5},
        {100, 6, 0, 131, kNever, 6},
        {100, 6, 0, 136, kNever, 6},
        // the read 4 cycles into the iteration: 104, 110, ... 134 is the first at or after 131
        {100, 6, 4, 131, kNever, 5},
        // the change is due before the next read: nothing to skip
        {100, 6, 0, 100, kNever, 0},
        {100, 6, 4, 103, kNever, 0},
        // the run stops at the first block entered at or after 118: 100, 106, 112, 118
        {100, 6, 0, kNever, 118, 3},
        {100, 6, 0, kNever, 119, 4},
        {100, 6, 0, 200, 118, 3},
        {100, 6, 0, 112, 118, 2},
        {100, 6, 0, kNever, 100, 0},
        // nothing ends the loop: no skip, the run spins as it must
        {100, 6, 0, kNever, kNever, 0},
        // far-away times do not overflow
        {1, 3, 0, kNever - 10, kNever, (kNever - 11) / 3 + ((kNever - 11) % 3 != 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(iterationsToSkip(c.entry, c.period, c.offset, c.change, c.horizon), c.expected)
            << c.entry << " " << c.period << " " << c.offset << " " << c.change << " " << c.horizon;
}

TEST(IdleSkip, TheReadAfterTheSkipIsTheFirstAtOrAfterTheChange) {
    for (Cycles period : {2u, 6u, 14u})
        for (Cycles offset = 0; offset < period; offset += 2)
            for (Cycles change = 1000; change < 1000 + 3 * period; ++change) {
                const Cycles entry = 500;
                const uint64_t skip = iterationsToSkip(entry, period, offset, change, kNever);
                const Cycles read = entry + skip * period + offset;
                EXPECT_GE(read, change);
                EXPECT_LT(read - period, change);  // the one before it came too early
            }
}

}  // namespace
}  // namespace vostrel::emu
