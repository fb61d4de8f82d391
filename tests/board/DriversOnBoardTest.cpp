// The host-built drivers against the board: the same calls the firmware
// makes, with time passing as a processor would spend it on bus accesses.
#include <gtest/gtest.h>

#include <vector>

#include "Board.h"
#include "Bus.h"
#include "ClockedBoard.h"
#include "LibADCPell.h"
#include "LibDACPell.h"
#include "LibTimPell.h"
#include "LibUrtPell.h"
#include "ioVostrel.h"

// The driver's putchar. The host build names it VostrelPutchar, so that the
// C library's putchar stays with the host program.
extern "C" int VostrelPutchar(int iChar);

namespace vostrel::board::test {
namespace {

struct Sent {
    uint8_t byte;
    Cycles when;
};

TEST(DriversOnBoard, PutcharSendsAtBaudCode4Pace) {
    Board board({});
    std::vector<Sent> sent;
    board.setUartSink([&](uint8_t byte, Cycles when) { sent.push_back({byte, when}); });
    Cycles txWrite = 0;
    board.setAccessObserver([&](const AccessEvent& e) {
        if (e.write && e.address == MMR_BASE + Z_COMTX && e.width == 4) txWrite = e.time;
    });
    ClockedBoard bus(board);
    ScopedBus scoped(bus);

    UrtCfg(0, 4, 3);
    EXPECT_EQ(board.uartDivisor(), 33u);
    EXPECT_EQ(board.peek(MMR_BASE + Z_GP1CON) & 0xFF, 0x11u);
    EXPECT_EQ(VostrelPutchar('A'), 'A');
    ASSERT_EQ(sent.size(), 1u);  // putchar waits for the character to go out
    EXPECT_EQ(sent[0].byte, 'A');
    EXPECT_EQ(sent[0].when, txWrite + 10560);
    EXPECT_GE(board.now(), sent[0].when);
    EXPECT_LT(board.now(), sent[0].when + 2 * ClockedBoard::kCyclesPerAccess);
}

TEST(DriversOnBoard, PutcharFollowsALineFeedWithACarriageReturnOnTheLine) {
    Board board({});
    std::vector<Sent> sent;
    board.setUartSink([&](uint8_t byte, Cycles when) { sent.push_back({byte, when}); });
    ClockedBoard bus(board);
    ScopedBus scoped(bus);
    UrtCfg(0, 4, 3);
    VostrelPutchar('\n');
    VostrelPutchar('x');
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].byte, '\n');
    EXPECT_EQ(sent[1].byte, '\r');
    EXPECT_EQ(sent[2].byte, 'x');
    // The carriage return goes out as soon as putchar has seen the line feed's end.
    EXPECT_GE(sent[1].when - sent[0].when, 10560u + ClockedBoard::kCyclesPerAccess);
    EXPECT_LE(sent[1].when - sent[0].when, 10560u + 2 * ClockedBoard::kCyclesPerAccess);
}

TEST(DriversOnBoard, DivisorShiftKeepsTheLineRate) {
    BoardConfig config;
    config.powcon1 = 1u << 3;
    Board board(std::move(config));
    ClockedBoard bus(board);
    ScopedBus scoped(bus);
    UrtCfg(0, 4, 3);
    EXPECT_EQ(board.uartDivisor(), 16u);
    EXPECT_EQ(board.uartCharacterCycles(), 10u * 32 * 16 * 2);
}

TEST(DriversOnBoard, ReceivedCharacterIsSeenByUrtStaAndTakenByUrtRd) {
    Board board({});
    ClockedBoard bus(board);
    ScopedBus scoped(bus);
    UrtCfg(0, 4, 3);
    EXPECT_EQ(UrtSta() & 1, 0);
    board.uartReceive('5', board.now() + 100);
    board.advanceTo(board.now() + 100);
    EXPECT_EQ(UrtSta() & 1, 1);
    EXPECT_EQ(UrtRd(), '5');
    EXPECT_EQ(UrtSta() & 1, 0);
    EXPECT_EQ(UrtWr('5'), 1);
    EXPECT_EQ(UrtWr('6'), 0);  // the echo went out just now: busy
}

