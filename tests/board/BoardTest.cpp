// The board as a whole: address decoding, the unmapped rule, narrow
// accesses, peek, the access and event observers, and virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BoardBench.h"

namespace vostrel::board::test {
namespace {

// Ranges are half-open: the base that ends one is the first address outside it. POWCON1 is the one
// register accepted by its own address instead of by a range, so modelling another block means
// extending this list.
bool inModelledBlock(uint32_t address) {
    const auto inside = [&](uint32_t from, uint32_t to) { return address >= from && address < to; };
    return inside(T0BASE, PLLBASE) || inside(ADCBASE, I2CBASE) || inside(GPIOBASE, FLASHBASE) ||
           address == MMR_BASE + Z_POWCON1;
}

TEST(Board, UnmappedAccessReadsZeroIgnoresWritesAndWarnsOncePerAddressAndDirection) {
    Board b({});
    EXPECT_EQ(rd(b, Z_IRQEN), 0u);
    EXPECT_EQ(rd(b, Z_IRQEN), 0u);
    ASSERT_EQ(b.warnings().size(), 1u);
    EXPECT_NE(b.warnings()[0].find("IRQEN"), std::string::npos) << b.warnings()[0];

    // The read warning does not use up the write warning: the first write adds a second entry and
    // its repeat adds none.
    wr(b, Z_IRQEN, 0xFF);
    wr(b, Z_IRQEN, 0xFF);
    EXPECT_EQ(b.warnings().size(), 2u);
    EXPECT_EQ(rd(b, Z_IRQEN), 0u);

    // One byte further on is a new address for the once-only rule, although it lies within the
    // same 32-bit register.
    b.write(at(Z_IRQEN) + 1, 1, 0xFF);  // another address
    EXPECT_EQ(b.warnings().size(), 3u);
}

// A firmware that hammers thousands of unmapped registers gets the first
// warnings word for word and the rest counted, with memory that stays small.
TEST(Board, WarningsAreCappedAndTheRestCounted) {
    Warnings warnings;
    // Three times as many distinct keys as are remembered, so the loop runs well past both limits,
    // kKept for texts and kKeysKept for keys.
    for (uint32_t i = 0; i < 3 * Warnings::kKeysKept; ++i) {
        warnings.once("key" + std::to_string(i), "warning " + std::to_string(i));
        warnings.once("key0", "warning 0");  // a repeat of a kept one is no new warning
    }
    ASSERT_EQ(warnings.all().size(), Warnings::kKept);
    EXPECT_EQ(warnings.all().front(), "warning 0");
    EXPECT_EQ(warnings.all().back(), "warning " + std::to_string(Warnings::kKept - 1));
    // Each distinct key beyond the kept texts counts once. The repeats of "key0" add nothing, or
    // the number would be higher by one for each pass of the loop.
    EXPECT_EQ(warnings.suppressed(), 3 * Warnings::kKeysKept - Warnings::kKept);
}

TEST(Board, GapsInsideAModelledBlockAndAddressesBelowTheWindowAreUnmappedToo) {
    Board b({});
    // Applies the distance between the control registers of timers 0 and 1 to T0CAP, which gives
    // the place where a capture register of timer 1 would sit. It lies inside the timer block,
    // hence the different warning text from that of an unmodelled block.
    const uint32_t timer1CapturePlace = at(Z_T0CAP) + (Z_T1CON - Z_T0CON);
    EXPECT_EQ(b.read(timer1CapturePlace, 4), 0u);
    EXPECT_EQ(warningsMentioning(b, "holds no register"), 1u);
    EXPECT_EQ(b.read(0x40000, 4), 0u);
    EXPECT_EQ(warningsMentioning(b, "outside the register window"), 1u);
}

TEST(Board, EveryRegisterOfAModelledBlockIsServedAndNoOtherIs) {
    Board b({});
    for (const RegisterEntry& r : registerTable()) {
        // Counting before and after ties a new warning to this one register, since the board and
        // its warnings are shared by the whole loop.
        const size_t before = warningsMentioning(b, "does not model");
        b.peek(r.address);
        b.read(r.address, 4);
        const bool warned = warningsMentioning(b, "does not model") > before;
        EXPECT_EQ(warned, !inModelledBlock(r.address)) << r.name;
    }
}

TEST(Board, PeekHasNoSideEffects) {
    BoardConfig config;
    config.adc0Volts = [](double) { return 0.3; };
    Board b(std::move(config));
    size_t accesses = 0;
    b.setAccessObserver([&](const AccessEvent&) { ++accesses; });
    wr(b, Z_ADC0CON, 0x8000);
    wr(b, Z_ADCFLT, 0xC0FF);
    wr(b, Z_ADCMDE, 1);
    configureUart(b, 33, 0x03);
    b.advanceTo(10240);
    b.uartReceive('r', b.now());
    // The set-up writes above were observed too, so the count restarts here and covers the peeks
    // alone.
    accesses = 0;

    // Only ADC0 is switched on, so bit 0 stands alone. Its data is 0.3 / 1.2 * 2^23 = 0x200000.
    // The status is peeked again after the data, because a real read of the data would have
    // cleared the bit.
    EXPECT_EQ(b.peek(at(Z_ADCSTA)), 1u);
    EXPECT_EQ(b.peek(at(Z_ADC0DAT)), 0x200000u);
    EXPECT_EQ(b.peek(at(Z_ADCSTA)), 1u);
    EXPECT_EQ(b.peek(at(Z_COMRX)), uint32_t{'r'});
    EXPECT_EQ(b.peek(at(Z_IRQSTA)), 0u);
    EXPECT_EQ(b.peek(at(Z_T0CLRI)), 0u);
    EXPECT_EQ(b.uartRxFifoCount(), 1u);
    EXPECT_TRUE(b.warnings().empty());
    EXPECT_EQ(accesses, 0u);

    EXPECT_EQ(rd(b, Z_ADC0DAT), 0x200000u);  // a read does clear the bit
    EXPECT_EQ(b.peek(at(Z_ADCSTA)), 0u);
}

TEST(Board, AccessObserverSeesEveryAccessWithItsTimeAndValue) {
    Board b({});
    std::vector<AccessEvent> seen;
    b.setAccessObserver([&](const AccessEvent& e) { seen.push_back(e); });
    b.advanceTo(10);
    wr(b, Z_DACDAT, 0x1234);
    b.advanceTo(20);
    rd(b, Z_DACDAT);
    wr8(b, Z_COMCON0, 0x83);
    // IRQSTA is not modelled, yet the observer still gets the access, with the 0 that the read
    // returned.
    rd(b, Z_IRQSTA);
    ASSERT_EQ(seen.size(), 4u);
    const auto same = [](const AccessEvent& a, Cycles t, uint32_t addr, unsigned w, bool wr, uint32_t v) {
        return a.time == t && a.address == addr && a.width == w && a.write == wr && a.value == v;
    };
    EXPECT_TRUE(same(seen[0], 10, at(Z_DACDAT), 4, true, 0x1234));
    EXPECT_TRUE(same(seen[1], 20, at(Z_DACDAT), 4, false, 0x1234));
    EXPECT_TRUE(same(seen[2], 20, at(Z_COMCON0), 1, true, 0x83));
    EXPECT_TRUE(same(seen[3], 20, at(Z_IRQSTA), 4, false, 0));
}

TEST(Board, NarrowAccessesReachTheByteLanesOfTheirRegister) {
    Board b({});
    wr(b, Z_DACDAT, 0x12345678);
    // Lanes are little-endian: in 0x12345678 offset 1 holds 0x56 and the halfword at offset 2 is
    // 0x1234.
    EXPECT_EQ(b.read(at(Z_DACDAT) + 1, 1), 0x56u);
    EXPECT_EQ(b.read(at(Z_DACDAT) + 2, 2), 0x1234u);
    b.write(at(Z_DACDAT) + 2, 2, 0xFFFFABCD);  // only the halfword counts
    EXPECT_EQ(rd(b, Z_DACDAT), 0xABCD5678u);
    b.write(at(Z_DACDAT), 1, 0x9A);
    EXPECT_EQ(rd(b, Z_DACDAT), 0xABCD569Au);
    EXPECT_TRUE(b.warnings().empty());
}

TEST(Board, AccessOfAnOddWidthOrAlignmentIsRefusedWithAWarning) {
    Board b({});
    wr(b, Z_DACDAT, 0x12345678);
    // Four refusals follow: width 3, a halfword at an odd offset, width 0, and a word at offset 2.
    // Each uses a different address, so no two can share a warning, and the refused write must
    // leave DACDAT as it was.
    EXPECT_EQ(b.read(at(Z_DACDAT), 3), 0u);
    EXPECT_EQ(b.read(at(Z_DACDAT) + 1, 2), 0u);
    EXPECT_EQ(b.read(at(Z_DACCON), 0), 0u);
    b.write(at(Z_DACDAT) + 2, 4, 0);
    EXPECT_EQ(rd(b, Z_DACDAT), 0x12345678u);
    EXPECT_EQ(warningsMentioning(b, "not an aligned access"), 4u);
}

TEST(Board, TimeOnlyMovesForward) {
    Board b({});
    b.advanceTo(500);
    b.advanceTo(100);
    EXPECT_EQ(b.now(), 500u);
    EXPECT_EQ(warningsMentioning(b, "back in time"), 1u);
    // kNever is refused as a target time, so the clock stays at 500 instead of jumping to the end
    // of time.
    b.advanceTo(kNever);
    EXPECT_EQ(b.now(), 500u);
    EXPECT_EQ(warningsMentioning(b, "kNever"), 1u);
}

TEST(Board, EventsReachTheObserverInTimeOrderAcrossBlocks) {
    BoardConfig config;
    // The edges, the conversions, the sent character and the received one come from separate
    // sources and are set up out of time order; the observer must get them merged.
    config.gp2Bit1Edges = {{4000, false}, {15000, true}};
    Board b(std::move(config));
    std::vector<BoardEvent> events;
    b.setEventObserver([&](const BoardEvent& e) { events.push_back(e); });
    wr(b, Z_ADC0CON, 0x8000);
    wr(b, Z_ADCFLT, 0xC0FF);
    wr(b, Z_ADCMDE, 1);
    configureUart(b, 33, 0x03);
    wr(b, Z_COMTX, 'A');
    b.uartReceive('z', 12000);
    // Ends after the second conversion at 20480 and before a third, due at 30720. The character
    // written at time 0 takes 10 bits * 32 * 33 = 10560 cycles.
    b.advanceTo(25000);

    std::vector<std::pair<Cycles, EventKind>> got;
    for (const BoardEvent& e : events) got.emplace_back(e.time, e.kind);
    const std::vector<std::pair<Cycles, EventKind>> expected = {
        {4000, EventKind::Gp2Bit1Edge},    {10240, EventKind::AdcConversion},
        {10560, EventKind::UartSent},      {12000, EventKind::UartLanded},
        {15000, EventKind::Gp2Bit1Edge},   {20480, EventKind::AdcConversion},
    };
    EXPECT_EQ(got, expected);
}

TEST(Board, CallbacksSeeTheTimeOfTheirEventAndMayFeedTheUart) {
    Board b({});
    configureUart(b, 33, 0x03);
    std::vector<Cycles> sinkNow;
    // A loopback: each character sent comes straight back in.
    b.setUartSink([&](uint8_t byte, Cycles when) {
        // Inside the callback now() must be the time of the event, 10560, and not the 20000 that
        // the outer advanceTo is heading for.
        sinkNow.push_back(b.now());
        b.uartReceive(byte, when);
        b.advanceTo(when + 99999);  // not allowed from inside: ignored
    });
    wr(b, Z_COMTX, 'L');
    b.advanceTo(20000);
    EXPECT_EQ(sinkNow, (std::vector<Cycles>{10560}));
    // Had the nested advanceTo taken effect, the clock would stand at 110559.
    EXPECT_EQ(b.now(), 20000u);
    EXPECT_EQ(rd(b, Z_COMRX), uint32_t{'L'});
    EXPECT_EQ(warningsMentioning(b, "inside a board callback"), 1u);
}

TEST(Board, SameInputsGiveTheSameRun) {
    const auto run = [] {
        BoardConfig config;
        config.adc0Volts = [](double s) { return 0.5 * s; };
        Board b(std::move(config));
        std::vector<uint32_t> trace;
        // Mixes time and value into one word, so a shift in either shows up as a difference
        // between the two traces.
        b.setEventObserver([&](const BoardEvent& e) { trace.push_back(static_cast<uint32_t>(e.time) ^ e.value); });
        wr(b, Z_ADC0CON, 0x8003);
        // This filter setting gives a period of 80 * (9 + 1) = 800 cycles. The loop below steps by
        // 777, so its reads fall at changing points within a conversion.
        wr(b, Z_ADCFLT, 0x0009);
        wr(b, Z_ADCMDE, 1);
        wr(b, Z_T0CON, 0x291C8);
        wr(b, Z_T0LD, 0x100000);
        configureUart(b, 33, 0x03);
        for (Cycles t = 0; t < 200000; t += 777) {
            b.advanceTo(t);
            trace.push_back(rd(b, Z_ADCSTA) ^ rd(b, Z_T0VAL) ^ rd(b, Z_ADC0DAT));
            // Sends only while bit 6 of COMSTA0 is set, which makes the run depend on what it
            // reads back: a difference in UART timing would change the later writes as well.
            if (rd(b, Z_COMSTA0) & 0x40) wr(b, Z_COMTX, static_cast<uint32_t>(t));
        }
        return trace;
    };
    // Each call builds its own board, so state left over from the first run cannot make the second
    // agree.
    EXPECT_EQ(run(), run());
}

}  // namespace
}  // namespace vostrel::board::test
