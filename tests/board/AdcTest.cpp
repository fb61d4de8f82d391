// The ADC model: codes from voltages and gain, clipping and error flags,
// new-result bits, the conversion rate and the conversion modes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "BoardBench.h"

namespace vostrel::board::test {
namespace {

constexpr uint32_t kAdc0New = 1u << 0;
constexpr uint32_t kAdc1New = 1u << 1;
constexpr uint32_t kAdc0Error = 1u << 12;
constexpr uint32_t kAdc1Error = 1u << 13;
constexpr uint32_t kOn = 0x8000;       // ADCxCON bit 15
constexpr uint32_t kFirmwareFilter = 0xC0FF;
constexpr Cycles kPeriod = 10240;      // at the firmware's filter setting
constexpr double kLsb = 1.2 / 8388608; // one code step at gain 1

struct CodeCase {
    double volts;
    unsigned gainCode;
    int32_t code;
    bool overrange;
};

const CodeCase kCodeCases[] = {
    {0.15, 0, 0x100000, false},
    {-0.15, 0, -0x100000, false},
    {0.15, 1, 0x200000, false},
    {0.001, 7, 894785, false},         // 0.001 * 128 / 1.2 * 2^23 = 894784.85
    {0x7FFFFF * kLsb, 0, 0x7FFFFF, false},
    {1.2, 0, 0x7FFFFF, true},          // full scale itself is one step too far
    {-1.2, 0, -0x800000, false},
    {-1.3, 0, -0x800000, true},
    {0.6, 1, 0x7FFFFF, true},
    {0.15, 3, 0x7FFFFF, true},
    {-0.3, 2, -0x800000, false},
    {-0.31, 2, -0x800000, true},
    {0.5 * kLsb, 0, 1, false},         // halves round away from zero
    {-0.5 * kLsb, 0, -1, false},
    {0.49 * kLsb, 0, 0, false},
    {std::numeric_limits<double>::infinity(), 0, 0x7FFFFF, true},
    {-std::numeric_limits<double>::infinity(), 0, -0x800000, true},
    {std::numeric_limits<double>::quiet_NaN(), 0, 0, true},
};

TEST(Adc, CodeIsVoltsOverFullScaleIn24BitsClippedWithOverrange) {
    for (const CodeCase& c : kCodeCases) {
        SCOPED_TRACE(testing::Message() << c.volts << " V at gain code " << c.gainCode);
        const Adc::Conversion got = Adc::convert(c.volts, c.gainCode);
        EXPECT_EQ(got.code, c.code);
        EXPECT_EQ(got.overrange, c.overrange);
    }
}

// The firmware's start-up: both ADCs on, filter 0xC0FF, continuous mode.
void startLikeFirmware(Board& b, uint32_t adc0con = kOn) {
    wr(b, Z_ADC0CON, adc0con);
    wr(b, Z_ADC1CON, kOn);
    wr(b, Z_ADCFLT, kFirmwareFilter);
    wr(b, Z_ADCMDE, 1);
}

TEST(Adc, ResultsAppearEachPeriodAndNewBitsClearWhenTheirDataIsRead) {
    BoardConfig config;
    config.adc0Volts = [](double) { return 0.15; };
    config.adc1Volts = [](double) { return -0.3; };
    Board b(std::move(config));
    startLikeFirmware(b);
    EXPECT_EQ(rd(b, Z_ADCSTA), 0u);
    EXPECT_EQ(b.nextChangeOf(at(Z_ADCSTA)), kPeriod);

    b.advanceTo(kPeriod - 1);
    EXPECT_EQ(rd(b, Z_ADCSTA), 0u);
    b.advanceTo(kPeriod);
    EXPECT_EQ(rd(b, Z_ADCSTA), kAdc0New | kAdc1New);
    EXPECT_EQ(rd(b, Z_ADC0DAT), 0x100000u);
    EXPECT_EQ(rd(b, Z_ADCSTA), kAdc1New);
    EXPECT_EQ(rd(b, Z_ADC1DAT), 0xFFE00000u);  // -0x200000, sign-extended
    EXPECT_EQ(rd(b, Z_ADCSTA), 0u);
    EXPECT_EQ(b.nextChangeOf(at(Z_ADCSTA)), 2 * kPeriod);

    b.advanceTo(2 * kPeriod);
    EXPECT_EQ(rd(b, Z_ADCSTA), kAdc0New | kAdc1New);
}

TEST(Adc, ErrorFlagStaysThroughReadsUntilAnInRangeResult) {
    BoardConfig config;
    config.adc0Volts = [](double s) { return s < 0.0025 ? 2.0 : 0.1; };
    config.adc1Volts = [](double s) { return s < 0.0015 ? -5.0 : 0.0; };
    Board b(std::move(config));
    startLikeFirmware(b);

    b.advanceTo(kPeriod);  // 1 ms: both over range
    EXPECT_EQ(rd(b, Z_ADCSTA), kAdc0New | kAdc1New | kAdc0Error | kAdc1Error);
    EXPECT_EQ(rd(b, Z_ADC0DAT), 0x7FFFFFu);
    EXPECT_EQ(rd(b, Z_ADC1DAT), 0xFF800000u);
    EXPECT_EQ(rd(b, Z_ADCSTA), kAdc0Error | kAdc1Error);

    b.advanceTo(2 * kPeriod);  // 2 ms: ADC1 back in range
    EXPECT_EQ(rd(b, Z_ADCSTA), kAdc0New | kAdc1New | kAdc0Error);
    b.advanceTo(3 * kPeriod);  // 3 ms: both in range
    EXPECT_EQ(rd(b, Z_ADCSTA), kAdc0New | kAdc1New);
}

TEST(Adc, Adc0GainAppliesFromTheNextResultAndAdc1HasGainOne) {
    BoardConfig config;
    config.adc0Volts = [](double) { return 0.075; };
    config.adc1Volts = [](double) { return 0.075; };
    Board b(std::move(config));
    startLikeFirmware(b, kOn | 2);
    EXPECT_EQ(b.adc0GainCode(), 2u);
    EXPECT_EQ(b.adc0Gain(), 4u);

    b.advanceTo(kPeriod);
    const int32_t atGain1 = Adc::convert(0.075, 0).code;
    EXPECT_EQ(static_cast<int32_t>(rd(b, Z_ADC0DAT)), 4 * atGain1);
    EXPECT_EQ(static_cast<int32_t>(rd(b, Z_ADC1DAT)), atGain1);

    b.advanceTo(kPeriod + 5000);
    wr(b, Z_ADC0CON, kOn | 0xFFF8 | 1);  // bit 3 and the bits above are not gain
    EXPECT_EQ(b.nextChangeOf(at(Z_ADC0DAT)), 2 * kPeriod);  // a gain change does not restart
    b.advanceTo(2 * kPeriod);
    EXPECT_EQ(static_cast<int32_t>(rd(b, Z_ADC0DAT)), 2 * atGain1);
}

TEST(Adc, EachAdcSamplesItsInputWhenItsResultCompletes) {
    BoardConfig config;
    config.adc0Volts = [](double s) { return 10.0 * s; };  // 10 mV per ms
    Board b(std::move(config));
    startLikeFirmware(b);
    std::vector<int32_t> codes;
    b.setEventObserver([&](const BoardEvent& e) {
        if (e.kind == EventKind::AdcConversion && e.unit == 0) codes.push_back(static_cast<int32_t>(e.value));
    });
    b.advanceTo(3 * kPeriod);
    EXPECT_EQ(codes, (std::vector<int32_t>{Adc::convert(0.01, 0).code, Adc::convert(0.02, 0).code,
                                           Adc::convert(0.03, 0).code}));
    EXPECT_EQ(codes[2], 209715);  // 0.03 / 1.2 * 2^23 = 209715.2
}

// With no event observer and no capture of ADC events the board works a
// result out only when it is read; what the firmware reads must not change.
TEST(Adc, AResultReadLaterIsTheOneOfItsConversionWhetherObservedOrNot) {
    struct Read {
        uint32_t status;
        int32_t code;
        bool operator==(const Read&) const = default;
    };
    auto run = [](bool observed) {
        BoardConfig config;
        config.adc0Volts = [](double s) { return 100.0 * s; };  // 100 mV per ms
        Board b(std::move(config));
        if (observed) b.setEventObserver([](const BoardEvent&) {});
        startLikeFirmware(b);
        std::vector<Read> reads;
        auto read = [&] {
            const uint32_t status = rd(b, Z_ADCSTA) & (kAdc0New | kAdc0Error);
            reads.push_back({status, static_cast<int32_t>(rd(b, Z_ADC0DAT))});
        };
        b.advanceTo(3 * kPeriod + 5000);  // three results, one read
        read();
        b.advanceTo(4 * kPeriod + 10);
        wr(b, Z_ADC0CON, kOn | 2);  // gain 4 from the next result on
        b.advanceTo(4 * kPeriod + 20);
        read();
        b.advanceTo(5 * kPeriod);  // 0.5 V at gain 4: clipped
        read();
        return reads;
    };
    const std::vector<Read> expected = {
        {kAdc0New, Adc::convert(0.3, 0).code},
        {kAdc0New, Adc::convert(0.4, 0).code},
        {kAdc0New | kAdc0Error, 0x7FFFFF},
    };
    EXPECT_EQ(run(false), expected);
    EXPECT_EQ(run(true), expected);
}

// An input that can be replaced, as a driven board's is: a result that
// completed before the replacement keeps the old input's voltage.
TEST(Adc, AResultBeforeTheInputChangesKeepsTheOldInput) {
    double level = 0.3;
    BoardConfig config;
    config.adc0Volts = [&level](double) { return level; };
    Board b(std::move(config));
    startLikeFirmware(b);
    b.advanceTo(kPeriod + 10);
    b.analogInputsChanging();
    level = 0.9;
    EXPECT_EQ(static_cast<int32_t>(rd(b, Z_ADC0DAT)), Adc::convert(0.3, 0).code);
    b.advanceTo(2 * kPeriod);
    EXPECT_EQ(static_cast<int32_t>(rd(b, Z_ADC0DAT)), Adc::convert(0.9, 0).code);
}

struct RateCase {
    uint32_t adcflt;
    Cycles period;
};

// 80 x (SF + 1) x (AF + 1), SF = bits 0-6, AF = bits 8-13.
constexpr RateCase kRateCases[] = {
    {0xC0FF, 10240},           // the firmware's: 1 000 results a second
    {0x0000, 80},
    {0x0080, 80},              // bit 7 does not count
    {0x0009, 800},
    {0x017F, 20480},
    {0x3F7F, 80 * 128 * 64},
    {0xFFFFC07F, 10240},       // nor do bits 14-31
};

TEST(Adc, ConversionRateFollowsTheFilterFactors) {
    for (const RateCase& c : kRateCases) {
        SCOPED_TRACE(testing::Message() << "ADCFLT 0x" << std::hex << c.adcflt);
        Board b({});
        std::vector<Cycles> times;
        b.setEventObserver([&](const BoardEvent& e) {
            if (e.kind == EventKind::AdcConversion) times.push_back(e.time);
        });
        b.advanceTo(777);
        wr(b, Z_ADC0CON, kOn);
        wr(b, Z_ADCFLT, c.adcflt);
        wr(b, Z_ADCMDE, 1);
        EXPECT_EQ(b.adcConversionPeriod(), c.period);
        b.advanceTo(777 + 10 * c.period);
        ASSERT_EQ(times.size(), 10u);
        for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 777 + (i + 1) * c.period);
    }
}

TEST(Adc, WritingTheFilterRestartsTheConversion) {
    Board b({});
    startLikeFirmware(b);
    b.advanceTo(15000);
    wr(b, Z_ADCFLT, kFirmwareFilter);
    EXPECT_EQ(b.nextChangeOf(at(Z_ADCSTA)), 15000 + kPeriod);
}

struct ModeCase {
    uint32_t adcmde;
    size_t results;      // in ten periods
    uint32_t readsAfter; // ADCMDE at the end
};

constexpr ModeCase kModeCases[] = {
    {0x00, 0, 0x00},  // off
    {0x01, 10, 0x01}, // continuous
    {0x02, 1, 0x00},  // single: one result, then off
    {0xBA, 1, 0xB8},  // single with the other fields set: only the mode falls back
    {0x03, 0, 0x03},  // idle
};

TEST(Adc, ModeFieldChoosesContinuousSingleOrNoConversions) {
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(testing::Message() << "ADCMDE 0x" << std::hex << c.adcmde);
        Board b({});
        size_t results = 0;
        b.setEventObserver([&](const BoardEvent& e) { results += e.kind == EventKind::AdcConversion; });
        wr(b, Z_ADC0CON, kOn);
        wr(b, Z_ADCFLT, kFirmwareFilter);
        wr(b, Z_ADCMDE, c.adcmde);
        b.advanceTo(10 * kPeriod);
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(rd(b, Z_ADCMDE), c.readsAfter);
    }
}

