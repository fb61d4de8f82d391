// The board's VCD, written from a run of the board model and read back:
// the DAC output follows ADC0's input, the gain field steps as the input
// rises, and every other signal carries what the run did.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "BoardTrace.h"
#include "CycleTime.h"
#include "Dac.h"
#include "Scenario.h"
#include "VcdReader.h"

namespace vostrel::trace::test {
namespace {

constexpr double kLsb = 1.2 / (1 << 23);  // one ADC code step at gain 1

uint64_t ticks(Cycles t) { return *vcdTicks(t); }

struct TracedRun {
    Vcd vcd;
    Scenario scenario;
    Cycles end;
};

TracedRun traceScenario(unsigned results = 400) {
    std::ostringstream out;
    BoardTrace trace(out, {&board::Dac::levelFor});
    Scenario s;
    s.results = results;
    s.sinks = {&trace};
    const Cycles end = runScenario(s);
    trace.finish(end);
    s.sinks.clear();  // the trace ends here: the scenario handed back must not point at it
    return {parseVcd(out.str()), s, end};
}

std::vector<uint64_t> stepTimes(const Vcd& vcd, const std::string& name) {
    std::vector<uint64_t> times;
    for (const VcdChange& c : vcd.var(name).changes)
        if (c.time > 0) times.push_back(c.time);
    return times;
}

TEST(BoardTrace, IsAWellFormedVcdAtCycleExactTimes) {
    const TracedRun run = traceScenario();
    const Vcd& vcd = run.vcd;
    // gtest streams the message only when the list is not empty.
    // cppcheck-suppress containerOutOfBounds
    ASSERT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    EXPECT_EQ(vcd.timescale, "10 fs");
    for (uint64_t t : vcd.stamps) ASSERT_EQ(t % kVcdTicksPerCycle, 0u) << t;
    EXPECT_EQ(vcd.stamps.back(), ticks(run.end));
    for (const char* name :
         {"board.adc.adc0_in", "board.adc.adc1_in", "board.adc.adc0_code", "board.adc.adc1_code", "board.adc.adc0_new",
          "board.adc.adc1_new", "board.adc.adc0_overrange", "board.adc.adc0_gain", "board.dac.dacdat",
          "board.dac.dac_out", "board.timer.t0_tmod_flag", "board.timer.t0_cap_event", "board.timer.t0_count",
          "board.timer.t3_count", "board.timer.t0_captured", "board.timer.t0_cap", "board.uart.tx",
          "board.uart.tx_done", "board.uart.rx", "board.uart.rx_landed", "board.uart.rx_read", "board.gpio.gp2_bit1"})
        EXPECT_EQ(vcd.vars.count(name), 1u) << name;
    EXPECT_EQ(vcd.var("board.adc.adc0_code").width, 24u);
    EXPECT_EQ(vcd.var("board.adc.adc0_gain").width, 4u);
    EXPECT_EQ(vcd.var("board.timer.t0_cap_event").width, 6u);
}

TEST(BoardTrace, TheDacOutputFollowsAdc0sInput) {
    const TracedRun run = traceScenario();
    const Vcd& vcd = run.vcd;
    const auto& dac = vcd.var("board.dac.dac_out").changes;
    ASSERT_GT(dac.size(), 300u);
    unsigned compared = 0;
    for (const VcdChange& c : dac) {
        if (c.time == 0) continue;
        // The reading the firmware wrote came from the last result before it.
        if (vcd.bitsAt("board.adc.adc0_overrange", c.time) != 0u) continue;
        const double input = vcd.realAt("board.adc.adc0_in", c.time);
        EXPECT_NEAR(realOf(c.value), input, kLsb) << "at tick " << c.time;
        ++compared;
    }
    EXPECT_GT(compared, 350u);
    // And over the run the output rose with the input, to near its top.
    EXPECT_NEAR(realOf(dac.back().value), run.scenario.topVolts, 0.01);
}

TEST(BoardTrace, TheGainFieldStepsByOneAsTheInputRises) {
    const TracedRun run = traceScenario();
    const Vcd& vcd = run.vcd;
    const auto& gain = vcd.var("board.adc.adc0_gain").changes;
    std::vector<uint64_t> fields;
    for (const VcdChange& c : gain) fields.push_back(*bitsOf(c.value));
    // Up from 0 to the top of auto-ranging while the input is at 0 V,
    // then down one step at a time to 0 as it rises.
    EXPECT_EQ(fields, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0}));
    // Each step down comes once the input reaches half the range of the
    // gain it leaves (0.6 V / 2^g), and not long after.
    for (size_t i = 7; i < gain.size(); ++i) {
        const unsigned from = static_cast<unsigned>(fields[i - 1]);
        const double input = vcd.realAt("board.adc.adc0_in", gain[i].time);
        const double half = 0.6 / (1 << from);
        EXPECT_GE(input, half * 0.99) << "step from " << from;
        EXPECT_LT(input, half + 0.01) << "step from " << from;
    }
}

