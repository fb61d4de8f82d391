// What the board promises about reads over a span of time: the values they
// can return, and only for reads that change nothing. A promise it cannot
// keep would let the idle skip change a run.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "BoardBench.h"
#include "TimerControl.h"

namespace vostrel::board::test {
namespace {

// Puts a board into a known state, then asks readRange for the lowest and highest value that reads
// between two cycles could return, both end cycles included. The expected bounds are worked out by
// hand or taken from peek, which looks at a register without the effects of a read. An empty
// answer means no promise. Exact comparisons pin down where the board has to answer or has to
// refuse, while silentOrHolds serves spans that reach just past a change, where both silence and a
// wide enough range are acceptable.
constexpr uint32_t kPrescale16 = 4;
constexpr uint32_t kOscillator = source(1);     // 32 768 Hz: two ticks every 625 cycles
constexpr uint32_t kExternalClock = source(3);  // a pin the board does not drive
constexpr uint32_t kCaptureUartSent = 8;
// Ten bits to a character (start, eight data, stop), each 32 * 33 = 1056 cycles long, so 10560
// cycles in all.
constexpr Cycles kChar = 10 * 32 * 33;  // divisor 33, 8N1

std::optional<ReadRange> range(const Board& b, uint32_t zOffset, Cycles from, Cycles until) {
    return b.readRange(at(zOffset), 4, from, until);
}

// Equal ends promise one exact value for the whole span, so a comparison with this also fails when
// the board stays silent.
std::optional<ReadRange> only(uint32_t value) { return ReadRange{value, value}; }

// A range may say nothing, but if it says something it must hold them all.
bool silentOrHolds(const std::optional<ReadRange>& r, const std::vector<uint32_t>& values) {
    // Silence passes, so this check alone would accept a board that never promises anything. The
    // tests that use it therefore also demand an exact answer for the span that stops one cycle
    // earlier.
    if (!r) return true;
    for (uint32_t v : values)
        if (v < r->first || v > r->second) return false;
    return true;
}

// Timer 1 started at cycle 0, the board still at 0 (a span may start later
// than now). Full clock, no prescaler: one tick a cycle.
struct TimerSpanCase {
    const char* what;
    uint32_t control;
    uint32_t load;
    Cycles from, until;
    uint32_t low, high;
};

// The count at cycle t is the load less the ticks so far: at 16 cycles a tick, 160 and 1600 are 10
// and 100 ticks, giving 990 and 900. On the oscillator, 3125 cycles are 5 * 625, again 10 ticks.
// Zero lasts a tick of its own, so a periodic load of 1000 repeats every 1001 ticks: cycle 1011 is
// 10 ticks into the second period and reads 990, and cycle 1000 is the last one before the reload.
constexpr TimerSpanCase kBetweenUnderflows[] = {
    {"periodic, first period", kEnable | kPeriodic, 1000, 10, 100, 900, 990},
    {"free-running, before the wrap", kEnable, 1000, 10, 100, 900, 990},
    {"periodic, after a reload", kEnable | kPeriodic, 1000, 1011, 1500, 501, 990},
    {"periodic, down to the last count", kEnable | kPeriodic, 1000, 0, 1000, 0, 1000},
    {"prescaled by 16", kEnable | kPeriodic | kPrescale16, 1000, 160, 1600, 900, 990},
    {"on the 32 768 Hz oscillator", kEnable | kOscillator, 1000, 3125, 31250, 900, 990},
    {"stopped", kPeriodic, 1000, 10, 1'000'000, 1000, 1000},
    {"on an undriven clock pin", kEnable | kExternalClock, 1000, 10, 1'000'000, 1000, 1000},
};

TEST(ReadRange, TimerCountBetweenUnderflowsIsBoundedByItsEnds) {
    for (const TimerSpanCase& c : kBetweenUnderflows) {
        SCOPED_TRACE(c.what);
        Board b({});
        wr(b, Z_T1CON, c.control);
        wr(b, Z_T1LD, c.load);
        // A falling count has its highest value at the start of the span and its lowest at the
        // end, so low belongs to until and high to from.
        EXPECT_EQ(range(b, Z_T1VAL, c.from, c.until), (ReadRange{c.low, c.high}));
    }
}

struct UnderflowCase {
    const char* what;
    uint32_t control;
    uint32_t load;
    uint32_t top;  // what the count starts again from
};

constexpr UnderflowCase kAcrossUnderflows[] = {
    {"periodic", kEnable | kPeriodic, 1000, 1000},
    {"free-running", kEnable, 1000, 0xFFFFFFFF},
};

TEST(ReadRange, TimerCountAcrossAnUnderflowHoldsZeroAndTheTopItStartsAgainFrom) {
    for (const UnderflowCase& c : kAcrossUnderflows) {
        SCOPED_TRACE(c.what);
        Board b({});
        wr(b, Z_T1CON, c.control);
        wr(b, Z_T1LD, c.load);
        b.advanceTo(500);
        // The count is 500 at cycle 500, reaches 0 at 1000 and starts again from the top at 1001.
        // In the periodic case it is 401 at cycle 1600, so a range built from the two ends, 401 to
        // 500, would miss both 0 and 1000.
        const std::optional<ReadRange> r = range(b, Z_T1VAL, 500, 1600);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->first, 0u);
        EXPECT_EQ(r->second, c.top);
    }
}

TEST(ReadRange, TimerClearRegisterReadWarnsSoItIsNeverPromised) {
    Board b({});
    EXPECT_EQ(range(b, Z_T1CLRI, 0, 0), std::nullopt);
}

TEST(ReadRange, ComstaWithoutOverrunHoldsUntilSomethingChangesIt) {
    Board b({});
    configureUart(b, 33, 0x03);
    b.advanceTo(100);
    const uint32_t idle = b.peek(at(Z_COMSTA0));
    // With nothing being sent or received, no change is due, so the promise reaches the last cycle
    // before kNever.
    EXPECT_EQ(range(b, Z_COMSTA0, 100, kNever - 1), only(idle));

    wr(b, Z_COMTX, 'A');  // sending: the status moves when the character is out
    const uint32_t sending = b.peek(at(Z_COMSTA0));
    // The character leaves at cycle 100 + 10560, so the cycle before that is the last one on which
    // the sending status is certain.
    EXPECT_EQ(range(b, Z_COMSTA0, 100, 100 + kChar - 1), only(sending));
    EXPECT_TRUE(silentOrHolds(range(b, Z_COMSTA0, 100, 100 + kChar), {sending, idle}));
}

TEST(ReadRange, ComstaWithItsOverrunBitSetIsNotPromisedUntilARead) {
    Board b({});
    configureUart(b, 33, 0x03);
    b.uartReceive('a', 0);
    b.uartReceive('b', 0);  // lands a character time later, onto a full COMRX
    b.advanceTo(kChar);
    ASSERT_EQ(b.uartOverruns(), 1u);
    // Reading COMSTA0 clears the overrun bit and so changes the board, which rules out a promise
    // even for a single cycle.
    EXPECT_EQ(range(b, Z_COMSTA0, kChar, kChar), std::nullopt);

    rd(b, Z_COMSTA0);  // clears the bit
    // A character still waits in COMRX, but reading the status does not take it, so the promise is
    // back once the overrun bit is gone.
    EXPECT_EQ(range(b, Z_COMSTA0, kChar, 10 * kChar), only(b.peek(at(Z_COMSTA0))));
}

TEST(ReadRange, ACharacterLandingInsideTheSpanIsNotMissed) {
    Board b({});
    configureUart(b, 33, 0x03);
    b.uartReceive('x', 5000);
    const uint32_t empty = b.peek(at(Z_COMSTA0));
    EXPECT_EQ(range(b, Z_COMSTA0, 0, 4999), only(empty));
    EXPECT_EQ(range(b, Z_COMRX, 0, 4999), only(0));
    // Both ranges are asked for while the board is still at 0, and only afterwards does the board
    // move to the landing and show which values they had to hold.
    const std::optional<ReadRange> status = range(b, Z_COMSTA0, 0, 5000);
    const std::optional<ReadRange> data = range(b, Z_COMRX, 0, 5000);

    b.advanceTo(5000);
    const uint32_t landed = b.peek(at(Z_COMSTA0));
    // If the landing left the status unchanged, the check below would compare against one value
    // twice and prove nothing.
    ASSERT_NE(landed, empty);
    EXPECT_TRUE(silentOrHolds(status, {empty, landed}));
    EXPECT_TRUE(silentOrHolds(data, {0, 'x'}));
}

TEST(ReadRange, ComrxIsPromisedOnlyWhileNothingWaitsInIt) {
    Board b({});
    configureUart(b, 33, 0x03);
    EXPECT_EQ(range(b, Z_COMRX, 0, kNever - 1), only(0));
    b.uartReceive('q', 10);
    b.advanceTo(10);
    EXPECT_EQ(range(b, Z_COMRX, 10, 10), std::nullopt);  // a read would take it
    rd(b, Z_COMRX);
    EXPECT_EQ(range(b, Z_COMRX, 10, 1000), only(0));

    wr8(b, Z_COMCON0, 0x83);  // behind the divisor-access bit it is COMDIV0
    // Reading the divisor has no effect and no event changes it, so unlike COMRX it can be
    // promised without a limit.
    EXPECT_EQ(range(b, Z_COMDIV0, 10, kNever - 1), only(33));
}

TEST(ReadRange, AdcDataIsPromisedOnlyWithoutANewResultWaiting) {
    BoardConfig config;
    // A constant input gives the same result, 0x200000, at each conversion, so the values expected
    // below do not depend on when it was sampled.
    config.adc0Volts = [](double) { return 0.3; };
    Board b(std::move(config));
    wr(b, Z_ADC0CON, 0x8000);
    wr(b, Z_ADCFLT, 0xC0FF);  // a result every 10 240 cycles
    wr(b, Z_ADCMDE, 1);
    EXPECT_EQ(range(b, Z_ADC0DAT, 0, 10239), only(0));
    EXPECT_EQ(range(b, Z_ADCSTA, 0, 10239), only(0));
    EXPECT_TRUE(silentOrHolds(range(b, Z_ADC0DAT, 0, 10240), {0, 0x200000}));

    b.advanceTo(10240);
    EXPECT_EQ(range(b, Z_ADC0DAT, 10240, 10240), std::nullopt);  // a read would clear ADCSTA bit 0
    // Reading ADCSTA leaves its bits alone, so it can be promised while a result waits, up to the
    // cycle before the next result at 20480.
    EXPECT_EQ(range(b, Z_ADCSTA, 10240, 20479), only(1));
    rd(b, Z_ADC0DAT);
    // The read has cleared the waiting flag, so another read would change nothing until the next
    // result arrives.
    EXPECT_EQ(range(b, Z_ADC0DAT, 10240, 20479), only(0x200000));
}

TEST(ReadRange, CaptureRegisterHoldsOnlyUntilTheNextEventItMayLatchOn) {
    Board b({});
    configureUart(b, 33, 0x03);
    wr(b, Z_T0CON, kEnable | event(kCaptureUartSent));
    wr(b, Z_T0LD, 0x10000);
    wr(b, Z_COMTX, 'A');
    EXPECT_EQ(range(b, Z_T0CAP, 0, kChar - 1), only(0));
    // Here silence is required, not merely allowed: a span that includes the cycle of the capture
    // must get no range at all.
    EXPECT_EQ(range(b, Z_T0CAP, 0, kChar), std::nullopt);
}

TEST(ReadRange, InputPinGivenAsAFunctionIsBoundedByBothLevels) {
    BoardConfig config;
    config.gp2Bit1 = [](double s) { return static_cast<long>(s * 1000) % 2 == 0; };
    Board b(std::move(config));
    wr(b, Z_GP2DAT, 0xFF00);
    // The level flips every millisecond, and the span covers more than nine of them. Only bit 1
    // follows the pin while the 0xFF written above it stays, so the two levels give 0xFF00 and
    // 0xFF02.
    EXPECT_EQ(range(b, Z_GP2DAT, 0, 100'000), (ReadRange{0xFF00, 0xFF02}));
    // The second byte holds none of the pin's bits, so it keeps a single value although the whole
    // word varies.
    EXPECT_EQ(b.readRange(at(Z_GP2DAT) + 1, 1, 0, 100'000), only(0xFF));
}

TEST(ReadRange, InputPinWithScriptedEdgesHoldsUntilTheNextEdge) {
    BoardConfig config;
    config.gp2Bit1Edges = {{500, false}};
    Board b(std::move(config));
    // The pin starts high, which is bit 1 or 0x2, and the scripted fall at 500 makes 499 the last
    // certain cycle.
    EXPECT_EQ(range(b, Z_GP2DAT, 0, 499), only(0x2));
    EXPECT_TRUE(silentOrHolds(range(b, Z_GP2DAT, 0, 500), {0x0, 0x2}));
}

struct LaneCase {
    const char* what;
    unsigned lane, width;
    std::optional<ReadRange> expected;
};

// Timer 1 counting down from 0x00081234 over 0x100 ticks to 0x00081134.
constexpr LaneCase kLanes[] = {
    {"the byte whose bits above stay", 1, 1, ReadRange{0x11, 0x12}},
    {"the lowest byte, which wraps", 0, 1, std::nullopt},
    {"the low halfword", 0, 2, ReadRange{0x1134, 0x1234}},
    {"the high halfword", 2, 2, ReadRange{0x0008, 0x0008}},
    {"the top byte", 3, 1, ReadRange{0x00, 0x00}},
};

TEST(ReadRange, NarrowReadsAreBoundedByTheirByteLanes) {
    Board b({});
    wr(b, Z_T1CON, kEnable | kPeriodic);
    wr(b, Z_T1LD, 0x00081234);
    for (const LaneCase& c : kLanes) {
        SCOPED_TRACE(c.what);
        // A lane is bounded by its ends only if the bits above it stay the same over the span.
        // Byte 1 falls from 0x12 to 0x11 under an unchanged 0x0008. Byte 0 is 0x34 at both ends
        // but passes through all 256 values between them, so its ends would give a false promise.
        EXPECT_EQ(b.readRange(at(Z_T1VAL) + c.lane, c.width, 0, 0x100), c.expected);
    }
    wr(b, Z_DACDAT, 0x12345678);
    EXPECT_EQ(b.readRange(at(Z_DACDAT) + 1, 1, 0, kNever), only(0x56));
    EXPECT_EQ(b.readRange(at(Z_DACDAT) + 2, 2, 0, kNever - 1), only(0x1234));
}

struct RefusedCase {
    const char* what;
    // A full address rather than a register offset, because one case lies below the register
    // window.
    uint32_t address;
    unsigned width;
    Cycles from, until;
};

// The board at cycle 100.
constexpr RefusedCase kRefused[] = {
    {"an unmapped register", at(Z_IRQEN), 4, 100, 200},
    {"a gap inside a block", at(Z_T0CAP) + (Z_T1CON - Z_T0CON), 4, 100, 200},
    {"below the register window", 0x40000, 4, 100, 200},
    {"a misaligned halfword", at(Z_DACDAT) + 1, 2, 100, 200},
    {"a width of 3", at(Z_DACDAT), 3, 100, 200},
    {"a width of 0", at(Z_DACDAT), 0, 100, 200},
    {"a span that starts before now", at(Z_DACDAT), 4, 99, 200},
    {"a span that ends before it starts", at(Z_DACDAT), 4, 200, 150},
    {"a GPxSET read, which warns", at(Z_GP0SET), 4, 100, 200},
    {"a GPxCLR read, which warns", at(Z_GP1CLR), 4, 100, 200},
};

TEST(ReadRange, ReadsTheBoardWouldRefuseOrThatWarnAreNotPromisedAndAskingWarnsOfNothing) {
    Board b({});
    // Puts cycle 99 in the past. The span from 200 to 150 still starts in the future, so only its
    // reversed order can get it refused.
    b.advanceTo(100);
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(b.readRange(c.address, c.width, c.from, c.until), std::nullopt);
    }
    EXPECT_TRUE(b.warnings().empty());
}

}  // namespace
}  // namespace vostrel::board::test
