// The DAC model: registers read back, the output level DACDAT sets, and the
// level's history over time.
#include <gtest/gtest.h>

#include "BoardBench.h"

namespace vostrel::board::test {
namespace {

TEST(Dac, RegistersReadBackAsWritten) {
    Board b({});
    for (uint32_t v : {0x10u, 0x3FFu, 0xFFFFFFFFu, 0u}) {
        wr(b, Z_DACCON, v);
        EXPECT_EQ(rd(b, Z_DACCON), v);
    }
    for (uint32_t v : {0x0FFFFFE0u, 0xFFFFFFFBu, 0x80000000u}) {
        wr(b, Z_DACDAT, v);
        EXPECT_EQ(rd(b, Z_DACDAT), v);
    }
}

struct LevelCase {
    uint32_t dacdat;
    double volts;
};

// Full scale 0x10000000 is 1.2 V, signed, the scale of the normalised reading.
constexpr LevelCase kLevels[] = {
    {0x00000000, 0.0},
    {0x10000000, 1.2},
    {0xF0000000, -1.2},
    {0x02000000, 0.15},
    {0x0FFFFFE0, 1.2 * (0x0FFFFFE0 / 268435456.0)},
    {0x7FFFFFE0, 1.2 * (0x7FFFFFE0 / 268435456.0)},
    {0x80000000, -9.6},
};

TEST(Dac, LevelIsDacdatAsSignedTimesFullScaleOver2To28) {
    for (const LevelCase& c : kLevels) {
        SCOPED_TRACE(testing::Message() << "DACDAT 0x" << std::hex << c.dacdat);
        Board b({});
        wr(b, Z_DACDAT, c.dacdat);
        EXPECT_DOUBLE_EQ(b.dacLevel(), c.volts);
    }
}

TEST(Dac, HistoryHasOneSampleForEachChangeOfLevel) {
    Board b({});
    wr(b, Z_DACDAT, 0);  // the level it starts at: no change
    b.advanceTo(100);
    wr(b, Z_DACDAT, 0x02000000);
    b.advanceTo(200);
    wr(b, Z_DACDAT, 0x02000000);
    wr(b, Z_DACCON, 0x3FF);  // the control register does not move the output
    b.advanceTo(300);
    wr(b, Z_DACDAT, 0xFE000000);
    const std::vector<std::pair<Cycles, double>> expected{{100, 0.15}, {300, -0.15}};
    ASSERT_EQ(b.dacHistory().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(b.dacHistory()[i].first, expected[i].first);
        EXPECT_DOUBLE_EQ(b.dacHistory()[i].second, expected[i].second);
    }
}

TEST(Dac, HistoryCanBeLeftOut) {
    Board b({});
    wr(b, Z_DACDAT, 0x02000000);
    b.keepDacHistory(false);
    EXPECT_TRUE(b.dacHistory().empty());
    for (uint32_t i = 1; i <= 100; ++i) {
        b.advanceTo(i * 10);
        wr(b, Z_DACDAT, i << 20);
    }
    EXPECT_TRUE(b.dacHistory().empty());
    EXPECT_DOUBLE_EQ(b.dacLevel(), Dac::levelFor(100u << 20));  // the output itself goes on
}

}  // namespace
}  // namespace vostrel::board::test
