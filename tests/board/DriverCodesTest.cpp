// The named codes of the driver headers, passed to the host-built drivers
// on the board: each does what its name says there (a rate, a format, a
// status bit, a capture event), so a name that slips to the wrong code
// shows up as the wrong behaviour, not as a different number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Board.h"
#include "Bus.h"
#include "ClockedBoard.h"
#include "LibADCPell.h"
#include "LibDACPell.h"
#include "LibTimPell.h"
#include "LibUrtPell.h"
#include "ioVostrel.h"

// Passes the drivers' named codes to the host-built drivers and checks what the simulated board
// then does: its line rate, tick rate, captured count, gain or output level. A test makes a Board,
// wraps it in a ClockedBoard and installs that with ScopedBus; from then on driver calls and
// register names such as ADC0CON act on that board, and their bus accesses move its clock. The
// ScopedBus must therefore exist before the first driver call. Waits are mostly counted from
// now(), because the set-up has already spent cycles.
extern "C" int VostrelPutchar(int iChar);  // the driver's putchar, renamed on the host
extern "C" void configureFromC(void);      // DriverCodesFromC.c

namespace vostrel::board::test {
namespace {

// The undivided core clock, which ties board cycles to seconds: divided by 256 it gives 40000
// timer ticks a second.
constexpr double kCyclesPerSecond = 10.24e6;

// ---------------------------------------------------------------- UART

struct BaudRow {
    int code;
    double nominal;  // the rate in the name
    double line;     // the rate the header says the line runs at
};
// Every named code: the board's line rate is the one the header gives, and
// of all the names' rates the nearest is the row's own.
const BaudRow kBaudRows[] = {
    {URT_BAUD_600, 600, 600.4},        {URT_BAUD_1200, 1200, 1203},     {URT_BAUD_2400, 2400, 2406},
    {URT_BAUD_4800, 4800, 4848},       {URT_BAUD_9600, 9600, 9697},     {URT_BAUD_19200, 19200, 20000},
    {URT_BAUD_38400, 38400, 40000},    {URT_BAUD_57600, 57600, 64000},  {URT_BAUD_115200, 115200, 160000},
    {URT_BAUD_230400, 230400, 320000},
};

// Gets bits per second from the length of one character in cycles. The caller must count the
// start, parity and stop bits as well as the data: at URT_BAUD_9600 a 10-bit character takes 10560
// cycles, and 10.24e6 * 10 / 10560 is about 9697.
double lineRate(const Board& board, unsigned bitsPerCharacter) {
    return kCyclesPerSecond * bitsPerCharacter / static_cast<double>(board.uartCharacterCycles());
}

TEST(DriverCodes, EachBaudCodeRunsTheLineAtItsNamedRate) {
    for (const BaudRow& row : kBaudRows) {
        SCOPED_TRACE("nominal " + std::to_string(row.nominal));
        Board board({});
        ClockedBoard bus(board);
        ScopedBus scoped(bus);
        UrtCfg(0, row.code, URT_DATA_8);
        const double rate = lineRate(board, 10);  // start, 8 data, stop
        // The table's rates are rounded (9696.97 stands as 9697), so a match within 0.1 percent is
        // enough.
        EXPECT_NEAR(rate, row.line, row.line * 0.001);
        const BaudRow* nearest = &kBaudRows[0];
        // Nearness is measured as a ratio, through logarithms, so that low and high rates are
        // judged alike. The closest call is 160000: it is 1.39 times 115200, while 230400 is 1.44
        // times it, so 115200 is still the nearest name.
        for (const BaudRow& other : kBaudRows)
            if (std::fabs(std::log(rate / other.nominal)) < std::fabs(std::log(rate / nearest->nominal)))
                nearest = &other;
        EXPECT_EQ(nearest->nominal, row.nominal);
    }
}

struct FormatRow {
    const char* name;
    int format;
    // The full count on the line: 8 data bits with parity and 2 stop bits make 1 + 8 + 1 + 2 = 12.
    unsigned bitsPerCharacter;  // start, data, parity, stop
    // Bits above the data width are dropped, so 5 data bits leave 0x1F of the 0xFF sent.
    int received;               // what 0xFF on the line reads as
};

TEST(DriverCodes, FormatCodesComposeIntoTheCharacterOnTheLine) {
    const FormatRow rows[] = {
        {"5 data bits", URT_DATA_5, 7, 0x1F},
        {"6 data bits, 2 stop bits", URT_DATA_6 | URT_STOP_2, 9, 0x3F},
        {"7 data bits, parity", URT_DATA_7 | URT_PARITY, 10, 0x7F},
        {"8 data bits", URT_DATA_8 | URT_STOP_1 | URT_PARITY_NONE, 10, 0xFF},
        {"8 data bits, parity, 2 stop bits", URT_DATA_8 | URT_PARITY | URT_STOP_2, 12, 0xFF},
    };
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.name);
        Board board({});
        ClockedBoard bus(board);
        ScopedBus scoped(bus);
        UrtCfg(0, URT_BAUD_9600, row.format);
        // A bit lasts 32 * 33 cycles, 33 being the divisor for 9600 baud, so a 7-bit character
        // takes 7392 cycles and a 12-bit one 12672.
        EXPECT_EQ(board.uartCharacterCycles(), Cycles{row.bitsPerCharacter} * 32 * 33);
        // The arrival time must lie ahead of the board's clock, which UrtCfg has already moved;
        // the advance to 20 cycles on then passes it.
        board.uartReceive(0xFF, board.now() + 10);
        board.advanceTo(board.now() + 20);
        // Stops here if nothing arrived, since the value UrtRd returns would then say nothing
        // about the format.
        ASSERT_TRUE(UrtSta() & URT_STA_RX_READY);
        EXPECT_EQ(UrtRd(), row.received);
    }
}