TEST(DriversOnBoard, AdcReadsTheCodeOfTheSetVoltageAndStepsTheGain) {
    BoardConfig config;
    config.adc0Volts = [](double) { return 0.15; };
    config.adc1Volts = [](double) { return -0.3; };
    Board board(std::move(config));
    ClockedBoard bus(board);
    ScopedBus scoped(bus);
    ADC0CON = 0x8000;
    ADC1CON = 0x8000;
    AdcFlt(127, 0, 0xC080);
    AdcGo(3, 1, 0, 0);
    EXPECT_EQ(board.peek(MMR_BASE + Z_ADCFLT), 0xC0FFu);

    int main = 0, aux = 0;
    EXPECT_EQ(AdcRd(&main, &aux), 0);  // nothing converted yet
    board.advanceTo(board.now() + board.adcConversionPeriod());
    const int status = AdcRd(&main, &aux);
    EXPECT_EQ(status, 0x17);  // both new; 0.15 V is a small reading: step up
    EXPECT_EQ(main, 0x02000000);  // 0x100000 << 5: 0.15 V on the 1.2 V scale of 2^28
    EXPECT_EQ(aux, -(0x200000 << 5));
    EXPECT_EQ(AdcAdj(status), 1);
    EXPECT_EQ(board.adc0GainCode(), 1u);
    EXPECT_EQ(AdcRd(&main, &aux), 0);  // the new-result bits were cleared by the reads

    board.advanceTo(board.now() + board.adcConversionPeriod());
    EXPECT_EQ(AdcRd(&main, &aux) & 0x1, 0x1);
    EXPECT_EQ(main, 0x02000000);  // twice the code, divided by the gain again
    EXPECT_EQ(board.peek(MMR_BASE + Z_ADC0DAT), 0x200000u);
}

TEST(DriversOnBoard, DacOutReadsBackAndMovesTheOutput) {
    Board board({});
    ClockedBoard bus(board);
    ScopedBus scoped(bus);
    EXPECT_EQ(DacCfg(0, 0, 0), 0x10);
    EXPECT_EQ(DacOut(0, 0x02000000), 0x02000000);
    EXPECT_DOUBLE_EQ(board.dacLevel(), 0.15);
}

TEST(DriversOnBoard, FirmwareTimerStartUpCountsAndCaptures) {
    Board board({});
    ClockedBoard bus(board);
    ScopedBus scoped(bus);
    TCfg(0, 8, 0, 1);
    TCfg(3, 0, 0, 1);
    TMod(0, 1, 0);
    TMod(3, 0, 0);
    TCap(0, 11);  // capture on a received character
    TGo(0, 0x100000, 1);
    TGo(3, 0x3000, 1);
    EXPECT_EQ(board.timerControl(0), 0x291C8u);
    EXPECT_EQ(board.timerControl(3), 0xC0u);

    const Cycles started = board.now();
    board.advanceTo(started + 256 * 100);
    const uint32_t val0 = static_cast<uint32_t>(TGo(0, 0, 2));
    EXPECT_NEAR(double(0x100000 - val0), 100.0, 1.0);  // prescale 256
    const uint32_t val3 = static_cast<uint32_t>(TGo(3, 0, 2));
    EXPECT_EQ(val3, board.timerValue(3));
    EXPECT_LE(val3, 0x3000u);

    const Cycles arrival = board.now() + 256 * 10;
    board.uartReceive('k', arrival);
    board.advanceTo(arrival + 1);
    EXPECT_EQ(static_cast<uint32_t>(TCap(0, -1)), board.timerCapture(0));
    EXPECT_NE(board.timerCapture(0), 0u);
}

}  // namespace
}  // namespace vostrel::board::test
