// A character on the UART's pins: the format COMCON0's bits give, the
// frame's edges for each format, and the frames the model tells of as its
// characters cross TxD and RxD.
#include <gtest/gtest.h>

#include <vector>

#include "BoardBench.h"
#include "UartLine.h"

namespace vostrel::board::test {
namespace {

struct FormatCase {
    uint32_t comcon0;
    UartFormat format;
    unsigned bits;
};

const FormatCase kFormatCases[] = {
    {0x00, {5, UartParity::None, 1}, 7},   // as after reset
    {0x03, {8, UartParity::None, 1}, 10},  // the demonstration's
    {0x06, {7, UartParity::None, 2}, 10},
    {0x0B, {8, UartParity::Odd, 1}, 11},
    {0x1A, {7, UartParity::Even, 1}, 10},
    {0x2D, {6, UartParity::One, 2}, 10},
    {0x3F, {8, UartParity::Zero, 2}, 12},
    {0x33, {8, UartParity::None, 1}, 10},  // parity select without parity enable
    {0xC3, {8, UartParity::None, 1}, 10},  // break and divisor access are no format
};

TEST(UartLine, ComCon0BitsGiveDataBitsParityAndStopBits) {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(testing::Message() << "COMCON0 " << c.comcon0);
        EXPECT_EQ(uartFormat(c.comcon0), c.format);
        EXPECT_EQ(frameBits(c.format), c.bits);
    }
}

struct FrameCase {
    uint32_t comcon0;
    uint8_t data;
    Cycles start, bit;
    LineEdges edges;
};

// Worked by hand: start low, data least significant bit first, the parity
// bit, stop bits high; the line is high before and stays high after.
const FrameCase kFrameCases[] = {
    // 'A' = 0x41, 8N1, one bit of divisor 33: 0 | 1 0 0 0 0 0 1 0 | 1
    {0x03, 'A', 0, 1056, {{0, false}, {1056, true}, {2112, false}, {7392, true}, {8448, false}, {9504, true}}},
    // 0x00: the start bit and eight data bits low, high at the stop bit
    {0x03, 0x00, 500, 32, {{500, false}, {500 + 9 * 32, true}}},
    // 0xFF: only the start bit is low
    {0x03, 0xFF, 7, 10, {{7, false}, {17, true}}},
    // 'S' = 0x53, 7 even: 1 1 0 0 1 0 1, four ones, parity 0
    {0x1A, 'S', 1000, 100,
     {{1000, false}, {1100, true}, {1300, false}, {1500, true}, {1600, false}, {1700, true}, {1800, false},
      {1900, true}}},
    // 'S', 7 odd: parity 1, so the line rises at the last data bit for good
    {0x0A, 'S', 1000, 100, {{1000, false}, {1100, true}, {1300, false}, {1500, true}, {1600, false}, {1700, true}}},
    // 0x2A, 6 odd: 0 1 0 1 0 1, three ones, parity 0
    {0x09, 0x2A, 0, 10,
     {{0, false}, {20, true}, {30, false}, {40, true}, {50, false}, {60, true}, {70, false}, {80, true}}},
    // 0xFF at 5 bits and stick parity one, two stop bits: bits above the
    // data bits go nowhere
    {0x2C, 0xFF, 0, 10, {{0, false}, {10, true}}},
    // 0xE0 at 5 bits: all its data bits are 0
    {0x00, 0xE0, 0, 10, {{0, false}, {60, true}}},
    // 0x00, 8 bits, stick parity zero: low through the parity bit
    {0x3B, 0x00, 0, 32, {{0, false}, {320, true}}},
    // 0x01, 8 even: one 1, parity 1
    {0x1B, 0x01, 0, 10, {{0, false}, {10, true}, {20, false}, {90, true}}},
};

TEST(UartLine, FrameEdgesFallAtTheStartBitAndEndHigh) {
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(testing::Message() << "COMCON0 " << c.comcon0 << " data " << int(c.data));
        EXPECT_EQ(frameEdges(uartFormat(c.comcon0), c.data, c.start, c.bit), c.edges);
    }
}

// A character crosses the line in the format and at the pace it started
// with, even when COMCON0 changes while it goes out.
TEST(UartLine, SentCharacterCarriesTheFormatAndBitTimeItStartedWith) {
    Board b({});
    std::vector<BoardEvent> events;
    b.setEventObserver([&events](const BoardEvent& e) {
        if (e.kind == EventKind::UartSent) events.push_back(e);
    });
    configureUart(b, 33, 0x1A);  // 7 even: 10 bits of 1056 cycles
    wr(b, Z_COMTX, 'S');
    configureUart(b, 16, 0x03);
    b.advanceTo(10 * 1056);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 10u * 1056);
    EXPECT_EQ(events[0].value, uint32_t{'S'});
    EXPECT_EQ(events[0].lineFormat, 0x1A);
    EXPECT_EQ(events[0].bitCycles, 1056u);
}

// Every character on RxD is told of as its stop bit ends: those that land
// and those lost to an overrun, in the format in force then.
TEST(UartLine, ReceivedCharactersAreToldWhetherTheyLandOrAreLost) {
    Board b({});
    std::vector<BoardEvent> events;
    b.setEventObserver([&events](const BoardEvent& e) {
        if (e.kind == EventKind::UartLanded || e.kind == EventKind::UartOverrun) events.push_back(e);
    });
    configureUart(b, 33, 0x02);  // 7 data bits, no parity: 9 bits
    for (const int c : {int{'x'}, 0xF9}) b.uartReceive(static_cast<uint8_t>(c), 100);
    const Cycles character = 9 * 1056;
    b.advanceTo(100 + character);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::UartLanded);
    EXPECT_EQ(events[0].time, 100u);
    EXPECT_EQ(events[1].kind, EventKind::UartOverrun);
    EXPECT_EQ(events[1].time, 100 + character);
    EXPECT_EQ(events[1].value, 0x79u);  // the data bits of the format
    for (const BoardEvent& e : events) {
        EXPECT_EQ(e.lineFormat, 0x02);
        EXPECT_EQ(e.bitCycles, 1056u);
    }
}

}  // namespace
}  // namespace vostrel::board::test