TEST(DriverCodes, UartStatusBitsFollowTheLine) {
    Board board({});
    ClockedBoard bus(board);
    ScopedBus scoped(bus);
    UrtCfg(0, URT_BAUD_9600, URT_DATA_8);
    EXPECT_EQ(UrtSta() & (URT_STA_RX_READY | URT_STA_OVERRUN), 0);
    EXPECT_TRUE(UrtSta() & URT_STA_TX_FREE);

    // Two characters while none is read: the second is lost.
    const Cycles first = board.now() + 100;
    board.uartReceive('a', first);
    board.uartReceive('b', first + board.uartCharacterCycles());
    // Two character times after the first arrival is one past the second, so both are in before
    // the status is read.
    board.advanceTo(first + 2 * board.uartCharacterCycles());
    // Read once and kept, because the read itself clears the overrun bit: a second call for the
    // second check would find it gone.
    const int status = UrtSta();
    EXPECT_TRUE(status & URT_STA_RX_READY);
    EXPECT_TRUE(status & URT_STA_OVERRUN);
    EXPECT_FALSE(UrtSta() & URT_STA_OVERRUN);  // the read cleared it
    // The waiting character survives an overrun and the later one is dropped; taking it with UrtRd
    // also clears the ready bit.
    EXPECT_EQ(UrtRd(), 'a');
    EXPECT_FALSE(UrtSta() & URT_STA_RX_READY);

    // A return of 1 means the character was accepted. The transmitter then stays busy until a full
    // character time has passed.
    EXPECT_EQ(UrtWr('x'), 1);
    EXPECT_FALSE(UrtSta() & URT_STA_TX_FREE);
    board.advanceTo(board.now() + board.uartCharacterCycles());
    EXPECT_TRUE(UrtSta() & URT_STA_TX_FREE);
}

// ---------------------------------------------------------------- timers

