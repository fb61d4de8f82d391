// --trace on the real image: the VCD shows the firmware at work. ADC0's
// input holds 0.02 V for a second (auto-ranging settles at gain 4), then
// rises steadily to 0.9 V; the DAC must follow the input, the gain field
// must step down one at a time as the input crosses each band edge, and
// timer 0's flag must switch at 0.2 V. GTKWave's tools read the file back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "BoardProcess.h"
#include "CycleTime.h"
#include "GtkwaveTools.h"
#include "Time.h"
#include "VcdReader.h"

namespace vostrel::observe_test {
namespace {

using namespace vostrel::test;

namespace fs = std::filesystem;
using trace::test::Vcd;
using trace::test::VcdChange;

constexpr double kHoldUntil = 1.0, kRampEnd = 3.5, kRunSeconds = 4.0;
constexpr double kLow = 0.02, kHigh = 0.9;
constexpr double kRate = (kHigh - kLow) / (kRampEnd - kHoldUntil);  // volts a second
constexpr double kPass = 0.09;  // a measurement pass, a little over

double input(double t) {
    if (t <= kHoldUntil) return kLow;
    if (t >= kRampEnd) return kHigh;
    return kLow + kRate * (t - kHoldUntil);
}

double secondsOf(uint64_t ticks) { return board::secondsAt(ticks / trace::kVcdTicksPerCycle); }

// The changes of a signal after `from` seconds, as (seconds, value).
std::vector<std::pair<double, uint64_t>> bitChanges(const Vcd& vcd, const std::string& name, double from = 0) {
    std::vector<std::pair<double, uint64_t>> out;
    for (const VcdChange& c : vcd.var(name).changes) {
        const auto bits = trace::test::bitsOf(c.value);
        if (bits && secondsOf(c.time) >= from) out.emplace_back(secondsOf(c.time), *bits);
    }
    return out;
}

class VcdOfARun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!firmwareBuilt()) return;
        dir_ = new fs::path(fs::temp_directory_path() / ("vostrel-observe-vcd-" + std::to_string(getpid())));
        fs::create_directories(*dir_);
        const fs::path csv = *dir_ / "adc0.csv";
        std::ofstream(csv) << "0," << kLow << "\n" << kHoldUntil << "," << kLow << "\n" << kRampEnd << "," << kHigh << "\n";
        const fs::path uart = *dir_ / "uart.txt";
        // A '0' late in the run, when gain 0 has settled: a received
        // character that leaves the gain as it is.
        run_ = new Finished(runBoard({firmwarePath(), "--speed", "max", "--seconds", std::to_string(kRunSeconds),
                                      "--adc0", "csv:" + csv.string(), "--uart", "file:" + uart.string(),
                                      "--uart-in", "0@3.8", "--trace", (*dir_ / "run.vcd").string()}));
        uartText_ = new std::string(slurp(uart.string()));
        vcd_ = new Vcd(trace::test::readVcdFile((*dir_ / "run.vcd").string()));
    }
    static void TearDownTestSuite() {
        if (dir_) fs::remove_all(*dir_);
        delete dir_;
        delete run_;
        delete uartText_;
        delete vcd_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!firmwareBuilt()) GTEST_SKIP() << firmwarePath() << " is not built";
        ASSERT_EQ(run_->status, 0) << run_->err;
        ASSERT_TRUE(vcd_->problems.empty()) << vcd_->problems.front();
    }
    static inline fs::path* dir_ = nullptr;
    static inline Finished* run_ = nullptr;
    static inline std::string* uartText_ = nullptr;
    static inline Vcd* vcd_ = nullptr;
};

TEST_F(VcdOfARun, CoversTheWholeRunWithEverySignal) {
    // To the run's end: the time limit, or the instruction that crossed it.
    const uint64_t limit = static_cast<uint64_t>(kRunSeconds * board::kCoreClockHz) * trace::kVcdTicksPerCycle;
    EXPECT_GE(vcd_->stamps.back(), limit);
    EXPECT_LE(vcd_->stamps.back(), limit + 100 * trace::kVcdTicksPerCycle);
    for (const char* name : {"board.adc.adc0_in", "board.adc.adc1_in", "board.adc.adc0_code", "board.adc.adc1_code",
                             "board.adc.adc0_new", "board.adc.adc1_new", "board.adc.adc0_gain", "board.dac.dacdat",
                             "board.dac.dac_out", "board.timer.t0_tmod_flag", "board.timer.t0_cap_event",
                             "board.timer.t0_count", "board.timer.t3_count", "board.uart.tx", "board.uart.tx_done",
                             "board.uart.rx", "board.uart.rx_landed", "board.uart.rx_read", "board.uart.rx_read_done"})
        EXPECT_EQ(vcd_->vars.count(name), 1u) << name;
    // A result a millisecond, from the first to the last.
    const size_t results = vcd_->var("board.adc.adc0_new").changes.size();
    EXPECT_NEAR(static_cast<double>(results), kRunSeconds * 1000, 5);
}

