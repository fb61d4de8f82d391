// The pin trace: each UART character as edges on txd or rxd at the nearest
// nanosecond of its cycles, the start-up input on gp2_1, and every edge in
// time order although a character is told only once it has gone.
#include <gtest/gtest.h>

#include <sstream>

#include "CycleTime.h"
#include "PinTrace.h"
#include "Uart.h"
#include "VcdReader.h"

namespace vostrel::trace::test {
namespace {

using board::UartFormat;
using board::UartParity;

constexpr Cycles kBit = 1056;  // divisor 33
constexpr UartFormat k8N1{8, UartParity::None, 1};
constexpr UartFormat k7E1{7, UartParity::Even, 1};

uint64_t ns(Cycles t) { return *nearestNanosecond(t); }

std::vector<VcdChange> changes(const Vcd& vcd, const std::string& name) { return vcd.var(name).changes; }

TEST(PinTrace, DeclaresThePinsIdleHighAtOneNanosecond) {
    std::ostringstream out;
    PinTrace pins(out);
    pins.finish(100);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    EXPECT_EQ(vcd.timescale, "1 ns");
    for (const char* name : {"pins.txd", "pins.rxd", "pins.gp2_1"}) {
        EXPECT_EQ(vcd.var(name).type, "wire") << name;
        EXPECT_EQ(vcd.var(name).width, 1u) << name;
    }
    EXPECT_EQ(changes(vcd, "pins.txd"), (std::vector<VcdChange>{{0, "1"}}));
    EXPECT_EQ(changes(vcd, "pins.rxd"), (std::vector<VcdChange>{{0, "1"}}));
    EXPECT_EQ(vcd.stamps.back(), ns(100));
}

// 'A' sent, ending at 20 000 cycles: its start bit began ten bits before.
TEST(PinTrace, ASentCharacterEndsWhenItsLastStopBitWent) {
    std::ostringstream out;
    PinTrace pins(out);
    const Cycles start = 20'000 - 10 * kBit;
    pins.uartOnPin(20'000, UartPin::TxD, {'A', k8N1, kBit});
    pins.finish(30'000);
    const Vcd vcd = parseVcd(out.str());
    const std::vector<VcdChange> expected = {
        {0, "1"},
        {ns(start), "0"},
        {ns(start + kBit), "1"},
        {ns(start + 2 * kBit), "0"},
        {ns(start + 7 * kBit), "1"},
        {ns(start + 8 * kBit), "0"},
        {ns(start + 9 * kBit), "1"},
    };
    EXPECT_EQ(changes(vcd, "pins.txd"), expected);
    EXPECT_EQ(changes(vcd, "pins.rxd"), (std::vector<VcdChange>{{0, "1"}}));
}

// A received character told after a sent one that ended later than it
// began: the file still goes forward in time, each edge where it belongs.
TEST(PinTrace, EdgesToldLateGoInTimeOrderWithTheOtherPins) {
    std::ostringstream out;
    PinTrace pins(out);
    pins.startInput(0, false);
    pins.uartOnPin(11 * kBit, UartPin::TxD, {0x00, k8N1, kBit});  // low from 1 to 10 bits
    pins.startInput(11 * kBit + 5, true);
    pins.uartOnPin(13 * kBit, UartPin::RxD, {'S', k7E1, kBit});  // began at 3 bits
    pins.finish(14 * kBit);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    for (size_t i = 1; i < vcd.stamps.size(); ++i) EXPECT_LT(vcd.stamps[i - 1], vcd.stamps[i]) << i;

    EXPECT_EQ(changes(vcd, "pins.txd"), (std::vector<VcdChange>{{0, "1"}, {ns(kBit), "0"}, {ns(10 * kBit), "1"}}));
    // 'S' = 1 1 0 0 1 0 1, even parity 0: edges at bits 0 1 3 5 6 7 8 9 of its frame
    std::vector<VcdChange> rxd = {{0, "1"}};
    bool level = false;
    for (const Cycles bit : {0, 1, 3, 5, 6, 7, 8, 9}) {
        rxd.push_back({ns((3 + bit) * kBit), level ? "1" : "0"});
        level = !level;
    }
    EXPECT_EQ(changes(vcd, "pins.rxd"), rxd);
    EXPECT_EQ(changes(vcd, "pins.gp2_1"), (std::vector<VcdChange>{{0, "0"}, {ns(11 * kBit + 5), "1"}}));
}

// A long run with one pin quiet: what the trace holds back stays within the
// longest character, so the file grows as the run goes.
TEST(PinTrace, WritesAsTheRunGoesWhenOnePinIsQuiet) {
    std::ostringstream out;
    PinTrace pins(out);
    const Cycles character = 10 * kBit;
    Cycles end = kBit;  // the first character begins after time 0, where the trace's initial values are
    while (end < 3 * board::Uart::kLongestCharacterCycles) {
        end += character;
        pins.uartOnPin(end, UartPin::TxD, {0x55, k8N1, kBit});
    }
    const std::string before = out.str();
    pins.finish(end);
    const Vcd written = parseVcd(before);
    EXPECT_GE(written.stamps.back(), ns(end - board::Uart::kLongestCharacterCycles - character));
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    EXPECT_EQ(changes(vcd, "pins.txd").size(), 1 + 10 * ((end - kBit) / character));  // 0x55 toggles every bit
}

}  // namespace
}  // namespace vostrel::trace::test
