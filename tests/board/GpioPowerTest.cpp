// The GPIO and power models: the scripted start-up input on GP2DAT bit 1,
// registers that read back, POWCON1 from the configuration, and the checks
// on a configuration that contradicts itself.
#include <gtest/gtest.h>

#include <stdexcept>

#include "BoardBench.h"

namespace vostrel::board::test {
namespace {

// Runs boards on a virtual clock and looks at them through register reads and writes. Each test
// builds its own Board, so no state carries over between tests. Time moves only through advanceTo,
// in core clock cycles; a read then shows the input as of that cycle, and nextChangeOf gives the
// earliest cycle at which a read of that register may differ.
constexpr uint32_t kStartupInput = 1u << 1;

TEST(Gpio, StartupInputIsHighByDefaultAndNeverChanges) {
    Board b({});
    EXPECT_EQ(rd(b, Z_GP2DAT) & kStartupInput, kStartupInput);
    EXPECT_EQ(b.nextChangeOf(at(Z_GP2DAT)), kNever);
    b.advanceTo(kCoreClockHz);
    EXPECT_EQ(rd(b, Z_GP2DAT) & kStartupInput, kStartupInput);
}

TEST(Gpio, ScriptedEdgesSetTheInputAndTellWhenItChanges) {
    BoardConfig config;
    config.gp2Bit1Initial = false;
    config.gp2Bit1Edges = {{1000, true}, {5000, false}, {9000, true}};
    Board b(std::move(config));
    EXPECT_EQ(rd(b, Z_GP2DAT) & kStartupInput, 0u);
    EXPECT_EQ(b.nextChangeOf(at(Z_GP2DAT)), 1000u);
    b.advanceTo(999);
    EXPECT_EQ(rd(b, Z_GP2DAT) & kStartupInput, 0u);
    b.advanceTo(1000);
    EXPECT_EQ(rd(b, Z_GP2DAT) & kStartupInput, kStartupInput);
    EXPECT_EQ(b.nextChangeOf(at(Z_GP2DAT)), 5000u);
    b.advanceTo(7000);  // past an edge without looking
    EXPECT_EQ(rd(b, Z_GP2DAT) & kStartupInput, 0u);
    // The edge at 5000 went by without a read, yet the answer is the next edge still ahead, not
    // the stale 5000.
    EXPECT_EQ(b.nextChangeOf(at(Z_GP2DAT)), 9000u);
    b.advanceTo(9000);
    EXPECT_TRUE(b.gp2Bit1());
    EXPECT_EQ(b.nextChangeOf(at(Z_GP2DAT)), kNever);
}

// An edge at cycle 0 replaces the default high level instead of following it, so no change is
// reported when time moves on.
TEST(Gpio, EdgeAtTimeZeroIsTheStartingLevel) {
    BoardConfig config;
    config.gp2Bit1Edges = {{0, false}};
    Board b(std::move(config));
    std::vector<BoardEvent> events;
    b.setEventObserver([&](const BoardEvent& e) { events.push_back(e); });
    EXPECT_FALSE(b.gp2Bit1());
    b.advanceTo(100);
    EXPECT_TRUE(events.empty());
}

TEST(Gpio, InputGivenAsAFunctionIsReadAtTheTimeOfTheAccess) {
    BoardConfig config;
    // The function takes seconds: at 10,240,000 cycles a second, cycle 10239 is just under 0.001 s
    // and cycle 10240 reaches it.
    config.gp2Bit1 = [](double s) { return s >= 0.001; };
    Board b(std::move(config));
    b.advanceTo(10239);
    EXPECT_EQ(rd(b, Z_GP2DAT) & kStartupInput, 0u);
    EXPECT_EQ(b.nextChangeOf(at(Z_GP2DAT)), 10240u);  // only the next cycle is safe
    b.advanceTo(10240);
    EXPECT_EQ(rd(b, Z_GP2DAT) & kStartupInput, kStartupInput);
}

TEST(Gpio, NewScriptCountsItsTimesFromNowAndItsChangeIsAnEdge) {
    Board b({});
    std::vector<BoardEvent> events;
    b.setEventObserver([&](const BoardEvent& e) { events.push_back(e); });
    b.advanceTo(2000);
    // Edge times are relative to this call: 2000 + 1000 puts the rise at 3000.
    b.setGp2Bit1(nullptr, false, {{1000, true}});
    EXPECT_FALSE(b.gp2Bit1());
    EXPECT_EQ(b.nextChangeOf(at(Z_GP2DAT)), 3000u);
    b.advanceTo(3000);
    EXPECT_TRUE(b.gp2Bit1());
    b.setGp2Bit1([](double s) { return s >= 0.001; }, true, {});  // 0.001 s from now
    // The function gets 0 s at this moment and decides the level, so the input is low although
    // true was passed beside it.
    EXPECT_FALSE(b.gp2Bit1());
    b.advanceTo(3000 + 10240);
    EXPECT_TRUE(b.gp2Bit1());
    // The level changed four times, but the rise at 13240 came out of a function and leaves no
    // event.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].time, 2000u);  // high to low, at the change
    EXPECT_EQ(events[1].time, 3000u);
    EXPECT_EQ(events[2].time, 3000u);
    // Edge times must strictly increase; two edges at 10 are refused.
    EXPECT_THROW(b.setGp2Bit1(nullptr, true, {{10, false}, {10, true}}), std::invalid_argument);
}

TEST(Gpio, DataBitsOtherThanTheInputReadBackAsWritten) {
    BoardConfig config;
    config.gp2Bit1Initial = false;
    Board b(std::move(config));
    wr(b, Z_GP2DAT, 0xFF0000FF);
    EXPECT_EQ(rd(b, Z_GP2DAT), 0xFF0000FDu);  // bit 1 is the input, low
    wr(b, Z_GP2SET, 0x00F00000);
    wr(b, Z_GP2CLR, 0x000000F0);
    // SET turns bits 20-23 on and CLR turns bits 4-7 off, each leaving the other bits alone:
    // 0xFF0000FD becomes 0xFFF0000D.
    EXPECT_EQ(rd(b, Z_GP2DAT), 0xFFF0000Du);
    wr(b, Z_GP0DAT, 0x12345678);
    EXPECT_EQ(rd(b, Z_GP0DAT), 0x12345678u);
    EXPECT_EQ(rd(b, Z_GP2SET), 0u);
}

TEST(Gpio, PinFunctionRegistersReadBackAsWritten) {
    Board b({});
    wr(b, Z_GP1CON, 0xFFFFFFFF);
    // The UART driver's read-modify-write of the pin functions.
    wr(b, Z_GP1CON, (rd(b, Z_GP1CON) & ~0xFFu) | 0x11u);
    EXPECT_EQ(rd(b, Z_GP1CON), 0xFFFFFF11u);
    wr(b, Z_GP0CON0, 0xA5);
    EXPECT_EQ(rd(b, Z_GP0CON0), 0xA5u);
    EXPECT_EQ(rd(b, Z_GP2CON), 0u);
}

TEST(Power, Powcon1ReadsTheConfiguredValueAndIgnoresWrites) {
    BoardConfig config;
    config.powcon1 = 0x18;
    Board b(std::move(config));
    EXPECT_EQ(rd(b, Z_POWCON1), 0x18u);
    EXPECT_EQ(b.clockShift(), 3u);
    wr(b, Z_POWCON1, 0);
    wr(b, Z_POWCON1, 0);
    EXPECT_EQ(rd(b, Z_POWCON1), 0x18u);
    // Two ignored writes give one warning, so firmware that repeats the write does not flood the
    // list.
    EXPECT_EQ(warningsMentioning(b, "POWCON1"), 1u);
    // Only the host can change the value: 0x08 has 1 in bits 3-4, where 0x18 had 3.
    b.setPowcon1(0x08);
    EXPECT_EQ(rd(b, Z_POWCON1), 0x08u);
    EXPECT_EQ(b.clockShift(), 1u);
}

TEST(BoardConfigCheck, ContradictoryStartupInputIsRefusedWithAMessage) {
    BoardConfig both;
    both.gp2Bit1 = [](double) { return true; };
    both.gp2Bit1Edges = {{10, false}};
    EXPECT_THROW(Board{std::move(both)}, std::invalid_argument);

    BoardConfig unordered;
    unordered.gp2Bit1Edges = {{10, false}, {10, true}};
    try {
        Board b(std::move(unordered));
        FAIL() << "edges out of order were taken";
    } catch (const std::invalid_argument& e) {
        // The message must name the entry that breaks the order, here the second one, so that a
        // long script can be corrected.
        EXPECT_NE(std::string(e.what()).find("gp2Bit1Edges[1]"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vostrel::board::test