TEST(BoardTrace, ResultsCodesTimersAndCharactersAreAllThere) {
    const TracedRun run = traceScenario();
    const Vcd& vcd = run.vcd;
    const auto results = stepTimes(vcd, "board.adc.adc0_new");
    ASSERT_EQ(results.size(), run.scenario.results);
    for (size_t k = 0; k < results.size(); ++k) ASSERT_EQ(results[k], ticks(kFirstResult + k * kResultPeriod));
    EXPECT_EQ(stepTimes(vcd, "board.adc.adc1_new"), results);
    // ADC1 sits at -0.25 V: code -0.25 / 1.2 * 2^23 in 24-bit two's complement.
    const int32_t adc1 = static_cast<int32_t>(std::lround(-0.25 / 1.2 * (1 << 23)));
    EXPECT_EQ(vcd.bitsAt("board.adc.adc1_code", results.back()), static_cast<uint32_t>(adc1) & 0xFFFFFF);
    EXPECT_EQ(vcd.realAt("board.adc.adc1_in", results.back()), -0.25);

    // Timer 0: flag set and the capture event switched once the reading
    // passed 0.6 V; it captured on every ADC0 result until then.
    const auto& flag = vcd.var("board.timer.t0_tmod_flag").changes;
    ASSERT_EQ(flag.size(), 2u);
    EXPECT_EQ(flag[0].value, "0");
    EXPECT_EQ(flag[1].value, "1");
    EXPECT_NEAR(vcd.realAt("board.adc.adc0_in", flag[1].time), 0.6, 0.01);
    EXPECT_EQ(vcd.bitsAt("board.timer.t0_cap_event", flag[1].time - 1), 0x25u);
    EXPECT_EQ(vcd.bitsAt("board.timer.t0_cap_event", flag[1].time), 0x2Cu);
    EXPECT_GT(stepTimes(vcd, "board.timer.t0_captured").size(), 200u);
    EXPECT_GT(vcd.var("board.timer.t0_count").changes.size(), 300u);

    // The characters sent ('A' to 'D', one each 100 passes, and the echo of
    // the one received), each at the end of its line time.
    std::string sent;
    const auto done = stepTimes(vcd, "board.uart.tx_done");
    for (uint64_t t : done) sent += static_cast<char>(*vcd.bitsAt("board.uart.tx", t));
    EXPECT_EQ(sent, "ABgCD");
    const auto landed = stepTimes(vcd, "board.uart.rx_landed");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(vcd.bitsAt("board.uart.rx", landed[0]), kReceived);
    const auto read = stepTimes(vcd, "board.uart.rx_read");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_GT(read[0], landed[0]);
}

TEST(BoardTrace, ADifferentDacMappingShowsInTheOutputOnly) {
    std::ostringstream out;
    BoardTrace trace(out, {[](uint32_t d) { return static_cast<int32_t>(d) * 1e-9; }});
    trace.dacData(0, 0);
    trace.dacData(100, 2'000'000);
    trace.finish(200);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_EQ(vcd.bitsAt("board.dac.dacdat", ticks(100)), 2'000'000u);
    EXPECT_DOUBLE_EQ(vcd.realAt("board.dac.dac_out", ticks(100)), 0.002);
}

TEST(BoardTrace, ARunPastTheTimeScaleEndsTheTraceWithAMessage) {
    std::ostringstream out;
    BoardTrace trace(out);
    trace.gainField(1000, 3);
    trace.gainField(kVcdMaxCycles + 1, 4);
    EXPECT_NE(trace.error().find("25 hours"), std::string::npos) << trace.error();
    EXPECT_THROW(trace.finish(kVcdMaxCycles + 10), std::runtime_error);
    const Vcd vcd = parseVcd(out.str());
    EXPECT_TRUE(vcd.problems.empty()) << vcd.problems.front();
    EXPECT_EQ(vcd.var("board.adc.adc0_gain").changes, (std::vector<VcdChange>{{0, "b0"}, {ticks(1000), "b11"}}));
}

}  // namespace
}  // namespace vostrel::trace::test
