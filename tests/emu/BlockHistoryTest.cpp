// The blocks entered, as the idle skips look back on them: the latest
// kLength, by how far back, and only those since the engine last started.
#include "BlockHistory.h"

#include <gtest/gtest.h>

namespace vostrel::emu {
namespace {

TEST(BlockHistory, ItLooksBackOverTheLastBlocksEnteredAsTheRingWrapsAndCountsOnlyThoseSinceARestart) {
    const BlockInfo info{};
    BlockHistory history;
    constexpr unsigned kEntered = BlockHistory::kLength + 5;
    for (unsigned i = 0; i < kEntered; ++i) {
        history.enter(0x80000 + 4 * i, 4, info, 10 * i);
        history.latest().accesses = 1 + i;  // each with its register-window accesses
        history.latest().wrote = true;
    }
    EXPECT_EQ(history.entries(), kEntered);
    EXPECT_EQ(history.length(), kEntered);
    for (unsigned k = 1; k <= BlockHistory::kLength; ++k) {
        EXPECT_EQ(history.back(k).address, 0x80000 + 4 * (kEntered - k)) << k;
        EXPECT_EQ(history.back(k).start, 10 * (kEntered - k)) << k;
        EXPECT_EQ(history.back(k).accesses, 1 + kEntered - k) << k;
    }

    history.restart();
    EXPECT_EQ(history.length(), 0u);
    EXPECT_EQ(history.start(), kEntered);
    history.enter(0x90000, 8, info, 500);
    EXPECT_EQ(history.length(), 1u);
    EXPECT_EQ(history.back(1).address, 0x90000u);
    EXPECT_EQ(history.back(1).accesses, 0u);  // a new entry starts with none, over an old one's
    EXPECT_FALSE(history.back(1).wrote);
    EXPECT_EQ(history.back(2).address, 0x80000 + 4 * (kEntered - 1));
}

}  // namespace
}  // namespace vostrel::emu
