// The board's read-range promise held against the reads themselves. For
// boards set up in a few ways and every access the window takes, each read
// at a sampled time of a span, each on its own board made the same way and
// advanced to that time, lies inside the range promised for the span; and a
// read at the span's end leaves the board as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BoardBench.h"
#include "TimerControl.h"

namespace vostrel::board::test {
namespace {

// Checks the board's readRange against real reads. Each setup describes a board that can be built
// again and again; a Bench builds one, prepares it at cycle 0 and advances it to a chosen time.
// The test asks one board for the range of an access over a span, then reads at sampled times on
// fresh boards and compares. Snapshots taken as Seen show that neither asking nor a read at the
// span's end alters a board. Fresh boards are needed because a read may change state and the clock
// has moved on.
constexpr uint32_t kPrescale16 = 4;
constexpr uint32_t kOscillator = source(1);
constexpr uint32_t kCaptureTimer1Underflow = 2;
constexpr uint32_t kCaptureUartSent = 8;
// The division sits in bits 3 and 4, where 2 means a quarter of the clock.
constexpr uint32_t kClockDivide4 = 2u << 3;  // POWCON1

struct Span {
    // The range is asked for at now and covers from to until, both ends included, with now <= from
    // <= until.
    Cycles now, from, until;
};

// A board's configuration and what is done to it at cycle 0, so that any
// number of the same board can be made.
struct BoardSetup {
    const char* what;
    // A function and not a value, so that each board gets a configuration of its own.
    std::function<BoardConfig()> config;
    // Must do the same thing on each call, since reads from separate boards are compared as if
    // they came from one.
    std::function<void(Board&)> prepare;
    std::vector<Span> spans;
};

BoardConfig plain() { return {}; }

// The spans are chosen around the moments when something changes: some end just before it, some
// cross it and some start after it.
std::vector<BoardSetup> setups() {
    return {
        {"four timers counting", plain,
         [](Board& b) {
             // Reloads after about 300 cycles: the span to 100 sees a plain countdown, the one to
             // 1000 sees reloads.
             wr(b, Z_T0CON, kEnable | kPeriodic);
             wr(b, Z_T0LD, 300);
             wr(b, Z_T1CON, kEnable);
             wr(b, Z_T1LD, 200);  // wraps to 0xFFFFFFFF
             wr(b, Z_T2CON, kEnable | kPeriodic | kPrescale16);
             wr(b, Z_T2LD, 50);
             // An oscillator tick is 10.24e6 / 32768 = 312.5 cycles, so this count drops only
             // about three times in 1000 cycles.
             wr(b, Z_T3CON, kEnable | kOscillator);
             wr(b, Z_T3LD, 5);
         },
         {{0, 0, 100}, {0, 0, 1000}, {150, 180, 700}}},
        {"a timer on a divided core clock",
         [] {
             BoardConfig c;
             c.powcon1 = kClockDivide4;
             return c;
         },
         [](Board& b) {
             wr(b, Z_T0CON, kEnable | kPeriodic);
             // At four cycles a tick, 100 ticks take about 400 cycles, so the first span ends
             // before the reload and the second crosses it.
             wr(b, Z_T0LD, 100);
         },
         {{0, 0, 300}, {0, 0, 1000}}},
        {"the UART receiving, with an overrun", plain,
         [](Board& b) {
             configureUart(b, 33, 0x03);
             // Arrives one cycle after the first span ends, so that span must promise the state
             // without a character.
             b.uartReceive('a', 3000);
             b.uartReceive('b', 3000);  // lost: 'a' still waits
             b.uartReceive('c', 40000, UartRx::Hold);
         },
         {{0, 0, 2999}, {0, 0, 20000}, {3000, 3000, 13000}, {14000, 14000, 14000}, {14000, 14000, 39999},
          {14000, 20000, 50000}}},
        {"the UART sending, with captures", plain,
         [](Board& b) {
             configureUart(b, 33, 0x03);
             wr(b, Z_T0CON, kEnable | event(kCaptureUartSent));
             wr(b, Z_T0LD, 0x10000);
             wr(b, Z_T1CON, kEnable | kPeriodic);
             wr(b, Z_T1LD, 700);
             // Latches timer 3 when timer 1 underflows, about every 700 cycles; the span to 600
             // ends before the first capture.
             wr(b, Z_T3CON, kEnable | kPeriodic | event(kCaptureTimer1Underflow));
             wr(b, Z_T3LD, 1000);
             // With divisor 33 a character takes 10560 cycles: the span to 10000 ends before this
             // one is out, and the last span starts after it.
             wr(b, Z_COMTX, 'A');
             wr(b, Z_COMTX, 'B');
         },
         {{0, 0, 600}, {0, 0, 10000}, {11000, 11000, 30000}}},
        {"the UART behind its divisor-access bit", plain,
         [](Board& b) {
             configureUart(b, 33, 0x03);
             // The same line format with bit 7 added, which changes what some addresses read as.
             wr8(b, Z_COMCON0, 0x83);
         },
         {{0, 0, 5000}}},
        {"both ADCs converting",
         [] {
             BoardConfig c;
             // A ramp, so that successive results differ: 800 cycles raise it by about 4 mV. A
             // range must then cover several codes, not one.
             c.adc0Volts = [](double s) { return 0.1 + 50 * s; };
             c.adc1Volts = [](double) { return -0.2; };
             return c;
         },
         [](Board& b) {
             wr(b, Z_ADC0CON, 0x8001);
             wr(b, Z_ADC1CON, 0x8000);
             wr(b, Z_ADCFLT, 0x0009);  // a result every 800 cycles
             wr(b, Z_ADCMDE, 1);
         },
         {{0, 0, 799}, {0, 0, 5000}, {800, 800, 1599}}},
        {"an ADC converting once",
         [] {
             BoardConfig c;
             c.adc0Volts = [](double) { return 0.3; };
             return c;
         },
         [](Board& b) {
             wr(b, Z_ADC0CON, 0x8000);
             wr(b, Z_ADCFLT, 0x0009);
             wr(b, Z_ADCMDE, 2);
         },
         {{0, 0, 799}, {0, 0, 10000}}},
        {"the input pin with scripted edges",
         [] {
             BoardConfig c;
             // Low from 500 to 900 only, so the span to 2000 has equal levels at both ends and a
             // different one between.
             c.gp2Bit1Edges = {{500, false}, {900, true}};
             return c;
         },
         [](Board& b) { wr(b, Z_GP2DAT, 0xAB00); },
         {{0, 0, 400}, {0, 0, 2000}}},
        {"the input pin as a function of time",
         [] {
             BoardConfig c;
             // A square wave that is high for 512 cycles and low for 512; 5000 cycles hold several
             // changes.
             c.gp2Bit1 = [](double s) { return std::fmod(s * 20000, 2.0) < 1.0; };
             return c;
         },
         [](Board& b) { wr(b, Z_GP2DAT, 0xAB00); },
         {{0, 0, 5000}}},
    };
}

// One board of a setup, advanced to `t`, with the events it saw counted.
class Bench {
public:
    // The observer goes in before the preparation, so events caused by the set-up are counted too.
    // It holds a pointer to this Bench, which must therefore stay where it was built.
    Bench(const BoardSetup& setup, Cycles t) : board_(setup.config()) {
        board_.setEventObserver([this](const BoardEvent&) { ++events_; });
        setup.prepare(board_);
        board_.advanceTo(t);
    }
    Board& board() { return board_; }
    size_t events() const { return events_; }

private:
    Board board_;
    size_t events_ = 0;
};

// Everything of a board that a later access or the host could see.
struct Seen {
    std::vector<uint32_t> peeks;
    size_t warnings, events, rxFifo, pendingInput;
    uint64_t overruns;
    std::vector<bool> interrupts;
    Cycles nextEvent;
    // Compares member by member, so a field added here is checked without further code, provided
    // seen() fills it.
    bool operator==(const Seen&) const = default;
};

Seen seen(Bench& bench) {
    Board& b = bench.board();
    // The values follow the order of the fields in Seen; the two empty lists are filled below.
    Seen s{{}, b.warnings().size(), bench.events(), b.uartRxFifoCount(), b.uartPendingInput(),
           b.uartOverruns(), {}, b.nextEvent()};
    // Uses peek, because an ordinary read can take a character or clear a status bit and so
    // disturb what is being compared.
    for (const RegisterEntry& r : registerTable()) s.peeks.push_back(b.peek(r.address));
    for (unsigned timer = 0; timer < Timers::kCount; ++timer) s.interrupts.push_back(b.timerInterruptPending(timer));
    return s;
}

struct Access {
    unsigned lane, width;
};
// The naturally aligned accesses to a 32-bit register: the word, its two halves and its four
// bytes.
constexpr Access kAccesses[] = {{0, 4}, {0, 2}, {2, 2}, {0, 1}, {1, 1}, {2, 1}, {3, 1}};

std::vector<Cycles> samples(const Span& span) {
    constexpr Cycles kSteps = 24;
    std::vector<Cycles> times;
    // Gives 25 times with both ends included. Multiplying before dividing keeps the steps even: a
    // span of 100 gives 0, 4, 8, 12, 16 and so on to 100. A span of one cycle gives the same time
    // 25 times.
    for (Cycles i = 0; i <= kSteps; ++i) times.push_back(span.from + (span.until - span.from) * i / kSteps);
    return times;
}

TEST(ReadRangeProperty, EveryReadOfASpanLiesInItsRangeAndAReadAtItsEndChangesNothing) {
    for (const BoardSetup& setup : setups()) {
        for (const Span& span : setup.spans) {
            SCOPED_TRACE(testing::Message() << setup.what << ", board at " << span.now << ", span [" << span.from
                                            << ", " << span.until << "]");
            Bench asked(setup, span.now);
            const Seen beforeAsking = seen(asked);
            uint32_t previous = 0;
            for (const RegisterEntry& r : registerTable()) {
                // Relies on names that share an address standing next to each other in the table.
                if (r.address == previous) continue;  // a second name for the same address
                previous = r.address;
                for (const Access& a : kAccesses) {
                    const uint32_t address = r.address + a.lane;
                    const std::optional<ReadRange> range =
                        asked.board().readRange(address, a.width, span.from, span.until);
                    // No range means no promise, so there is nothing to hold the reads to.
                    if (!range) continue;
                    SCOPED_TRACE(testing::Message() << r.name << " + " << a.lane << ", width " << a.width);
                    for (Cycles t : samples(span)) {
                        // A new board for each sample, so that an earlier read cannot affect a
                        // later one.
                        Bench reading(setup, t);
                        const uint32_t value = reading.board().read(address, a.width);
                        EXPECT_TRUE(value >= range->first && value <= range->second)
                            << "read " << value << " at cycle " << t << ", promised [" << range->first << ", "
                            << range->second << "]";
                    }
                    // A register whose read has an effect must have no range: with 'a' waiting at
                    // 14000, reading the received character would take it, and the snapshots would
                    // differ.
                    Bench atEnd(setup, span.until);
                    const Seen before = seen(atEnd);
                    atEnd.board().read(address, a.width);
                    EXPECT_TRUE(seen(atEnd) == before) << "the read changed the board";
                }
            }
            // One board answered the questions for the whole table, so this covers them together.
            EXPECT_TRUE(seen(asked) == beforeAsking) << "asking changed the board";
        }
    }
}

}  // namespace
}  // namespace vostrel::board::test
