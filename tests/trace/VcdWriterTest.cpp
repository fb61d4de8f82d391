// The general VCD writer: header and declarations, identifier codes,
// values only on change, time order, initial values, and trouble reported.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "VcdReader.h"
#include "VcdWriter.h"

namespace vostrel::trace::test {
namespace {

VcdWriter::Timescale ns() { return {1, "ns"}; }

TEST(VcdWriter, HeaderDeclaresNestedScopesWithRangesAndTheTimescale) {
    std::ostringstream out;
    VcdWriter w(out, {10, "fs"}, "1 tick = 10 fs");
    w.beginScope("top");
    w.addWire("clk", 1, 0);
    w.beginScope("inner");
    w.addReg("count", 12, 5);
    w.addReal("volts", 0.5);
    w.addEvent("done");
    w.endScope();
    w.endScope();
    w.finish(0);

    const Vcd vcd = parseVcd(out.str());
    // The message is evaluated only when the check fails, so front() isn't called on an empty
    // list.
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    EXPECT_EQ(vcd.timescale, "10 fs");
    EXPECT_EQ(vcd.comments, (std::vector<std::string>{"1 tick = 10 fs"}));
    ASSERT_EQ(vcd.vars.size(), 4u);
    EXPECT_EQ(vcd.var("top.clk").type, "wire");
    EXPECT_EQ(vcd.var("top.inner.count").type, "reg");
    EXPECT_EQ(vcd.var("top.inner.count").width, 12u);
    EXPECT_EQ(vcd.var("top.inner.volts").type, "real");
    EXPECT_EQ(vcd.var("top.inner.done").type, "event");
    // The raw text is searched because the reader doesn't keep the range and accepts a $var
    // without one. The code is a double quote, the printable character after '!', as count is the
    // second signal.
    EXPECT_NE(out.str().find("$var reg 12 \" count [11:0] $end"), std::string::npos) << out.str();
    // Initial values in $dumpvars at time 0; an event has none.
    EXPECT_EQ(vcd.bitsAt("top.inner.count", 0), 5u);
    EXPECT_EQ(vcd.realAt("top.inner.volts", 0), 0.5);
    EXPECT_TRUE(vcd.var("top.inner.done").changes.empty());
}

TEST(VcdWriter, UnclosedScopesAreClosedAtTheEndOfTheHeader) {
    std::ostringstream out;
    VcdWriter w(out, ns());
    w.beginScope("a");
    w.beginScope("b");
    w.addWire("x", 1);
    // Two scopes are still open here. Without the closing $upscope lines the reader would report
    // "scopes left open".
    w.finish(3);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    // No initial value was given, so the signal starts as x; a one-bit value has no b prefix.
    EXPECT_EQ(vcd.var("a.b.x").changes, (std::vector<VcdChange>{{0, "x"}}));
}

TEST(VcdWriter, EverySignalGetsItsOwnPrintableCode) {
    std::ostringstream out;
    VcdWriter w(out, ns());
    std::set<std::string> codes;
    // There are 94 characters from '!' to '~', giving 94 + 8836 = 8930 codes of one or two
    // characters. 9036 signals need at least 106 longer ones.
    constexpr unsigned kSignals = 94 * 94 + 200;  // into three-character codes
    for (unsigned i = 0; i < kSignals; ++i) {
        const std::string& code = w.code(w.addWire("s" + std::to_string(i), 1, i & 1));
        for (char c : code) ASSERT_TRUE(c >= '!' && c <= '~') << i;
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), kSignals);
    // Signals are addressed by plain index here, counting from 0 in the order they were added.
    w.setBits(7, 0, 1);
    w.setBits(7, kSignals - 1, 0);
    w.finish(7);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    EXPECT_EQ(vcd.vars.size(), kSignals);
    EXPECT_EQ(vcd.bitsAt("s0", 7), 1u);
    EXPECT_EQ(vcd.bitsAt("s" + std::to_string(kSignals - 1), 7), 0u);
    // Initial values alternate 0, 1 by index. Signal 9035 started at 1 and was set to 0, while its
    // neighbour 9034 keeps its initial 0, which shows that the long codes aren't mixed up.
    EXPECT_EQ(vcd.bitsAt("s" + std::to_string(kSignals - 2), 7), 0u);
}

TEST(VcdWriter, WritesAValueOnlyWhenItChanges) {
    std::ostringstream out;
    VcdWriter w(out, ns());
    const auto bits = w.addReg("bits", 8, 3);
    const auto real = w.addReal("real", 1.5);
    w.setBits(10, bits, 3);   // as it was: nothing
    w.setReal(10, real, 1.5);
    w.setBits(20, bits, 4);
    w.setBits(30, bits, 4);
    w.setReal(30, real, 2.5);
    w.setReal(40, real, 2.5);
    w.finish(50);

    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    // Vectors are written without leading zeros, so the 8-bit 3 is "b11" and not "b00000011".
    EXPECT_EQ(vcd.var("bits").changes, (std::vector<VcdChange>{{0, "b11"}, {20, "b100"}}));
    EXPECT_EQ(vcd.var("real").changes, (std::vector<VcdChange>{{0, "r1.5"}, {30, "r2.5"}}));
    // No time stamp without a change, but the end of the run is marked.
    EXPECT_EQ(vcd.stamps, (std::vector<uint64_t>{0, 20, 30, 50}));
}

// A value can't be written as soon as it is set, because a later call at the same time may replace
// it. What counts as a change is the difference from the last written value, not from the last one
// set: b goes 0, 7, 0 within time 5 and leaves no trace.
TEST(VcdWriter, TheLastValueAtAnInstantWinsAndAReturnToTheOldValueWritesNothing) {
    std::ostringstream out;
    VcdWriter w(out, ns());
    const auto a = w.addReg("a", 4, 0);
    const auto b = w.addReg("b", 4, 0);
    w.setBits(5, a, 1);
    w.setBits(5, a, 2);
    w.setBits(5, b, 7);
    w.setBits(5, b, 0);  // back to the written value
    w.finish(5);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    EXPECT_EQ(vcd.var("a").changes, (std::vector<VcdChange>{{0, "b0"}, {5, "b10"}}));
    EXPECT_EQ(vcd.var("b").changes, (std::vector<VcdChange>{{0, "b0"}}));
}

TEST(VcdWriter, EventsRepeatOncePerInstant) {
    std::ostringstream out;
    VcdWriter w(out, ns());
    const auto e = w.addEvent("tick");
    // An event has no value to compare, so each new instant writes another "1", even though the
    // text is the same as before. Two triggers at time 4 merge into one.
    w.trigger(0, e);
    w.trigger(4, e);
    w.trigger(4, e);
    w.trigger(9, e);
    w.finish(9);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    EXPECT_EQ(vcd.var("tick").changes, (std::vector<VcdChange>{{0, "1"}, {4, "1"}, {9, "1"}}));
}

TEST(VcdWriter, ValuesAtTimeZeroBecomeTheInitialValues) {
    std::ostringstream out;
    VcdWriter w(out, ns());
    w.addReg("unknown", 3);
    const auto set = w.addReg("set", 3);
    const auto bit = w.addWire("bit", 1);
    // Set before time moves on, these replace the unknown starting values inside $dumpvars instead
    // of following them as separate changes at 0.
    w.setBits(0, set, 6);
    w.setBits(0, bit, 1);
    w.setBits(2, set, 6);
    w.finish(2);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    // A single x stands for all three bits.
    EXPECT_EQ(vcd.var("unknown").changes, (std::vector<VcdChange>{{0, "bx"}}));
    EXPECT_EQ(vcd.var("set").changes, (std::vector<VcdChange>{{0, "b110"}}));
    EXPECT_EQ(vcd.var("bit").changes, (std::vector<VcdChange>{{0, "1"}}));
    // Setting 6 again at time 2 writes no change; the stamp 2 comes from finish.
    EXPECT_EQ(vcd.stamps, (std::vector<uint64_t>{0, 2}));
}

TEST(VcdWriter, BitsAboveTheWidthAreDroppedAndSixtyFourBitsFit) {
    std::ostringstream out;
    VcdWriter w(out, ns());
    const auto narrow = w.addReg("narrow", 4, 0);
    const auto wide = w.addReg("wide", 64, 0);
    // 0x1F5 ends in binary 0101, so four bits keep 5.
    w.setBits(1, narrow, 0x1F5);
    // Only the top and bottom bits are set, so a loss at either end would show. 64 digits is also
    // the most bitsOf accepts.
    w.setBits(1, wide, 0x8000000000000001u);
    w.finish(1);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_EQ(vcd.bitsAt("narrow", 1), 5u);
    EXPECT_EQ(vcd.bitsAt("wide", 1), 0x8000000000000001u);
}

TEST(VcdWriter, RealsReadBackExactly) {
    // The awkward cases are fractions with no exact binary form, a very small number, negative
    // zero and 5e-324, the smallest subnormal double.
    const double values[] = {0.1, -1.2 / 3, 1e-300, 123456789.125, -0.0, 5e-324};
    std::ostringstream out;
    VcdWriter w(out, ns());
    // Starting at 7.0, which isn't in the list, makes the first value a real change.
    const auto r = w.addReal("r", 7.0);
    uint64_t t = 1;
    for (double v : values) w.setReal(t++, r, v);
    w.finish(t);
    const Vcd vcd = parseVcd(out.str());
    t = 1;
    for (double v : values) {
        const double back = vcd.realAt("r", t++);
        EXPECT_EQ(back, v);
        // -0.0 == 0.0 holds, so the comparison above can't see a lost sign.
        EXPECT_EQ(std::signbit(back), std::signbit(v));
    }
}

TEST(VcdWriter, AnEarlierTimeCountsAsTheLatestAndTimeNeverGoesBack) {
    std::ostringstream out;
    VcdWriter w(out, ns());
    const auto a = w.addReg("a", 8, 0);
    w.setBits(100, a, 1);
    w.setBits(200, a, 2);
    w.setBits(150, a, 3);  // late: lands at 200, replacing 2
    w.setBits(300, a, 4);
    w.finish(250);         // an end before the last value ends at that value
    // The two are the value at 150 and the finish at 250, which came after 300 had been reached.
    EXPECT_EQ(w.lateValues(), 2u);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    EXPECT_EQ(vcd.var("a").changes, (std::vector<VcdChange>{{0, "b0"}, {100, "b1"}, {200, "b11"}, {300, "b100"}}));
    EXPECT_EQ(vcd.stamps.back(), 300u);
}

TEST(VcdWriter, ALongRunHasOneLinePerChangeAndOnePerTimeStamp) {
    std::ostringstream out;
    VcdWriter w(out, ns());
    const auto a = w.addWire("a", 1, 0);
    constexpr uint64_t kInstants = 200'000;
    // The wire starts at 0 and t & 1 begins with 1, so every call flips it and none is skipped as
    // unchanged.
    for (uint64_t t = 1; t <= kInstants; ++t) w.setBits(t * 1000, a, t & 1);
    w.finish(kInstants * 1000);
    const std::string text = out.str();
    // Counting starts just past the $end that closes $dumpvars; the 5 is the length of "$end" plus
    // its newline.
    const size_t body = text.find("$end\n", text.find("$dumpvars")) + 5;
    size_t lines = 0;
    for (size_t i = body; i < text.size(); ++i) lines += text[i] == '\n';
    // One line for the stamp and one for the value per instant. finish lands on the last instant,
    // so it adds no stamp of its own.
    EXPECT_EQ(lines, 2 * kInstants);
}

TEST(VcdWriter, RefusesWhatAReaderWouldMisread) {
    std::ostringstream out;
    EXPECT_THROW(VcdWriter(out, {3, "ns"}), std::invalid_argument);
    EXPECT_THROW(VcdWriter(out, {1, "ks"}), std::invalid_argument);
    EXPECT_THROW(VcdWriter(out, ns(), "a $end inside"), std::invalid_argument);
    VcdWriter w(out, ns());
    // A space would split the name into two words of the $var line, and a dot would look like a
    // scope boundary in a full name such as "top.clk".
    for (const char* bad : {"", "two words", "bus[3:0]", "a.b", "tab\t"}) {
        EXPECT_THROW(w.addWire(bad, 1), std::invalid_argument) << bad;
        EXPECT_THROW(w.beginScope(bad), std::invalid_argument) << bad;
    }
    EXPECT_THROW(w.addReg("wide", 65), std::invalid_argument);
    EXPECT_THROW(w.addReg("none", 0), std::invalid_argument);
    // This also shows that the refused beginScope calls above left no scope open.
    EXPECT_THROW(w.endScope(), std::logic_error);
    const auto a = w.addWire("a", 1);
    w.setBits(5, a, 1);
    w.setBits(6, a, 0);  // the header is out now
    EXPECT_THROW(w.addWire("late", 1), std::logic_error);
    EXPECT_THROW(w.beginScope("late"), std::logic_error);
}

TEST(VcdWriter, ATimePastWhatViewersHoldStopsTheTraceAndFinishSaysSo) {
    std::ostringstream out;
    VcdWriter w(out, ns());
    const auto a = w.addReg("a", 8, 0);
    // The limit is 2^63 - 1, the largest signed 64-bit time. Times are passed as uint64_t, so
    // kLimit + 1 and kLimit + 5 don't wrap around.
    constexpr uint64_t kLimit = std::numeric_limits<int64_t>::max();
    w.setBits(kLimit, a, 1);
    EXPECT_TRUE(w.error().empty());
    w.setBits(kLimit + 1, a, 2);
    EXPECT_NE(w.error().find("past the largest time"), std::string::npos) << w.error();
    // Once a time has been refused, later values are dropped as well; the changes checked at the
    // end hold neither 2 nor 3.
    w.setBits(kLimit + 1, a, 3);
    // A try block instead of EXPECT_THROW, because the message is checked too.
    try {
        w.finish(kLimit + 5);
        ADD_FAILURE() << "finish did not report the refused time";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("past the largest time"), std::string::npos);
    }
    // What came before is all there.
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    // The value at the limit itself is written although finish throws.
    EXPECT_EQ(vcd.var("a").changes, (std::vector<VcdChange>{{0, "b0"}, {kLimit, "b1"}}));
}

// A stream that fails after `room` characters, as a full disk does.
class FullBuffer : public std::streambuf {
public:
    explicit FullBuffer(size_t room) : room_(room) {}

protected:
    // No put area is set up, so each character written comes through here and room_ counts
    // exactly. Returning eof makes the ostream set its badbit, which is how the writer can notice.
    int_type overflow(int_type c) override {
        if (room_ == 0) return traits_type::eof();
        --room_;
        return c;
    }

private:
    size_t room_;
};

TEST(VcdWriter, AFailingStreamIsReportedNotHidden) {
    FullBuffer full(300);
    std::ostream out(&full);
    VcdWriter w(out, ns());
    const auto a = w.addReg("a", 32, 0);
    // 999 changes, each with its own stamp, need far more than 300 characters, so the stream fails
    // during the run and error() is already set before finish.
    for (uint64_t t = 1; t < 1000; ++t) w.setBits(t, a, t);
    EXPECT_FALSE(w.error().empty());
    EXPECT_THROW(w.finish(1000), std::runtime_error);
}

}  // namespace
}  // namespace vostrel::trace::test