TEST(DriverCodes, PrescalerAndClockSourceCodesSetTheTickRate) {
    struct Row {
        const char* name;
        int prescale, source;
        uint32_t powcon1;  // bits 3-4: the core clock's division
        // Worked from 10.24 MHz: halved and divided by 16 it is 320000, while the undivided source
        // keeps 640000 whatever POWCON1 says. The external pin has no clock on this board, hence
        // 0.
        double ticksPerSecond;
    } const rows[] = {
        {"core clock / 256", TIM_PRESCALE_256, TIM_CLK_CORE, 0, 40000},
        {"core clock / 16, itself halved", TIM_PRESCALE_16, TIM_CLK_CORE, 1u << 3, 320000},
        {"undivided clock / 16, the core halved", TIM_PRESCALE_16, TIM_CLK_UNDIVIDED, 1u << 3, 640000},
        {"core clock / 32768", TIM_PRESCALE_32768, TIM_CLK_CORE, 0, 312.5},
        {"32 kHz oscillator", TIM_PRESCALE_1, TIM_CLK_32KHZ, 0, 32768},
        {"external pin", TIM_PRESCALE_1, TIM_CLK_EXTERNAL, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoardConfig config;
        // The division has to be in the configuration, as the board starts with it and the drivers
        // are called only afterwards.
        config.powcon1 = row.powcon1;
        Board board(std::move(config));
        ClockedBoard bus(board);
        ScopedBus scoped(bus);
        TCfg(1, row.prescale, row.source, TIM_PERIODIC);
        // As an unsigned count -1 is 0xFFFFFFFF, so the timer is nowhere near its end when the
        // rate is asked for.
        TGo(1, -1, TIM_START);
        EXPECT_DOUBLE_EQ(board.timerTicksPerSecond(1), row.ticksPerSecond);
    }
}

TEST(DriverCodes, PeriodicReloadsFreeRunningWraps) {
    struct Row {
        int periodic;
        // Bounds instead of one value, because the bus accesses around the wait add ticks of their
        // own. Counting down 150 from 99 passes zero by about 50: a periodic timer is then back
        // inside 0 to 99, a free-running one a little below 0xFFFFFFFF.
        uint32_t lowest, highest;  // the count 150 ticks after a start from 99
    } const rows[] = {
        {TIM_PERIODIC, 0, 99},
        {TIM_FREE_RUNNING, 0xFFFF0000u, 0xFFFFFFFFu},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.periodic);
        Board board({});
        ClockedBoard bus(board);
        ScopedBus scoped(bus);
        TCfg(1, TIM_PRESCALE_1, TIM_CLK_CORE, row.periodic);
        TGo(1, 99, TIM_START);
        board.advanceTo(board.now() + 150);
        // TGo returns a signed int, so the cast is needed for a wrapped count to compare as a
        // large number and not as a negative one.
        const auto count = static_cast<uint32_t>(TGo(1, 0, TIM_READ));
        EXPECT_GE(count, row.lowest);
        EXPECT_LE(count, row.highest);
    }
}

TEST(DriverCodes, TimerActionsStartReadAndStop) {
    Board board({});
    ClockedBoard bus(board);
    ScopedBus scoped(bus);
    TCfg(1, TIM_PRESCALE_1, TIM_CLK_CORE, TIM_FREE_RUNNING);
    TGo(1, 1000000, TIM_START);
    EXPECT_TRUE(board.timerRunning(1));
    board.advanceTo(board.now() + 1000);
    const auto read = static_cast<uint32_t>(TGo(1, 0, TIM_READ));
    // Strictly less than 999000, because the accesses take cycles on top of the 1000 waited.
    EXPECT_LT(read, 1000000u - 1000);
    EXPECT_TRUE(board.timerRunning(1));
    EXPECT_EQ(board.timerLoad(1), 1000000u);  // a read loads nothing

    // Stopping returns the count as well. It must still be the same 1000 cycles later, which shows
    // that the timer has halted and was not merely read.
    const auto stopped = static_cast<uint32_t>(TGo(1, 0, TIM_STOP));
    EXPECT_FALSE(board.timerRunning(1));
    board.advanceTo(board.now() + 1000);
    EXPECT_EQ(static_cast<uint32_t>(TGo(1, 0, TIM_READ)), stopped);
}

// Something that happens on the board, and the capture events it is.
struct Happening {
    const char* name;
    // May be empty, for a happening that needs nothing special of the board; the caller must test
    // it before calling.
    std::function<void(BoardConfig&)> configure;
    // Runs after timer 0 has been armed, so that whatever it causes can be captured.
    std::function<void(Board&)> make;
    // One happening can be several events: a clipped ADC0 reading is both a result and an
    // overrange.
    std::vector<int> events;
};

// Counts down from 50 at one tick a cycle, so 100 cycles are sure to pass zero. For timer 0 this
// sets up the capturing timer again, which works only because TCfg and TGo leave the event chosen
// by TCap in place.
void underflowOf(Board& board, int timer) {
    TCfg(timer, TIM_PRESCALE_1, TIM_CLK_CORE, TIM_PERIODIC);
    TGo(timer, 50, TIM_START);
    board.advanceTo(board.now() + 100);
}