TEST(Adc, OnlyAnAdcSwitchedOnInItsControlRegisterConverts) {
    Board b({});
    wr(b, Z_ADC0CON, 0x0000);
    wr(b, Z_ADC1CON, kOn);
    wr(b, Z_ADCFLT, kFirmwareFilter);
    wr(b, Z_ADCMDE, 1);
    b.advanceTo(kPeriod);
    EXPECT_EQ(rd(b, Z_ADCSTA), kAdc1New);

    wr(b, Z_ADC1CON, 0);
    EXPECT_EQ(b.nextChangeOf(at(Z_ADCSTA)), kNever);
    b.advanceTo(5 * kPeriod);
    EXPECT_EQ(rd(b, Z_ADCSTA), kAdc1New);  // still the first result's bit
}

TEST(Adc, CalibrationRegistersHoldWhatIsWrittenButDoNotShiftResults) {
    BoardConfig config;
    config.adc0Volts = [](double) { return 0.15; };
    Board b(std::move(config));
    wr(b, Z_ADC0OF, 6);
    wr(b, Z_ADC0GN, 0x5555);
    startLikeFirmware(b);
    b.advanceTo(kPeriod);
    EXPECT_EQ(rd(b, Z_ADC0OF), 6u);
    EXPECT_EQ(rd(b, Z_ADC0GN), 0x5555u);
    EXPECT_EQ(rd(b, Z_ADC0DAT), 0x100000u);
}

TEST(Adc, ReadOnlyRegistersIgnoreWritesWithOneWarningEach) {
    Board b({});
    wr(b, Z_ADCSTA, 0x3003);
    wr(b, Z_ADCSTA, 0x3003);
    wr(b, Z_ADC0DAT, 0x1234);
    EXPECT_EQ(rd(b, Z_ADCSTA), 0u);
    EXPECT_EQ(rd(b, Z_ADC0DAT), 0u);
    EXPECT_EQ(warningsMentioning(b, "ADCSTA"), 1u);
    EXPECT_EQ(warningsMentioning(b, "ADC0DAT"), 1u);
}

}  // namespace
}  // namespace vostrel::board::test
