// The checker on made-up passes: each broken promise is reported, and the
// passes the firmware really makes are not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "ReportChecker.h"

namespace vostrel::fuzz {
namespace {

// Builds a correct 82-byte line that the cases then damage. The blank flag in the volts format
// keeps a place for the sign, so positive and negative values both take 12 places: 0x02000000
// prints " 0.150000000" and INT32_MIN prints "-9.600000000".
std::string line(unsigned gain, int32_t reading = 0) {
    char text[128];
    std::snprintf(text, sizeof text, "Val0=%08x Cap0=%08x Val3=%08x ADC0 %08x % 11.9f %8x  \n\r\r", 0x1234u, 0x10u,
                  0xbb8u, static_cast<uint32_t>(reading), reading * 1.2 / (1 << 28), gain);
    return text;
}

// The result of sent() is ignored; the stack cases call stackAfterPass() themselves once the line
// is out.
void send(ReportChecker& c, const std::string& bytes) {
    for (char b : bytes) c.sent(static_cast<uint8_t>(b));
}

// A pass as the firmware makes it: the DAC write, perhaps a command taken
// with the transmitter ready or not, then its line on the wire.
void pass(ReportChecker& c, const std::string& wire, int taken = -1, bool ready = true) {
    c.passStarted();
    if (taken >= 0) {
        c.taken(static_cast<uint8_t>(taken));
        c.transmitterStatus(ready);
    }
    send(c, wire);
}

// A pass whose reading came from an ADC0 result of that input and gain
// (the gain printed is the checker's other concern).
void sampledPass(ReportChecker& c, double volts, unsigned gainCode, int32_t reading, unsigned normalisedWith) {
    c.adc0Read({volts, gainCode, normalisedWith});
    pass(c, line(0, reading));
}
void sampledPass(ReportChecker& c, double volts, unsigned gainCode, int32_t reading) {
    sampledPass(c, volts, gainCode, reading, gainCode);
}

// `run` drives a fresh checker through whole passes, so each case depends only on its own calls.
struct Case {
    const char* name;
    std::function<void(ReportChecker&)> run;
    const char* finding;  // a part of the one finding expected; nullptr: none
};

class Checker : public testing::TestWithParam<Case> {};

TEST_P(Checker, ReportsWhatBreaks) {
    ReportChecker c;
    GetParam().run(c);
    if (!GetParam().finding) {
        EXPECT_TRUE(c.findings().empty()) << c.findings().front();
        return;
    }
    // Exactly one finding is wanted, so a single fault that sets off further findings fails as
    // well. ASSERT stops the test here, before findings()[0] is read from an empty list.
    ASSERT_EQ(c.findings().size(), 1u) << (c.findings().empty() ? "none" : c.findings().back());
    EXPECT_NE(c.findings()[0].find(GetParam().finding), std::string::npos) << c.findings()[0];
}

const Case kCases[] = {
    {"PlainLines", [](ReportChecker& c) { pass(c, line(0)); pass(c, line(1, 0x02000000)); pass(c, line(2, -1)); }, nullptr},
    {"ExtremeReadings",
     [](ReportChecker& c) { pass(c, line(0, 0x7FFFFFE0)); pass(c, line(0, INT32_MIN)); }, nullptr},
    {"EchoAhead", [](ReportChecker& c) { pass(c, "5" + line(0), '5'); c.adcPolled(0x8005); pass(c, line(6)); }, nullptr},
    {"EchoDroppedWhenBusy", [](ReportChecker& c) { pass(c, line(0), 'k', false); }, nullptr},
    {"EchoMissing", [](ReportChecker& c) { pass(c, line(0), '5'); }, "no byte ahead of the line"},
    {"EchoWhenBusy", [](ReportChecker& c) { pass(c, "5" + line(0), '5', false); }, "taken but not echoed"},
    {"WrongEcho", [](ReportChecker& c) { pass(c, "6" + line(0), '5'); }, "0x36 ahead"},
    {"ByteWithoutCommand", [](ReportChecker& c) { pass(c, "x" + line(0)); }, "no character was taken"},
    {"NoLineEnd", [](ReportChecker& c) { pass(c, std::string(84, 'V')); }, "no line end"},
    {"MissingSeparator", [](ReportChecker& c) { pass(c, line(0).replace(13, 1, "_")); }, "lacks \" Cap0=\" at byte 13"},
    {"UpperCaseHex", [](ReportChecker& c) { pass(c, line(0, 0x0A000000).replace(47, 1, "0").replace(48, 1, "A")); },
     "does not parse"},
    {"VoltsOff", [](ReportChecker& c) { pass(c, line(0, 0x02000000).replace(59, 1, "2")); }, "do not match"},
    {"GainJumps", [](ReportChecker& c) { pass(c, line(0)); pass(c, line(2)); }, "more than one step"},
    {"GainFromCommand", [](ReportChecker& c) { pass(c, "7" + line(0), '7'); pass(c, line(6)); pass(c, line(5)); }, nullptr},
    {"GainAwayFromCommand", [](ReportChecker& c) { pass(c, "7" + line(0), '7'); pass(c, line(0)); },
     "after field 7"},
    {"GainBeyondField", [](ReportChecker& c) { for (unsigned g = 0; g <= 16; ++g) pass(c, line(g)); },
     "not a 4-bit field"},
    {"CommandSetsAdc0con", [](ReportChecker& c) { pass(c, "k" + line(0), 'k'); c.adcPolled(0x8003); c.adcPolled(0x8004); },
     nullptr},
    {"CommandMissesAdc0con", [](ReportChecker& c) { pass(c, "k" + line(0), 'k'); c.adcPolled(0x8000); },
     "ADC0CON is 0x8000, not 0x8003"},
    {"TwoTakesInAPass",
     [](ReportChecker& c) {
         c.passStarted();
         c.taken('1');
         c.taken('2');
     },
     "a second character (0x32)"},
    {"StackAtTheLimit", [](ReportChecker& c) { pass(c, line(0)); c.stackAfterPass(512); }, nullptr},
    {"StackBeyond", [](ReportChecker& c) { pass(c, line(0)); c.stackAfterPass(513); }, "513 bytes"},
    // 0.15 V reads 0x02000000; a step of the converter is 2^(5 - g) of the
    // reading; full scale at gain 2^g is 1.2 V / 2^g, 2^23 steps each way.
    {"ReadingOfTheInput", [](ReportChecker& c) { sampledPass(c, 0.15, 0, 0x02000000); }, nullptr},
    {"ReadingHalfAStepOff", [](ReportChecker& c) { sampledPass(c, 0.15 + 0.6 / (1 << 23), 0, 0x02000000); }, nullptr},
    {"ReadingAStepOff", [](ReportChecker& c) { sampledPass(c, 0.15, 0, 0x02000020); }, "is not the input"},
    // At gain code 6 the normalisation's shift right drops an odd result's
    // last bit: half a step of the reading, downward only.
    {"ReadingAtHighGain", [](ReportChecker& c) { sampledPass(c, 0x100001 * 1.2 / (1 << 29), 6, 0x80000); }, nullptr},
    {"ReadingAtHighGainAStepLow", [](ReportChecker& c) { sampledPass(c, 0.15 / 64, 6, 0x80000 - 1); },
     "is not the input"},
    {"ReadingAtHighGainAStepHigh", [](ReportChecker& c) { sampledPass(c, 0x100001 * 1.2 / (1 << 29), 6, 0x80001); },
     "is not the input"},
    {"ReadingNotNormalised", [](ReportChecker& c) { sampledPass(c, 0.15 / 4, 2, 0x02000000); }, "is not the input"},
    {"ReadingOfAnotherInput", [](ReportChecker& c) { sampledPass(c, -0.15, 0, 0x02000000); }, "-0.150000000 V"},
    {"ReadingClipped",
     [](ReportChecker& c) { sampledPass(c, 5.0, 0, 0x0FFFFFE0); sampledPass(c, -5.0, 0, -0x10000000); }, nullptr},
    {"ReadingClippedAtItsGain", [](ReportChecker& c) { sampledPass(c, 1.0, 3, 0x0FFFFFE0 >> 3); }, nullptr},
    {"ReadingNotClipped", [](ReportChecker& c) { sampledPass(c, 5.0, 0, 0x10000000); }, "is not the input"},
    // A result converted at gain 2^1 and normalised at 2^2 reads half the input.
    {"ReadingOfAChangedGain", [](ReportChecker& c) { sampledPass(c, 0.3, 1, 0x02000000, 2); }, nullptr},
    {"ReadingKeptWithoutANewResult",
     [](ReportChecker& c) { sampledPass(c, 0.15, 0, 0x02000000); pass(c, line(0, 0x02000000)); }, nullptr},
    {"ReadingNotKept",
     [](ReportChecker& c) { sampledPass(c, 0.15, 0, 0x02000000); pass(c, line(0, 0x04000000)); }, "is not the input"},
    {"LineWithoutPass", [](ReportChecker& c) { send(c, line(0)); }, "did not start"},
};

// The case names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Checker, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ADC0's result for an input at a gain code, rounded to the nearest step
// (half away from zero) as the board's converter does, or floored, and the
// firmware's normalisation of it.
int32_t converted(double volts, unsigned gainCode, bool floors) {
    const double steps = std::ldexp(volts, 23 + static_cast<int>(gainCode)) / 1.2;
    return static_cast<int32_t>(floors ? std::floor(steps) : std::round(steps));
}
int32_t normalised(int32_t result, unsigned gainCode) {
    return static_cast<int32_t>(static_cast<uint32_t>(result) << 5) >> gainCode;
}

// Inputs at every sixteenth of a result's step over a few results either
// side of zero, converted at each gain code and normalised with it or with
// the code next to it: a rounding converter always passes, and one that
// floors is caught at every code.
TEST(ReportCheckerReading, CatchesAFlooringConverterAtEveryGainCode) {
    for (unsigned convertedAt = 0; convertedAt <= 7; ++convertedAt) {
        for (unsigned normalisedWith = convertedAt == 0 ? 0 : convertedAt - 1;
             normalisedWith <= std::min(convertedAt + 1, 7u); ++normalisedWith) {
            for (bool floors : {false, true}) {
                SCOPED_TRACE(testing::Message() << "converted at " << convertedAt << ", normalised with "
                                                << normalisedWith << (floors ? ", flooring" : ", rounding"));
                ReportChecker c;
                for (int32_t result : {0x123456, -0x123456, 0})
                    for (int sixteenths = 0; sixteenths < 8 * 16; ++sixteenths) {
                        const double volts =
                            std::ldexp((result + sixteenths / 16.0) * 1.2, -23 - static_cast<int>(convertedAt));
                        sampledPass(c, volts, convertedAt,
                                    normalised(converted(volts, convertedAt, floors), normalisedWith), normalisedWith);
                    }
                if (floors) EXPECT_FALSE(c.findings().empty());
                else EXPECT_TRUE(c.findings().empty()) << c.findings().front();
            }
        }
    }
}

TEST(ReportLineParse, ReadsEveryField) {
    std::string why;
    // The volts field starts with a blank where a minus would stand, and the gain is padded with
    // seven spaces. The values agree, as 0x02000000 x 1.2 / 2^28 is 0.15, but the parser does not
    // compare them; closeLine() does.
    const auto r = parseReportLine(
        "Val0=000f4240 Cap0=0001e078 Val3=00000bb8 ADC0 02000000  0.150000000        1  \n\r\r", why);
    ASSERT_TRUE(r) << why;
    EXPECT_EQ(r->val0, 0xf4240u);
    EXPECT_EQ(r->cap0, 0x1e078u);
    EXPECT_EQ(r->val3, 0xbb8u);
    EXPECT_EQ(r->reading, 0x02000000u);
    EXPECT_DOUBLE_EQ(r->volts, 0.15);
    EXPECT_EQ(r->gain, 1u);
}

}  // namespace
}  // namespace vostrel::fuzz