// Switches on just the ADC asked for, so that the other one's result event cannot occur as well.
// Single mode keeps it to one result, although the 200 cycles waited would hold two periods of 80.
void oneAdcResult(Board& board, int adc) {
    if (adc == 0)
        ADC0CON = ADC_CON_ON | ADC_GAIN_1;
    else
        ADC1CON = ADC_CON_ON;
    AdcFlt(0, 0, 0);  // a result every 80 cycles
    AdcGo(0, ADC_MODE_SINGLE, 0, 0);
    board.advanceTo(board.now() + 200);
}

// Built once and shared by the parameterised cases. The entries hold no board state: each lambda
// acts on the board it is given.
const std::vector<Happening>& happenings() {
    static const std::vector<Happening> all = {
        {"timer 0 underflow", {}, [](Board& b) { underflowOf(b, 0); }, {TIM_CAP_T0_UNDERFLOW}},
        {"timer 1 underflow", {}, [](Board& b) { underflowOf(b, 1); }, {TIM_CAP_T1_UNDERFLOW}},
        {"timer 2 underflow", {}, [](Board& b) { underflowOf(b, 2); }, {TIM_CAP_T2_UNDERFLOW}},
        {"timer 3 underflow", {}, [](Board& b) { underflowOf(b, 3); }, {TIM_CAP_T3_UNDERFLOW}},
        {"ADC0 result", [](BoardConfig& c) { c.adc0Volts = [](double) { return 0.5; }; },
         [](Board& b) { oneAdcResult(b, 0); }, {TIM_CAP_ADC0_RESULT}},
        {"ADC0 result, clipped", [](BoardConfig& c) { c.adc0Volts = [](double) { return 2.0; }; },
         [](Board& b) { oneAdcResult(b, 0); }, {TIM_CAP_ADC0_RESULT, TIM_CAP_ADC0_OVERRANGE}},
        {"ADC1 result", {}, [](Board& b) { oneAdcResult(b, 1); }, {TIM_CAP_ADC1_RESULT}},
        {"character sent", {}, [](Board&) { VostrelPutchar('x'); }, {TIM_CAP_UART_SENT}},
        {"character received",
         {},
         [](Board& b) {
             // Scheduled ahead of the clock and then passed, so that the arrival falls while timer
             // 0 is listening.
             b.uartReceive('r', b.now() + 100);
             b.advanceTo(b.now() + 200);
         },
         {TIM_CAP_UART_RECEIVED}},
        {"GP2 rises",
         [](BoardConfig& c) {
             // A rise needs a low pin to start from; the falling case below relies on the pin
             // being high by default.
             c.gp2Bit1Initial = false;
             // An absolute cycle, late enough for the set-up accesses to be over; an edge during
             // the set-up would pass before TCap has selected the event.
             c.gp2Bit1Edges = {{50000, true}};
         },
         [](Board& b) { b.advanceTo(60000); },
         {TIM_CAP_GP2_RISE}},
        {"GP2 falls", [](BoardConfig& c) { c.gp2Bit1Edges = {{50000, false}}; }, [](Board& b) { b.advanceTo(60000); },
         {TIM_CAP_GP2_FALL}},
        {"DAC written", {}, [](Board&) { DacOut(0, DAC_FULL_SCALE / 2); }, {TIM_CAP_DAC_WRITTEN}},
    };
    return all;
}

// Carries only the event code under test. Each code is tried against each happening on a new
// board, so one capture cannot hide or cause another.
class CaptureEventCode : public ::testing::TestWithParam<int> {};