// Each DACDAT write puts the reading of the result the pass took on the
// DAC: the input of one of the last two results before it, to the ADC's
// resolution (2^-23 of full scale, finer at higher gain).
TEST_F(VcdOfARun, TheDacOutputFollowsAdc0sInput) {
    const auto& inputs = vcd_->var("board.adc.adc0_in").changes;
    const auto& dac = vcd_->var("board.dac.dac_out").changes;
    ASSERT_GT(dac.size(), 30u);
    size_t checked = 0, next = 0;
    double last = 0, beforeLast = 0;
    for (const VcdChange& write : dac) {
        while (next < inputs.size() && inputs[next].time <= write.time) {
            beforeLast = last;
            last = trace::test::realOf(inputs[next++].value);
        }
        const double t = secondsOf(write.time);
        if (t < 0.01) continue;  // the DAC's start value, before any result
        const double level = trace::test::realOf(write.value);
        const double resolution = 1.2 / (1 << 23);
        EXPECT_TRUE(std::fabs(level - last) <= resolution || std::fabs(level - beforeLast) <= resolution)
            << "DAC " << level << " V at " << t << " s; the input was " << last << " V";
        EXPECT_NEAR(level, input(t), kRate * kPass + resolution) << "at " << t << " s";
        ++checked;
    }
    EXPECT_GT(checked, 30u);
    EXPECT_NEAR(trace::test::realOf(dac.back().value), kHigh, 1e-5);
}

// The gain field: up from 0 to 4 while the input holds (one step a pass),
// then down one step at a time, each within two passes of the input
// crossing its band's upper edge (half of full scale at that gain).
TEST_F(VcdOfARun, TheGainFieldStepsAsTheInputChanges) {
    const auto steps = bitChanges(*vcd_, "board.adc.adc0_gain");
    std::vector<uint64_t> values;
    for (const auto& [t, v] : steps) values.push_back(v);
    EXPECT_EQ(values, (std::vector<uint64_t>{0, 1, 2, 3, 4, 3, 2, 1, 0}));
    for (const auto& [t, gain] : steps) {
        if (t < kHoldUntil) {
            EXPECT_LT(t, 6 * kPass) << "the climb to gain " << gain;
            continue;
        }
        const double edge = 0.6 / (1u << (gain + 1));  // where gain + 1 reads half of full scale
        SCOPED_TRACE("step to gain " + std::to_string(gain) + " at " + std::to_string(t) + " s");
        EXPECT_GE(input(t), edge);
        EXPECT_LT(input(t - 2 * kPass), edge);
    }
}

TEST_F(VcdOfARun, TimerZerosFlagSwitchesAtTwoTenthsOfAVolt) {
    const auto flag = bitChanges(*vcd_, "board.timer.t0_tmod_flag", kHoldUntil);
    ASSERT_EQ(flag.size(), 1u);
    EXPECT_EQ(flag[0].second, 1u);
    EXPECT_GE(input(flag[0].first), 0.2);
    EXPECT_LT(input(flag[0].first - 2 * kPass), 0.2);
    // The capture event field walks the band table upwards: codes 0, 4, 5,
    // 6, 11, 13, 14, 18, 19 as bits 12-17 hold them.
    std::vector<uint64_t> events;
    for (const auto& [t, v] : bitChanges(*vcd_, "board.timer.t0_cap_event", kHoldUntil)) events.push_back(v);
    EXPECT_EQ(events, (std::vector<uint64_t>{0x22, 0x23, 0x24, 0x29, 0x2B, 0x2C, 0x30, 0x31}));
    // Every pass reads both counts.
    EXPECT_GT(bitChanges(*vcd_, "board.timer.t0_count").size(), kRunSeconds / kPass);
    EXPECT_GT(bitChanges(*vcd_, "board.timer.t3_count").size(), kRunSeconds / kPass);
}

TEST_F(VcdOfARun, EveryUartByteSentAndReceivedIsThere) {
    std::string sent;
    const auto& tx = vcd_->var("board.uart.tx").changes;
    size_t next = 0;
    uint64_t byte = 0;
    for (const VcdChange& done : vcd_->var("board.uart.tx_done").changes) {
        while (next < tx.size() && tx[next].time <= done.time) byte = trace::test::bitsOf(tx[next++].value).value_or(0);
        sent.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(sent, *uartText_);
    ASSERT_GT(sent.size(), 3000u);
    // The '0' lands at 3.8 s, the firmware reads it and echoes it.
    const auto& landed = vcd_->var("board.uart.rx_landed").changes;
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_NEAR(secondsOf(landed[0].time), 3.8, 0.002);
    EXPECT_EQ(vcd_->bitsAt("board.uart.rx", landed[0].time), uint64_t{'0'});
    const auto& read = vcd_->var("board.uart.rx_read_done").changes;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_GT(read[0].time, landed[0].time);
    EXPECT_LT(secondsOf(read[0].time) - 3.8, kPass);
    EXPECT_EQ(vcd_->bitsAt("board.uart.rx_read", read[0].time), uint64_t{'0'});
    EXPECT_NE(uartText_->find("\r0Val0="), std::string::npos);
}

TEST_F(VcdOfARun, GtkwavesToolsReadItBackUnchanged) {
    const fs::path vcd = *dir_ / "run.vcd";
    const auto trip = trace::test::roundTripThroughFst(vcd, *dir_);
    if (!trip.missing.empty()) {
        if (trace::test::inCi()) FAIL() << trip.missing;
        GTEST_SKIP() << trip.missing;
    }
    ASSERT_EQ(trip.failure, "");
    trace::test::expectSameTrace(*vcd_, trace::test::readVcdFile(trip.back.string()));
}

}  // namespace
}  // namespace vostrel::observe_test
