// The decoder: register fields from accesses of every width, values from
// the board's events, and the board's state at the start.
#include <gtest/gtest.h>

#include "BoardSignalDecoder.h"
#include "RecordingSink.h"
#include "ioVostrel.h"

namespace vostrel::trace::test {
namespace {

using board::AccessEvent;
using board::BoardEvent;
using board::EventKind;
using Calls = std::vector<std::string>;

// Turns a register's offset into its absolute address. The cases add 1 or 2 to the result to reach
// a higher byte lane of the same register.
constexpr uint32_t at(uint32_t z) { return MMR_BASE + z; }

// One sequence of accesses and the exact calls a sink must then have received, in order. Each
// access gives its cycle, address, width in bytes, whether it is a write, and the value. An empty
// call list means that nothing may be reported.
struct AccessCase {
    const char* what;
    std::vector<AccessEvent> accesses;
    Calls calls;
};

// Narrow values are given unshifted, and the address picks their lane. With T0CON at 0x051C0, the
// halfword 0x0003 written at offset 2 makes 0x351C0: bit 8 is still set and bits 12-17 read 0x35.
// With 0x251C0, a zero byte at offset 1 leaves 0x200C0, so the flag drops and the event becomes
// 0x20. The fields start at 0, which is why 0xC0 alone reports nothing.
const AccessCase kAccessCases[] = {
    {"a word written to ADC0CON sets the gain field; the same field again says nothing",
     {{10, at(Z_ADC0CON), 4, true, 0x8003}, {20, at(Z_ADC0CON), 4, true, 0x0003}},
     {"gain 3 @10"}},
    {"a byte into ADC0CON's second lane leaves the field; one into the first changes it",
     {{10, at(Z_ADC0CON), 4, true, 0x8002}, {20, at(Z_ADC0CON) + 1, 1, true, 0x00}, {30, at(Z_ADC0CON), 1, true, 0x05}},
     {"gain 2 @10", "gain 5 @30"}},
    {"bits 4 and up of ADC0CON are not the field",
     {{10, at(Z_ADC0CON), 4, true, 0x8011}},
     {"gain 1 @10"}},
    {"a read shows the register too",
     {{10, at(Z_ADC0CON), 4, false, 0x8006}},
     {"gain 6 @10"}},
    {"T0CON's flag (bit 8) and event field (bits 12-17) from a word",
     {{10, at(Z_T0CON), 4, true, 0x000251C0}},
     {"t0con flag 1 event 0x25 @10"}},
    {"a halfword into T0CON's upper half reaches bits 16-17 and keeps the flag",
     {{10, at(Z_T0CON), 4, true, 0x000051C0}, {20, at(Z_T0CON) + 2, 2, true, 0x0003}},
     {"t0con flag 1 event 0x05 @10", "t0con flag 1 event 0x35 @20"}},
    {"a byte into T0CON's second lane clears the flag and the event's low bits",
     {{10, at(Z_T0CON), 4, true, 0x000251C0}, {20, at(Z_T0CON) + 1, 1, true, 0x00}},
     {"t0con flag 1 event 0x25 @10", "t0con flag 0 event 0x20 @20"}},
    {"other T0CON bits change nothing shown",
     {{10, at(Z_T0CON), 4, true, 0x000000C0}},
     {}},
    {"every TxVAL read is a count, even a repeated one; writes are not",
     {{10, at(Z_T0VAL), 4, false, 0x1234}, {20, at(Z_T0VAL), 4, false, 0x1234}, {30, at(Z_T3VAL), 4, false, 7},
      {40, at(Z_T1VAL), 4, true, 9}, {50, at(Z_T2VAL), 4, false, 0xFFFF}},
     {"t0val 0x00001234 @10", "t0val 0x00001234 @20", "t3val 0x00000007 @30", "t2val 0x0000ffff @50"}},
    {"a narrow TxVAL read fills its lanes",
     {{10, at(Z_T1VAL), 4, false, 0x11223344}, {20, at(Z_T1VAL) + 2, 2, false, 0xAABB}},
     {"t1val 0x11223344 @10", "t1val 0xaabb3344 @20"}},
    {"misaligned and odd-width accesses are what the board refuses, so they show nothing",
     {{10, at(Z_ADC0CON) + 1, 2, true, 0xFFFF}, {20, at(Z_T0CON), 3, true, 0x100}, {30, at(Z_T0VAL) + 2, 4, false, 1}},
     {}},
};

TEST(BoardSignalDecoder, FieldsFollowTheAccessesOfEveryWidth) {
    for (const AccessCase& c : kAccessCases) {
        SCOPED_TRACE(c.what);
        // The decoder remembers register contents and the fields last reported, so each case needs
        // a fresh one. It is used here without start(), from its default state.
        BoardSignalDecoder decoder;
        RecordingSink sink;
        decoder.addSink(sink);
        for (const AccessEvent& a : c.accesses) decoder.onAccess(a);
        // Comparing the whole list also catches calls that should not have been made.
        EXPECT_EQ(sink.calls, c.calls);
    }
}

TEST(BoardSignalDecoder, EventsBecomeSignalsWithTheInputSampledAtTheResult) {
    // The two functions give the input voltages of ADC0 and ADC1 at a time in seconds. Cycle 10240
    // is 1 ms at the 10.24 MHz core clock, so the first yields 0.002, while the second ignores the
    // time.
    BoardSignalDecoder decoder([](double s) { return s * 2; }, [](double) { return -0.5; });
    RecordingSink a, b;
    decoder.addSink(a);
    decoder.addSink(b);
    // The third member selects the ADC or the timer, and the last marks an overrange result. A
    // conversion's value is read as signed, so the cast -0x800000 comes out as -8388608. Both
    // conversions share one cycle, and their calls must keep the order of the events.
    const BoardEvent events[] = {
        {10'240, EventKind::AdcConversion, 0, 0x00123456, false},
        {10'240, EventKind::AdcConversion, 1, static_cast<uint32_t>(-0x800000), true},
        {10'300, EventKind::DacWrite, 0, 0x091A2B00, false},
        {10'400, EventKind::TimerCapture, 3, 0xABCD, false},
        {20'000, EventKind::UartSent, 0, 'Q', false},
        {20'100, EventKind::UartLanded, 0, 'r', false},
        {20'200, EventKind::UartRead, 0, 'r', false},
        {20'300, EventKind::Gp2Bit1Edge, 0, 0, false},
    };
    for (const BoardEvent& e : events) decoder.onEvent(e);
    const Calls expected = {
        "input0 0.002000 @10240", "result0 1193046 @10240", "input1 -0.500000 @10240",
        "result1 -8388608 over @10240", "dac 0x091a2b00 @10300", "t3cap 0x0000abcd @10400",
        "sent Q @20000", "landed r @20100", "read r @20200", "gp2 0 @20300",
    };
    // Both sinks must see the full sequence, with each input reported ahead of the result sampled
    // from it.
    EXPECT_EQ(a.calls, expected);
    EXPECT_EQ(b.calls, expected);
}

TEST(BoardSignalDecoder, StartPassesOnTheBoardsStateAndLaterAccessesBuildOnIt) {
    board::BoardConfig config;
    config.gp2Bit1Initial = false;
    board::Board board(config);
    // The writes happen at cycle 500 and start() is called at 600. The expected stamps are all
    // 600, because start() reports the state as of its own moment and not when it came about.
    board.advanceTo(500);
    board.write(at(Z_ADC0CON), 4, 0x8004);
    board.write(at(Z_T0CON), 4, 0x000051C0);
    board.write(at(Z_DACDAT), 4, 0x01000000);
    board.advanceTo(600);

    // No function is given for ADC1 here, so its input is reported as 0 V.
    BoardSignalDecoder decoder([](double) { return 0.25; });
    RecordingSink sink;
    decoder.addSink(sink);
    decoder.start(board);
    EXPECT_EQ(sink.calls[0], "gp2 0 @600");
    EXPECT_EQ(sink.calls[1], "input0 0.250000 @600");
    EXPECT_EQ(sink.calls[2], "input1 0.000000 @600");
    EXPECT_EQ(sink.calls[3], "gain 4 @600");
    EXPECT_EQ(sink.calls[4], "t0con flag 1 event 0x05 @600");
    EXPECT_EQ(sink.calls[5], "dac 0x01000000 @600");
    // Six calls are checked above and one count for each of the four timers follows. The assertion
    // also guards the index 9 below.
    ASSERT_EQ(sink.calls.size(), 10u);  // and the four counts
    EXPECT_EQ(sink.calls[9].substr(0, 5), "t3val");

    // The register the decoder holds is the board's: a byte into T0CON's
    // third lane keeps the flag and the event's low bits written before start.
    sink.calls.clear();
    // The byte fills bits 16-23, turning the held 0x051C0 into 0x251C0, hence flag 1 and event
    // 0x25. A decoder that had not taken over the register would report flag 0 and event 0x20.
    decoder.onAccess({700, at(Z_T0CON) + 2, 1, true, 0x02});
    EXPECT_EQ(sink.calls, (Calls{"t0con flag 1 event 0x25 @700"}));
    decoder.onAccess({800, at(Z_ADC0CON), 4, true, 0x8004});
    EXPECT_EQ(sink.calls.size(), 1u);  // the gain field was already 4
}

}  // namespace
}  // namespace vostrel::trace::test