// With each named event selected on timer 0, every happening on the board
// latches T0CAP exactly when it is that event.
TEST_P(CaptureEventCode, CapturesOnItsOwnEventOnly) {
    const int event = GetParam();
    for (const Happening& h : happenings()) {
        SCOPED_TRACE(h.name);
        BoardConfig config;
        // Calling an empty std::function throws, and several happenings have no configuration.
        if (h.configure) h.configure(config);
        Board board(std::move(config));
        ClockedBoard bus(board);
        ScopedBus scoped(bus);
        UrtCfg(0, URT_BAUD_9600, URT_DATA_8);
        TCfg(0, TIM_PRESCALE_1, TIM_CLK_CORE, TIM_FREE_RUNNING);
        // From 0xFFFFFFFF at one tick a cycle, timer 0 needs about 419 seconds to underflow. It
        // cannot do so by itself here, and a count latched from it is far from zero.
        TGo(0, -1, TIM_START);
        // Selected last, so that nothing done during the set-up can be captured.
        TCap(0, event);
        // Zero stands for no capture in the checks below, so the register has to start there.
        ASSERT_EQ(board.timerCapture(0), 0u);
        h.make(board);
        // TIM_CAP_NONE is in no happening's list, so for that code nothing may be latched.
        const bool isIt = std::find(h.events.begin(), h.events.end(), event) != h.events.end();
        EXPECT_EQ(board.timerCapture(0) != 0, isIt);
        // TIM_CAP_KEEP reads the captured count without selecting another event.
        EXPECT_EQ(static_cast<uint32_t>(TCap(0, TIM_CAP_KEEP)), board.timerCapture(0));
    }
}

// A new event code needs an entry here and also a happening that lists it; without the second,
// only its failure to capture would be tested.
INSTANTIATE_TEST_SUITE_P(Named, CaptureEventCode,
                         ::testing::Values(TIM_CAP_NONE, TIM_CAP_T0_UNDERFLOW, TIM_CAP_T1_UNDERFLOW,
                                           TIM_CAP_T2_UNDERFLOW, TIM_CAP_T3_UNDERFLOW, TIM_CAP_ADC0_RESULT,
                                           TIM_CAP_ADC1_RESULT, TIM_CAP_ADC0_OVERRANGE, TIM_CAP_UART_SENT,
                                           TIM_CAP_UART_RECEIVED, TIM_CAP_GP2_RISE, TIM_CAP_GP2_FALL,
                                           TIM_CAP_DAC_WRITTEN));

// ---------------------------------------------------------------- ADC and DAC

