// The timer model: counting down at the configured rate, reload, the
// interrupt flag, and captures of TxVAL on on-chip events.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "BoardBench.h"
#include "TimerControl.h"

namespace vostrel::board::test {
namespace {

// Starts timers on a board, moves time forward with advanceTo and compares TxVAL, the interrupt
// flag and the capture registers with counts worked out by hand. The first group covers counting,
// reload, prescaling, clock sources and stopping. The second lets timer 0 run down from all ones
// from cycle 0, so that the value latched in T0CAP reveals the cycle of the event behind it.
// Timers are started before the events they are to capture, because the count has to be running
// and the event selected when the event happens.
constexpr uint32_t kSecond = kCoreClockHz;

// Timer x's registers, by the 0x20 spacing of the blocks.
uint32_t con(unsigned x) { return Z_T0CON + x * (Z_T1CON - Z_T0CON); }
uint32_t ld(unsigned x) { return Z_T0LD + x * (Z_T1CON - Z_T0CON); }
uint32_t val(unsigned x) { return Z_T0VAL + x * (Z_T1CON - Z_T0CON); }
uint32_t clri(unsigned x) { return Z_T0CLRI + x * (Z_T1CON - Z_T0CON); }

// As the driver starts a timer: control first, then the load.
void start(Board& b, unsigned x, uint32_t control, uint32_t load) {
    // The load goes last because writing it restarts the count, so the first period begins at the
    // present cycle with the new control already in force.
    wr(b, con(x), control);
    wr(b, ld(x), load);
}

TEST(Timer, PeriodicTimerCountsDownFromTheLoadAndReloadsAfterZero) {
    Board b({});
    b.advanceTo(100);
    start(b, 1, kEnable | kPeriodic, 5);
    // Zero lasts a full tick before the reload, so a load of 5 gives a period of 6 ticks, not 5.
    const uint32_t expected[] = {5, 4, 3, 2, 1, 0, 5, 4, 3, 2, 1, 0, 5};
    for (Cycles n = 0; n < std::size(expected); ++n) {
        b.advanceTo(100 + n);
        EXPECT_EQ(rd(b, val(1)), expected[n]) << "after " << n << " ticks";
    }
}

TEST(Timer, InterruptFlagIsSetByAnUnderflowAndClearedByTxclri) {
    Board b({});
    start(b, 2, kEnable | kPeriodic, 5);
    // The count is 0 here, but the flag belongs to the tick that leaves zero, at cycle 6.
    b.advanceTo(5);
    EXPECT_FALSE(b.timerInterruptPending(2));
    b.advanceTo(6);
    EXPECT_TRUE(b.timerInterruptPending(2));
    b.advanceTo(9);
    // The clear falls in the middle of the second period, which still ends at 2 * 6 = 12. The flag
    // has to stay down through 11, when the count is 0 again.
    wr(b, clri(2), 2);
    EXPECT_FALSE(b.timerInterruptPending(2));
    b.advanceTo(11);
    EXPECT_FALSE(b.timerInterruptPending(2));
    b.advanceTo(12);
    EXPECT_TRUE(b.timerInterruptPending(2));
    EXPECT_EQ(rd(b, val(2)), 5u);  // clearing the flag leaves the count alone
}

TEST(Timer, FreeRunningTimerWrapsToAllOnes) {
    Board b({});
    start(b, 3, kEnable, 2);
    b.advanceTo(3);
    EXPECT_EQ(rd(b, val(3)), 0xFFFFFFFFu);
    b.advanceTo(4);
    EXPECT_EQ(rd(b, val(3)), 0xFFFFFFFEu);
    EXPECT_TRUE(b.timerInterruptPending(3));
}

struct PrescaleCase {
    uint32_t code;  // TxCON bits 0-3
    uint64_t divide;
};

constexpr PrescaleCase kPrescales[] = {{0, 1}, {1, 2}, {3, 8}, {4, 16}, {8, 256}, {15, 32768}};

TEST(Timer, PrescalerDividesByTwoToTheCode) {
    for (const PrescaleCase& c : kPrescales) {
        SCOPED_TRACE(testing::Message() << "prescale code " << c.code);
        Board b({});
        start(b, 0, kEnable | kPeriodic | c.code, 0xFFFF);
        // One cycle short of the tenth tick, so only nine have been counted. Checking both sides
        // of the boundary catches a prescaler that is a cycle early or late.
        b.advanceTo(10 * c.divide - 1);
        EXPECT_EQ(rd(b, val(0)), 0xFFFFu - 9);
        EXPECT_EQ(b.nextChangeOf(at(val(0))), 10 * c.divide);
        b.advanceTo(10 * c.divide);
        EXPECT_EQ(rd(b, val(0)), 0xFFFFu - 10);
    }
}

TEST(Timer, RewritingTheControlRegisterDoesNotDisturbTheCount) {
    Board b({});
    start(b, 0, 0x291C8, 0x100000);  // the firmware's T0CON: prescale 256
    // The writes, from 1000 to 2500, fall between ticks of 256 cycles. If a write restarted the
    // prescaler, the timer would have made 3 + 5 * 1 + 0 = 8 ticks by cycle 2560 instead of 10.
    for (Cycles t = 1000; t < 2560; t += 300) {
        b.advanceTo(t);
        wr(b, con(0), rd(b, con(0)) ^ 0x100);  // as TMod toggles its flag
    }
    b.advanceTo(2560);
    EXPECT_EQ(rd(b, val(0)), 0x100000u - 10);
}

TEST(Timer, StoppedTimerHoldsItsCountAndGoesOnWhenStartedAgain) {
    Board b({});
    start(b, 1, kEnable | kPeriodic, 1000);
    b.advanceTo(300);
    // Drops only the enable bit. The 300 ticks already made stay counted, leaving 700.
    wr(b, con(1), kPeriodic);
    EXPECT_FALSE(b.timerRunning(1));
    EXPECT_EQ(b.nextChangeOf(at(val(1))), kNever);
    b.advanceTo(5000);
    EXPECT_EQ(rd(b, val(1)), 700u);
    wr(b, con(1), kEnable | kPeriodic);
    b.advanceTo(5100);
    // The 4700 cycles spent stopped do not count, so only the 100 since the restart come off 700.
    EXPECT_EQ(rd(b, val(1)), 600u);
}

TEST(Timer, WritingTheLoadRestartsTheCountFromIt) {
    Board b({});
    start(b, 2, kEnable | kPeriodic, 1000);
    b.advanceTo(300);
    wr(b, ld(2), 50);
    EXPECT_EQ(rd(b, val(2)), 50u);
    // The new count of 50 started at cycle 300, reached 0 at 350 and reloads one tick later.
    b.advanceTo(351);
    EXPECT_EQ(rd(b, val(2)), 50u);  // reloaded from the new load after 0
}

struct SourceCase {
    uint32_t select;      // TxCON bits 9-10
    // The core clock is divided by two to this shift, so 2 turns 10'240'000 into 2'560'000 ticks.
    // The oscillator and the undivided clock keep their rates.
    unsigned clockShift;  // POWCON1 bits 3-4
    uint32_t ticksPerSecond;
};

constexpr SourceCase kSources[] = {
    {0, 0, 10'240'000},  // core clock
    {0, 2, 2'560'000},   // core clock, divided
    {1, 0, 32'768},      // low-power oscillator
    {1, 3, 32'768},
    {2, 2, 10'240'000},  // the undivided clock
    {3, 0, 0},           // external pin, not driven
};

TEST(Timer, ClockSourceSetsTheRate) {
    for (const SourceCase& c : kSources) {
        SCOPED_TRACE(testing::Message() << "source " << c.select << " clock shift " << c.clockShift);
        BoardConfig config;
        config.powcon1 = c.clockShift << 3;
        Board b(std::move(config));
        start(b, 3, kEnable | source(c.select), 0xFFFFFFFF);
        // Board time is in cycles of the full clock whatever the division, so this is one second
        // in each case. Starting from all ones leaves room for over ten million ticks without a
        // wrap, and the difference below is the number of ticks.
        b.advanceTo(kSecond);
        EXPECT_EQ(0xFFFFFFFFu - rd(b, val(3)), c.ticksPerSecond);
        EXPECT_DOUBLE_EQ(b.timerTicksPerSecond(3), c.ticksPerSecond);
    }
}

TEST(Timer, ClockDivisionChangeAppliesFromThatMomentOn) {
    Board b({});
    start(b, 0, kEnable, 0xFFFFFFFF);
    b.advanceTo(1000);
    b.setPowcon1(1u << 3);
    b.advanceTo(3000);
    // 1000 ticks at full rate, then 2000 cycles at half rate for another 1000. Applying the new
    // division to the whole run would give 1500.
    EXPECT_EQ(0xFFFFFFFFu - rd(b, val(0)), 1000u + 1000u);
}

// ---------------------------------------------------------------- captures

// Timer 0 counts every cycle from all ones at time 0, so a capture tells
// the cycle of its event.
constexpr uint32_t countAt(Cycles t) { return static_cast<uint32_t>(0xFFFFFFFFu - t); }
// Just past 20480, where the second ADC result and the fifth timer 2 underflow fall, so these
// cases tell the latest event from the first.
constexpr Cycles kLook = 20500;

struct CaptureCase {
    const char* what;
    uint32_t controlBits;  // TxCON bits 12-17
    std::function<void(Board&)> cause;
    // Empty when nothing may be captured, in which case T0CAP has to keep its 0.
    std::optional<Cycles> capturedAt;  // the latest event up to kLook
    std::function<BoardConfig()> config = [] { return BoardConfig{}; };
};

void adcRunning(Board& b, uint32_t adc0con, uint32_t adc1con) {
    wr(b, Z_ADC0CON, adc0con);
    wr(b, Z_ADC1CON, adc1con);
    wr(b, Z_ADCFLT, 0xC0FF);
    wr(b, Z_ADCMDE, 1);  // results every 10 240 cycles
}

BoardConfig adcInputs(double volts) {
    BoardConfig config;
    // Copies volts into the function, which is called long after this one has returned.
    config.adc0Volts = [volts](double) { return volts; };
    config.adc1Volts = [](double) { return 0.1; };
    return config;
}

BoardConfig gp2Edges() {
    BoardConfig config;
    // The pin is high at the start, so the first edge is the fall. One edge of each direction lets
    // the rising and falling selections be told apart by their cycle.
    config.gp2Bit1Edges = {{3000, false}, {7000, true}};
    return config;
}

const std::vector<CaptureCase>& captureCases() {
    static const std::vector<CaptureCase> cases = {
        {"timer 1 underflow", event(2), [](Board& b) { start(b, 1, kEnable | kPeriodic, 999); }, 20000},
        {"timer 2 underflow", event(3), [](Board& b) { start(b, 2, kEnable | kPeriodic, 4095); }, 20480},
        {"timer 3 underflow", event(4), [](Board& b) { start(b, 3, kEnable | kPeriodic, 0x3000); }, 12289},
        {"ADC0 result", event(5), [](Board& b) { adcRunning(b, 0x8000, 0); }, 20480},
        {"ADC1 result", event(6), [](Board& b) { adcRunning(b, 0, 0x8000); }, 20480},
        {"ADC0 result not from ADC1", event(5), [](Board& b) { adcRunning(b, 0, 0x8000); }, std::nullopt},
        {"ADC0 overrange", event(7), [](Board& b) { adcRunning(b, 0x8000, 0x8000); }, 20480,
         [] { return adcInputs(2.0); }},
        {"ADC0 in range is no overrange", event(7), [](Board& b) { adcRunning(b, 0x8000, 0x8000); },
         std::nullopt, [] { return adcInputs(0.1); }},
        {"UART character sent", event(8),
         [](Board& b) {
             configureUart(b, 33, 0x03);
             wr(b, Z_COMTX, 'A');
         },
         10560},
        {"UART character received", event(9), [](Board& b) { b.uartReceive('x', 5000); }, 5000},
        {"GP2DAT bit 1 rising", event(10), [](Board&) {}, 7000, gp2Edges},
        {"GP2DAT bit 1 falling", event(11), [](Board&) {}, 3000, gp2Edges},
        {"DACDAT written", event(12),
         [](Board& b) {
             // Moves time on before the write, so that the capture shows 4321 and cannot be
             // confused with one made at the start.
             b.advanceTo(4321);
             wr(b, Z_DACDAT, 1);
         },
         4321},
        {"bit 17 clear captures nothing", 9u << 12, [](Board& b) { b.uartReceive('x', 5000); }, std::nullopt},
        {"a field without a source", event(13),
         [](Board& b) {
             // Three causes that other fields do select, so an unassigned field that fell back on
             // one of them would show up as a capture.
             b.uartReceive('x', 5000);
             adcRunning(b, 0x8000, 0x8000);
             wr(b, Z_DACDAT, 1);
         },
         std::nullopt},
    };
    return cases;
}

TEST(Timer, Timer0CapturesItsCountAtTheLatestSelectedEvent) {
    for (const CaptureCase& c : captureCases()) {
        SCOPED_TRACE(c.what);
        Board b(c.config());
        // Timer 0 starts at cycle 0, ahead of the cause, which countAt relies on.
        start(b, 0, kEnable | c.controlBits, 0xFFFFFFFF);
        c.cause(b);
        b.advanceTo(kLook);
        // The count stays close to all ones up to kLook, so a 0 can only mean that nothing was
        // latched.
        EXPECT_EQ(rd(b, Z_T0CAP), c.capturedAt ? countAt(*c.capturedAt) : 0u);
    }
}

TEST(Timer, Timer3CapturesOnItsOwnSelection) {
    Board b({});
    start(b, 3, kEnable | event(9), 0xFFFFFFFF);
    // Timer 0 waits for a DACDAT write that never comes. Its T0CAP would leave 0 only if it
    // followed timer 3's selection.
    start(b, 0, kEnable | event(12), 0xFFFFFFFF);
    b.uartReceive('x', 777);
    b.advanceTo(kLook);
    EXPECT_EQ(rd(b, Z_T3CAP), countAt(777));
    EXPECT_EQ(rd(b, Z_T0CAP), 0u);
}

TEST(Timer, CaptureOfItsOwnUnderflowLatchesTheReloadedCount) {
    Board b({});
    start(b, 0, kEnable | kPeriodic | event(1), 9);
    b.advanceTo(25);
    // With a period of 10, the underflows fall at 10 and 20. The latch takes the count after the
    // reload, 9, not the 0 before it, and five ticks later the timer reads 4.
    EXPECT_EQ(rd(b, Z_T0CAP), 9u);
    EXPECT_EQ(rd(b, val(0)), 4u);
}

TEST(Timer, CaptureEventFollowsItsCauseForObservers) {
    Board b({});
    std::vector<BoardEvent> events;
    b.setEventObserver([&](const BoardEvent& e) { events.push_back(e); });
    start(b, 0, kEnable | event(9), 0xFFFFFFFF);
    b.uartReceive('x', 5000);
    // The capture can be foreseen from the scheduled character, before time moves at all.
    EXPECT_EQ(b.nextChangeOf(at(Z_T0CAP)), 5000u);
    b.advanceTo(6000);
    // The landing is reported first and the capture it causes second, both for cycle 5000, though
    // the board was sent straight to 6000.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::UartLanded);
    EXPECT_EQ(events[1].kind, EventKind::TimerCapture);
    EXPECT_EQ(events[1].unit, 0u);
    EXPECT_EQ(events[1].time, 5000u);
    EXPECT_EQ(events[1].value, countAt(5000));
}

TEST(Timer, CountAndCaptureRegistersOnlyRead) {
    Board b({});
    start(b, 0, kEnable, 100);
    wr(b, val(0), 7);
    wr(b, Z_T0CAP, 7);
    EXPECT_EQ(rd(b, val(0)), 100u);
    EXPECT_EQ(rd(b, Z_T0CAP), 0u);
    // One warning for each of the two writes, both of which left their registers as they were.
    EXPECT_EQ(warningsMentioning(b, "only reads"), 2u);
    EXPECT_EQ(rd(b, clri(0)), 0u);
    EXPECT_EQ(warningsMentioning(b, "only takes writes"), 1u);
}

}  // namespace
}  // namespace vostrel::board::test
