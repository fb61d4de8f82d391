// The measurement loop seen from the pins: report lines, auto-ranging, the
// band table on timer 0, the gain command, the DAC, and repeatability.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "FirmwareRun.h"
#include "ioVostrel.h"

namespace vostrel::system_test {
namespace {

constexpr const char* kLineEnd = "\n\r\r";

TEST(FirmwareReport, FirstLineHasNoAdcResultYet) {
    emu::RunConfig config = constantInput(0.5);
    config.stopAfterLines = 2;  // the run stops at the second line's line feed
    emu::BoardRun run(firmware(), config);
    ASSERT_EQ(run.run(), emu::RunEnd::Lines);
    const std::string text = run.uartText().substr(0, 82);
    EXPECT_EQ(text.substr(0, 5), "Val0=");
    EXPECT_EQ(text.substr(42), std::string("ADC0 00000000  0.000000000        0  ") + kLineEnd);
}

// The gain that auto-ranging settles at for a steady input: the one at which
// the reading lies between a quarter and a half of full scale, or 0 for
// readings too large even there, or the top gain 6 for those still small.
unsigned settledGain(double volts) {
    for (unsigned g = 0; g <= 6; ++g) {
        const double scaled = std::fabs(volts) * (1u << g) / 1.2;
        if (scaled >= 0.5) return g == 0 ? 0 : g - 1;
        if (scaled >= 0.25) return g;
    }
    return 6;
}

// The band table: capture event code by voltage.
int bandCode(double v) {
    const double below[] = {0.01, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    const int code[] = {0, 0, 4, 5, 6, 11, 13, 14, 18, 19};
    for (int row = 0; row < 10; ++row)
        if (v < below[row]) return code[row];
    return 10;
}

uint32_t eventBits(int code) { return code < 3 ? static_cast<uint32_t>(code) << 12 : ((code - 2u) << 12) | 0x20000u; }

class SteadyInput : public testing::TestWithParam<double> {};

TEST_P(SteadyInput, SettlesAndSteersTimerZero) {
    const double volts = GetParam();
    emu::RunConfig config = constantInput(volts);
    config.stopAfterLines = 13;  // the run stops at a line feed: 12 whole lines
    emu::BoardRun run(firmware(), config);
    ASSERT_EQ(run.run(), emu::RunEnd::Lines);

    const Lines lines = reportLines(run.uartText());
    ASSERT_GE(lines.lines.size(), 12u);
    const Report last = parse(lines.lines.back());
    const Report before = parse(lines.lines[10]);
    const unsigned gain = settledGain(volts);
    EXPECT_EQ(last.gain, gain);
    EXPECT_EQ(before.gain, gain);
    // One step of the ADC at that gain, in volts, and the printed rounding.
    const double step = 1.2 / (1 << 23) / (1u << gain);
    EXPECT_NEAR(last.volts, volts, step + 1e-9);
    EXPECT_NEAR(static_cast<int32_t>(last.reading) * 1.2 / (1 << 28), last.volts, 1e-9);

    const uint32_t t0con = run.board().peek(T0CON.address());
    EXPECT_EQ((t0con & 0x100) != 0, last.volts > 0.2) << std::hex << t0con;
    EXPECT_EQ(t0con & 0x3F000, eventBits(bandCode(last.volts))) << std::hex << t0con;
    EXPECT_EQ(t0con & 0xEFF, 0x0C8u);  // configuration, mode and enable bits untouched
}

INSTANTIATE_TEST_SUITE_P(Volts, SteadyInput,
                         testing::Values(0.005, 0.05, 0.15, 0.25, 0.35, 0.45, 0.55, 0.65, 0.75, 0.85, 0.95, 1.1,
                                         -0.25, -0.8),
                         [](const testing::TestParamInfo<double>& info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "%s%dmV", info.param < 0 ? "minus" : "",
                                           static_cast<int>(std::lround(std::fabs(info.param) * 1000)));
                             return std::string(name);
                         });

TEST(FirmwareReport, GainCommandIsEchoedAndSetsTheGainField) {
    emu::RunConfig config = constantInput(0.005);  // settles at gain 6
    config.uartInput = {emu::parseScriptedInput("5@1.5")};
    config.stopAt = seconds(2.5);
    emu::BoardRun run(firmware(), config);
    std::vector<uint32_t> adc0con;
    run.board().setAccessObserver([&](const board::AccessEvent& a) {
        if (a.write && a.address == ADC0CON.address()) adc0con.push_back(a.value);
    });
    ASSERT_EQ(run.run(), emu::RunEnd::TimeLimit);

    const std::string text = run.uartText();
    const size_t echo = text.find("5Val0=");
    ASSERT_NE(echo, std::string::npos) << "the echo goes out right ahead of a report line";
    EXPECT_EQ(text.substr(echo - 3, 3), kLineEnd);
    EXPECT_NE(std::find(adc0con.begin(), adc0con.end(), 0x8005u), adc0con.end());

    // That line still shows the gain from before; the next one starts from 5
    // and auto-ranging climbs back.
    const Report with = parse(text.substr(echo + 1, 82));
    const Report next = parse(text.substr(echo + 83, 82));
    EXPECT_EQ(with.gain, 6u);
    EXPECT_EQ(next.gain, 6u);  // 5, stepped up at once: the reading is small at gain 5
    const Lines lines = reportLines(text);
    EXPECT_EQ(lines.echoes, "5");
}

TEST(FirmwareReport, EveryLineIs82BytesOverASweep) {
    emu::RunConfig config = constantInput(0.0);
    config.board.adc0Volts = emu::parseAnalogInput("sine:1.3:0.5:0.1");  // beyond full scale both ways
    config.stopAt = seconds(6);
    emu::BoardRun run(firmware(), config);
    ASSERT_EQ(run.run(), emu::RunEnd::TimeLimit);
    const std::string text = run.uartText();
    const Lines lines = reportLines(text);
    ASSERT_GT(lines.lines.size(), 60u);
    for (const std::string& line : lines.lines) {
        ASSERT_EQ(line.size(), 82u) << line;
        ASSERT_EQ(line.substr(79), kLineEnd);
        parse(line);
    }
    EXPECT_TRUE(lines.echoes.empty());
    // Only a line cut by the time limit is left over.
    EXPECT_LT(text.size() - lines.lines.size() * 82, 82u);
    ASSERT_TRUE(run.stackUse());
    EXPECT_LE(*run.stackUse(), *run.stackSize());
}

TEST(FirmwareReport, DacFollowsTheNormalisedReading) {
    emu::RunConfig config = constantInput(0.0);
    config.board.adc0Volts = emu::parseAnalogInput("ramp:-0.5:1.0:3");
    config.stopAt = seconds(3.5);
    emu::BoardRun run(firmware(), config);
    ASSERT_EQ(run.run(), emu::RunEnd::TimeLimit);
    const auto& dac = run.board().dacHistory();
    ASSERT_GT(dac.size(), 20u);
    // The DAC is written with each pass's reading: it lags the ramp by at
    // most a pass and a conversion, and ends at the ramp's end.
    const double pass = 0.1, rate = 1.5 / 3;
    for (const auto& [when, level] : dac) {
        const double t = static_cast<double>(when) / board::kCoreClockHz;
        if (t < 0.3 || t > 3) continue;
        const double input = -0.5 + rate * t;
        EXPECT_NEAR(level, input, rate * pass + 0.01) << "at " << t << " s";
    }
    EXPECT_NEAR(dac.back().second, 1.0, 0.01);
}

TEST(FirmwareReport, SameInputsGiveTheSameBytes) {
    auto runOnce = [](bool idleSkip) {
        emu::RunConfig config = constantInput(0.0);
        config.board.adc0Volts = emu::parseAnalogInput("sine:0.7:0.8:0.3");
        config.uartInput = {emu::parseScriptedInput("2@0.4"), emu::parseScriptedInput("k@0.9")};
        config.machine.idleSkip = idleSkip;
        config.stopAt = seconds(1.5);
        emu::BoardRun run(firmware(), config);
        EXPECT_EQ(run.run(), emu::RunEnd::TimeLimit);
        return run.uartSent();
    };
    const auto first = runOnce(true);
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(runOnce(true), first);
    // Skipping idle polls changes nothing on the wire, to the cycle.
    EXPECT_EQ(runOnce(false), first);
}

}  // namespace
}  // namespace vostrel::system_test
