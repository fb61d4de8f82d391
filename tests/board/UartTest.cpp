// The UART model: the line's pace, the transmitter's status bits, the
// divisor-access bit, the receiver that loses what the chip loses, and the
// receive FIFO with host input held back.
#include <gtest/gtest.h>

#include <vector>

#include "BoardBench.h"

namespace vostrel::board::test {
namespace {

constexpr uint32_t kRxWaits = 1u << 0;
constexpr uint32_t kOverrun = 1u << 1;
constexpr uint32_t kHoldingEmpty = 1u << 5;
constexpr uint32_t kIdle = 1u << 6;
// Ten bits are a start bit, eight data bits and a stop bit, each 32 * 33 cycles, 10560 in all.
constexpr Cycles kChar = 10 * 32 * 33;  // baud code 4: divisor 33, 8N1

TEST(Uart, CharacterTakesItsLineTimeWithBit6ClearUntilTheLastStopBit) {
    Board b({});
    std::vector<SentByte> sent;
    recordUart(b, sent);
    b.advanceTo(1000);
    configureUart(b, 33, 0x03);
    ASSERT_EQ(kChar, 10560u);
    EXPECT_EQ(rd(b, Z_COMSTA0) & kIdle, kIdle);

    wr(b, Z_COMTX, 'A');
    EXPECT_EQ(rd(b, Z_COMSTA0) & kIdle, 0u);
    EXPECT_EQ(b.nextChangeOf(at(Z_COMSTA0)), 1000 + kChar);

    // The byte reaches the observer when its last stop bit ends, not when it is written, so one
    // cycle earlier nothing has been sent.
    b.advanceTo(1000 + kChar - 1);
    EXPECT_EQ(rd(b, Z_COMSTA0) & kIdle, 0u);
    EXPECT_TRUE(sent.empty());

    b.advanceTo(1000 + kChar);
    EXPECT_EQ(rd(b, Z_COMSTA0) & kIdle, kIdle);
    EXPECT_EQ(sent, (std::vector<SentByte>{{'A', 1000 + kChar}}));
    EXPECT_EQ(b.nextChangeOf(at(Z_COMSTA0)), kNever);
}

struct PaceCase {
    uint8_t format;       // COMCON0
    uint32_t divisor;
    unsigned clockShift;  // POWCON1 bits 3-4
    Cycles cycles;
};

// Data bits 5-8 (bits 0-1), a second stop bit (bit 2), parity (bit 3), the
// clock division, and divisor 0.
constexpr PaceCase kPaceCases[] = {
    {0x03, 33, 0, 10 * 32 * 33},
    {0x00, 33, 0, 7 * 32 * 33},
    {0x01, 33, 0, 8 * 32 * 33},
    {0x07, 33, 0, 11 * 32 * 33},
    {0x0B, 33, 0, 11 * 32 * 33},
    {0x0F, 33, 0, 12 * 32 * 33},
    {0x03, 533, 0, 10 * 32 * 533},
    {0x03, 16, 1, 10 * 32 * 16 * 2},
    {0x03, 4, 3, 10 * 32 * 4 * 8},
    {0x03, 0, 0, 10 * 32 * 65536},
};

// Character time is bits * 32 * divisor, shifted left by the clock shift. Format 0x0F gives 1
// start, 8 data, 1 parity and 2 stop bits, 12 in all; divisor 4 at shift 3 gives 10 * 32 * 4 * 8 =
// 10240 cycles. Divisor 0 counts as 65536.
TEST(Uart, PaceFollowsFormatDivisorAndClockDivision) {
    for (const PaceCase& c : kPaceCases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " divisor " << c.divisor << " shift "
                                        << c.clockShift);
        BoardConfig config;
        config.powcon1 = c.clockShift << 3;
        Board b(std::move(config));
        std::vector<SentByte> sent;
        recordUart(b, sent);
        configureUart(b, c.divisor, c.format);
        EXPECT_EQ(b.uartCharacterCycles(), c.cycles);
        wr(b, Z_COMTX, 0x15);
        EXPECT_EQ(b.nextChangeOf(at(Z_COMSTA0)), c.cycles);
        b.advanceTo(c.cycles - 1);
        EXPECT_TRUE(sent.empty());
        b.advanceTo(c.cycles);
        EXPECT_EQ(sent, (std::vector<SentByte>{{0x15, c.cycles}}));
    }
}

TEST(Uart, DivisorZeroIsReportedOnce) {
    Board b({});
    configureUart(b, 0, 0x03);
    wr(b, Z_COMTX, 'x');
    // Divisor 0 makes a character last about 21 million cycles, so the test asks the board for the
    // end. The second character then goes out under the same divisor without a second warning.
    b.advanceTo(b.nextChangeOf(at(Z_COMSTA0)));
    wr(b, Z_COMTX, 'y');
    EXPECT_EQ(warningsMentioning(b, "divisor 0"), 1u);
}

TEST(Uart, CharactersKeepOnlyTheDataBitsOfTheFormat) {
    Board b({});
    std::vector<SentByte> sent;
    recordUart(b, sent);
    // At divisor 1 a character takes 7 * 32 = 224 cycles, so both directions are done by cycle
    // 1000.
    configureUart(b, 1, 0x00);  // 5 data bits, as after reset
    wr(b, Z_COMTX, 0x1C1);
    b.uartReceive('p', 0);
    b.advanceTo(1000);
    ASSERT_EQ(sent.size(), 1u);
    // Five data bits keep the low end of the value: 0x1C1 & 0x1F is 0x01.
    EXPECT_EQ(sent[0].byte, 0x01);
    EXPECT_EQ(rd(b, Z_COMRX), uint32_t{'p' & 0x1F});
}

TEST(Uart, SecondCharacterWaitsInTheHoldingRegisterAndAThirdIsLost) {
    Board b({});
    std::vector<SentByte> sent;
    recordUart(b, sent);
    configureUart(b, 33, 0x03);
    wr(b, Z_COMTX, 'a');
    // The first character moves on at once to be sent, so the holding register is free again while
    // the line is busy.
    EXPECT_EQ(rd(b, Z_COMSTA0), kHoldingEmpty);
    wr(b, Z_COMTX, 'b');
    // One character on the line and one waiting: neither bit is set, and firmware that writes now
    // loses its character, as 'c' does.
    EXPECT_EQ(rd(b, Z_COMSTA0), 0u);
    wr(b, Z_COMTX, 'c');
    EXPECT_EQ(b.uartLostCharacters(), 1u);
    EXPECT_EQ(warningsMentioning(b, "lost"), 1u);

    b.advanceTo(kChar);
    EXPECT_EQ(rd(b, Z_COMSTA0), kHoldingEmpty);  // 'b' now goes out
    b.advanceTo(2 * kChar);
    EXPECT_EQ(rd(b, Z_COMSTA0), kHoldingEmpty | kIdle);
    EXPECT_EQ(sent, (std::vector<SentByte>{{'a', kChar}, {'b', 2 * kChar}}));
}

TEST(Uart, DivisorAccessBitSwitchesTheSharedAddresses) {
    Board b({});
    wr(b, Z_COMIEN0, 0x5);  // the interrupt enables, bit 7 clear
    // Bit 7 turns the two shared addresses into the divisor's low and high bytes until it is
    // cleared again.
    wr8(b, Z_COMCON0, 0x83);
    wr8(b, Z_COMTX, 0x21);
    wr8(b, Z_COMIEN0, 0x02);
    EXPECT_EQ(rd(b, Z_COMTX), 0x21u);
    EXPECT_EQ(rd(b, Z_COMIEN0), 0x02u);
    EXPECT_STREQ(b.registerNameForAccess(at(Z_COMTX), true), "COMDIV0");
    EXPECT_STREQ(b.registerNameForAccess(at(Z_COMIEN0), false), "COMDIV1");
    // The byte written at COMTX's address went into the divisor, so no character may have started.
    EXPECT_FALSE(b.uartTransmitting());

    wr8(b, Z_COMCON0, 0x03);
    // The high byte 0x02 and low byte 0x21 make 0x221.
    EXPECT_EQ(b.uartDivisor(), 0x221u);
    // The interrupt enables kept their value while the divisor was reached through the same
    // address.
    EXPECT_EQ(rd(b, Z_COMIEN0), 0x5u);
    EXPECT_EQ(rd(b, Z_COMCON0), 0x03u);
    EXPECT_STREQ(b.registerNameForAccess(at(Z_COMTX), true), "COMTX");
    EXPECT_STREQ(b.registerNameForAccess(at(Z_COMTX), false), "COMRX");
    EXPECT_STREQ(b.registerNameForAccess(at(Z_COMIEN0), true), "COMIEN0");
}

TEST(Uart, HeldCharactersLandAtLinePaceAndReadInOrder) {
    Board b({});
    configureUart(b, 33, 0x03);
    for (uint8_t c : {'x', 'y', 'z'}) b.uartReceive(c, 100, UartRx::Hold);
    EXPECT_EQ(rd(b, Z_COMSTA0) & kRxWaits, 0u);
    EXPECT_EQ(b.nextChangeOf(at(Z_COMSTA0)), 100u);

    b.advanceTo(100);
    EXPECT_EQ(rd(b, Z_COMSTA0) & kRxWaits, kRxWaits);
    EXPECT_EQ(b.uartRxFifoCount(), 1u);
    EXPECT_EQ(b.nextChangeOf(at(Z_COMSTA0)), 100 + kChar);
    b.advanceTo(100 + 2 * kChar - 1);
    EXPECT_EQ(b.uartRxFifoCount(), 2u);
    b.advanceTo(100 + 2 * kChar);
    EXPECT_EQ(b.uartRxFifoCount(), 3u);
    EXPECT_EQ(b.uartPendingInput(), 0u);

    EXPECT_EQ(rd(b, Z_COMRX), uint32_t{'x'});
    EXPECT_EQ(rd(b, Z_COMRX), uint32_t{'y'});
    EXPECT_EQ(rd(b, Z_COMRX), uint32_t{'z'});
    EXPECT_EQ(rd(b, Z_COMSTA0) & kRxWaits, 0u);
    EXPECT_EQ(rd(b, Z_COMRX), 0u);  // nothing waits
}

TEST(Uart, InputWaitsOutsideAFullFifoAndIsNeverDropped) {
    Board b({});
    configureUart(b, 33, 0x03);
    constexpr unsigned kSent = 20;
    for (unsigned i = 0; i < kSent; ++i) b.uartReceive(static_cast<uint8_t>('A' + i), 0, UartRx::Hold);
    b.advanceTo(100 * kChar);
    EXPECT_EQ(b.uartRxFifoCount(), Uart::kRxFifoDepth);
    EXPECT_EQ(b.uartPendingInput(), kSent - Uart::kRxFifoDepth);
    EXPECT_EQ(b.nextChangeOf(at(Z_COMSTA0)), kNever);  // nothing can happen without a read

    EXPECT_EQ(rd(b, Z_COMRX), uint32_t{'A'});
    EXPECT_EQ(b.uartRxFifoCount(), Uart::kRxFifoDepth);  // the next one took the place at once
    EXPECT_EQ(b.uartPendingInput(), kSent - Uart::kRxFifoDepth - 1);

    std::vector<uint32_t> got{'A'};
    while (rd(b, Z_COMSTA0) & kRxWaits) {
        got.push_back(rd(b, Z_COMRX));
        b.advanceTo(b.now() + kChar);
    }
    std::vector<uint32_t> expected;
    for (unsigned i = 0; i < kSent; ++i) expected.push_back('A' + i);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(b.uartPendingInput(), 0u);
}

// As on the chip: COMRX holds one character; one that completes while it
// still waits is lost, the waiting one is kept, and COMSTA0 bit 1 says so
// until COMSTA0 is read.
TEST(Uart, ALineCharacterThatFindsCOMRXFullIsLostAsAnOverrun) {
    Board b({});
    configureUart(b, 33, 0x03);
    for (uint8_t c : {'x', 'y', 'z'}) b.uartReceive(c, 100);
    b.advanceTo(100);
    EXPECT_EQ(b.peek(at(Z_COMSTA0)) & (kRxWaits | kOverrun), kRxWaits);
    // The receiver is full, yet the next character still completes on time.
    EXPECT_EQ(b.nextChangeOf(at(Z_COMSTA0)), 100 + kChar);
    b.advanceTo(100 + kChar);
    EXPECT_EQ(b.uartOverruns(), 1u);
    EXPECT_EQ(b.peek(at(Z_COMSTA0)) & kOverrun, kOverrun);  // a look clears nothing
    EXPECT_EQ(b.peek(at(Z_COMSTA0)) & kOverrun, kOverrun);
    EXPECT_EQ(b.nextChangeOf(at(Z_COMSTA0)), b.now() + 1);  // the next read changes it
    EXPECT_EQ(rd(b, Z_COMSTA0) & (kRxWaits | kOverrun), kRxWaits | kOverrun);
    EXPECT_EQ(rd(b, Z_COMSTA0) & (kRxWaits | kOverrun), kRxWaits);  // read once, then clear
    b.advanceTo(100 + 2 * kChar);
    EXPECT_EQ(b.uartOverruns(), 2u);
    EXPECT_EQ(b.uartPendingInput(), 0u);  // nothing waits on the host side
    EXPECT_EQ(rd(b, Z_COMRX), uint32_t{'x'});  // the one that waited is kept
    EXPECT_EQ(rd(b, Z_COMSTA0) & (kRxWaits | kOverrun), kOverrun);
    EXPECT_EQ(rd(b, Z_COMRX), 0u);
    EXPECT_EQ(b.nextChangeOf(at(Z_COMSTA0)), kNever);
}

// A firmware that reads each character within its character time loses
// none: one per character time, each at its own time.
TEST(Uart, ALineCharacterReadInTimeIsNotLost) {
    Board b({});
    configureUart(b, 33, 0x03);
    const std::string sent = "abcd";
    for (char c : sent) b.uartReceive(static_cast<uint8_t>(c), 100);
    std::string got;
    for (size_t i = 0; i < sent.size(); ++i) {
        const Cycles landed = 100 + i * kChar;
        b.advanceTo(landed - 1);
        EXPECT_EQ(rd(b, Z_COMSTA0) & kRxWaits, 0u) << i;
        b.advanceTo(landed + kChar - 1);  // the last moment before the next one completes
        got += static_cast<char>(rd(b, Z_COMRX));
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(b.uartOverruns(), 0u);
    EXPECT_EQ(rd(b, Z_COMSTA0) & kOverrun, 0u);
}

TEST(Uart, InputGivenForThePastArrivesNowWithAWarning) {
    Board b({});
    configureUart(b, 33, 0x03);
    b.advanceTo(5000);
    b.uartReceive('q', 10);
    // The time asked for, 10, is already past at 5000, so the character is there without the clock
    // moving.
    EXPECT_EQ(rd(b, Z_COMSTA0) & kRxWaits, kRxWaits);
    EXPECT_EQ(warningsMentioning(b, "arrives now"), 1u);
}

TEST(Uart, PeekDoesNotTakeTheReceivedCharacter) {
    Board b({});
    configureUart(b, 33, 0x03);
    b.uartReceive('p', 0);
    // Reading COMRX takes a character out of the FIFO, whereas peek must leave it there, so two
    // peeks see the same one and the later read still gets it.
    EXPECT_EQ(b.peek(at(Z_COMRX)), uint32_t{'p'});
    EXPECT_EQ(b.peek(at(Z_COMRX)), uint32_t{'p'});
    EXPECT_EQ(b.uartRxFifoCount(), 1u);
    EXPECT_EQ(rd(b, Z_COMRX), uint32_t{'p'});
    EXPECT_EQ(b.uartRxFifoCount(), 0u);
}

}  // namespace
}  // namespace vostrel::board::test