TEST(DriverCodes, AdcStatusNamesDriveTheGainStep) {
    struct Row {
        const char* name;
        double volts;
        int gain;    // ADC0's gain code before the reading
        // The direction counts only together with ADC_RD_STEP: the clipped row has ADC_RD_UP
        // without it, and the gain stays.
        int status;  // AdcRd's status word
        // With the input at 0.4 V, gain 2 fills two thirds of the 1.2 V range and steps down. At
        // ADC_GAIN_64 there is no higher gain, so a step up leaves the code alone.
        int after;   // AdcAdj's gain code
    } const rows[] = {
        {"small: step up", 0.15, ADC_GAIN_1, ADC_RD_MAIN_NEW | ADC_RD_STEP | ADC_RD_UP, ADC_GAIN_2},
        {"large: step down", 0.4, ADC_GAIN_2, ADC_RD_MAIN_NEW | ADC_RD_STEP, ADC_GAIN_1},
        {"clipped at gain 1: no step", 2.0, ADC_GAIN_1, ADC_RD_MAIN_NEW | ADC_RD_UP | ADC_RD_MAIN_ERROR, ADC_GAIN_1},
        {"small at the top: stays", 0.001, ADC_GAIN_64, ADC_RD_MAIN_NEW | ADC_RD_STEP | ADC_RD_UP, ADC_GAIN_64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoardConfig config;
        config.adc0Volts = [v = row.volts](double) { return v; };
        Board board(std::move(config));
        ClockedBoard bus(board);
        ScopedBus scoped(bus);
        ADC0CON = ADC_CON_ON | row.gain;
        AdcFlt(127, 0, 0);
        AdcGo(0, ADC_MODE_CONTINUOUS, 0, 0);
        board.advanceTo(board.now() + board.adcConversionPeriod());
        int main = 0, aux = 0;
        // The whole word is compared, so a stray bit, such as one for the second ADC, fails too.
        EXPECT_EQ(AdcRd(&main, &aux), row.status);
        // Takes the status from the table, not the one just read, so this step is tested by itself
        // even when the line above fails.
        EXPECT_EQ(AdcAdj(row.status), row.after);
        EXPECT_EQ(board.adc0GainCode(), static_cast<unsigned>(row.after));
    }
}

TEST(DriverCodes, AdcAuxStatusNamesTheSecondAdcsResult) {
    struct Row {
        double volts;
        // Full scale is 1.2 V either way, so -2.0 V clips; the result still counts as new.
        bool error;  // clipped
    } const rows[] = {{0.3, false}, {-2.0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.volts);
        BoardConfig config;
        config.adc1Volts = [v = row.volts](double) { return v; };
        Board board(std::move(config));
        ClockedBoard bus(board);
        ScopedBus scoped(bus);
        // ADC0 is left off, which is why no main result may show up below.
        ADC1CON = ADC_CON_ON;
        AdcFlt(127, 0, 0);
        AdcGo(0, ADC_MODE_CONTINUOUS, 0, 0);
        board.advanceTo(board.now() + board.adcConversionPeriod());
        int main = 0, aux = 0;
        const int status = AdcRd(&main, &aux);
        EXPECT_TRUE(status & ADC_RD_AUX_NEW);
        EXPECT_EQ((status & ADC_RD_AUX_ERROR) != 0, row.error);
        EXPECT_FALSE(status & ADC_RD_MAIN_NEW);
    }
}

TEST(DriverCodes, AdcModesConvertContinuouslyOnceOrNot) {
    struct Row {
        int mode;
        int results;  // in ten filter periods
    } const rows[] = {{ADC_MODE_CONTINUOUS, 10}, {ADC_MODE_SINGLE, 1}, {ADC_MODE_OFF, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        Board board({});
        ClockedBoard bus(board);
        ScopedBus scoped(bus);
        ADC0CON = ADC_CON_ON;
        AdcFlt(127, 0, 0);
        AdcGo(0, row.mode, 0, 0);
        int results = 0;
        for (int period = 0; period < 10; ++period) {
            // The accesses only lengthen a step beyond one period, so in continuous mode each step
            // holds a new result.
            board.advanceTo(board.now() + board.adcConversionPeriod());
            int main = 0, aux = 0;
            // AdcRd clears the new-result bit, so a single conversion is counted once and not
            // again in later steps.
            if (AdcRd(&main, &aux) & ADC_RD_MAIN_NEW) ++results;
        }
        EXPECT_EQ(results, row.results);
    }
}

TEST(DriverCodes, FullScaleIsTheSameOnTheAdcAndTheDac) {
    BoardConfig config;
    config.adc0Volts = [](double) { return 0.9; };
    Board board(std::move(config));
    ClockedBoard bus(board);
    ScopedBus scoped(bus);
    ADC0CON = ADC_CON_ON | ADC_GAIN_1;
    AdcFlt(127, 0, 0);
    AdcGo(0, ADC_MODE_SINGLE, 0, 0);
    board.advanceTo(board.now() + board.adcConversionPeriod());
    int main = 0, aux = 0;
    ASSERT_TRUE(AdcRd(&main, &aux) & ADC_RD_MAIN_NEW);
    // 0.9 V is three quarters of full scale, about 0x0C000000. Readings move in steps of 32, or
    // 0.14 microvolts, well inside the tolerance.
    EXPECT_NEAR(static_cast<double>(main) / ADC_FULL_SCALE * 1.2, 0.9, 1e-6);
    DacOut(0, DAC_FULL_SCALE);
    EXPECT_DOUBLE_EQ(board.dacLevel(), 1.2);
    // Works without any conversion only because both full scales are the same number.
    DacOut(0, main);  // the reading mirrored: the input's voltage
    EXPECT_NEAR(board.dacLevel(), 0.9, 1e-6);
}

// ---------------------------------------------------------------- from C

TEST(DriverCodes, NamesWorkFromC) {
    Board board({});
    ClockedBoard bus(board);
    ScopedBus scoped(bus);
    // The calls are compiled as C, and their effects are checked on this board through the bus
    // installed above.
    configureFromC();
    EXPECT_EQ(board.uartDivisor(), 16u);                                    // 19 200 baud
    EXPECT_EQ(board.uartCharacterCycles(), Cycles{11} * 32 * 16);           // 7 data bits, parity, 2 stop bits
    EXPECT_DOUBLE_EQ(board.timerTicksPerSecond(1), 32768.0 / 16);           // the oscillator / 16
    EXPECT_TRUE(board.timerRunning(1));
    EXPECT_DOUBLE_EQ(board.dacLevel(), 0.6);                                 // half of full scale
}

}  // namespace
}  // namespace vostrel::board::test
