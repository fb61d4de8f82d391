// The board program's option values: what each form means, and that
// everything else is refused with a message.
#include "OptionValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace vostrel::emu {
namespace {

constexpr Cycles kSecond = board::kCoreClockHz;

template <typename Parse>
std::string refusal(Parse parse) {
    try {
        parse();
        return "";
    } catch (const OptionError& e) {
        return e.what();
    }
}

TEST(OptionValues, NumbersAreParsedStrictly) {
    EXPECT_EQ(parseNumber("0.25"), 0.25);
    EXPECT_EQ(parseNumber("-1"), -1.0);
    EXPECT_EQ(parseNumber("1e-3"), 0.001);
    for (const char* bad : {"", " 1", "1 ", "1.5x", "0x10", "nan", "inf", "-inf", "1e999", "+1", "--1"})
        EXPECT_NE(refusal([&] { parseNumber(bad); }), "") << bad;
    EXPECT_EQ(parseSeconds("2.5"), 2.5);
    EXPECT_EQ(parseSeconds("0"), 0.0);
    EXPECT_NE(refusal([] { parseSeconds("-0.1"); }).find("negative"), std::string::npos);
    EXPECT_NE(refusal([] { parseSeconds("nan"); }), "");
    EXPECT_EQ(secondsToCycles(1.5), 15'360'000u);
    EXPECT_EQ(parseCount("12"), 12u);
    for (const char* bad : {"0", "-1", "1.0", "", "3 ", "99999999999999999999999"})
        EXPECT_NE(refusal([&] { parseCount(bad); }), "") << bad;
    EXPECT_EQ(parseRegisterValue("24"), 24u);
    EXPECT_EQ(parseRegisterValue("0x18"), 0x18u);
    EXPECT_EQ(parseRegisterValue("0XffffFFFF"), 0xFFFFFFFFu);
    for (const char* bad : {"0x", "0x1FFFFFFFF", "4294967296", "-1", "0x1g", "18h", ""})
        EXPECT_NE(refusal([&] { parseRegisterValue(bad); }), "") << bad;
}

TEST(OptionValues, AnalogueInputs) {
    EXPECT_EQ(parseAnalogInput("0.25")(3.0), 0.25);
    const auto sine = parseAnalogInput("sine:0.5:2:0.1");
    EXPECT_NEAR(sine(0.0), 0.1, 1e-12);
    EXPECT_NEAR(sine(0.125), 0.6, 1e-12);  // a quarter period of 2 Hz
    EXPECT_NEAR(sine(0.375), -0.4, 1e-12);
    EXPECT_NEAR(parseAnalogInput("sine:1:50")(0.005), 1.0, 1e-12);
    const auto ramp = parseAnalogInput("ramp:-1:1:4");
    EXPECT_EQ(ramp(0), -1.0);
    EXPECT_EQ(ramp(1), -0.5);
    EXPECT_EQ(ramp(4), 1.0);
    EXPECT_EQ(ramp(100), 1.0);
    for (const char* bad : {"", "volts", "sine", "sine:1", "sine:1:2:3:4", "sine:a:2", "sine:1:-2", "ramp:0:1",
                            "ramp:0:1:0", "ramp:0:1:-2", "square:1:2", "csv:", "0.25V"})
        EXPECT_NE(refusal([&] { parseAnalogInput(bad); }), "") << bad;
}

// Values that would reach infinity or NaN in a sample, a trace or a plot
// are refused with the text quoted back; the bounds themselves are fine.
TEST(OptionValues, AnalogueInputsStayPhysical) {
    for (const char* bad : {"1e308", "-100.5", "sine:1e308:1", "sine:1:1e308", "sine:60:1:60", "sine:1:1:-1e300",
                            "ramp:-1e308:1e308:1", "ramp:0:101:1"})
        EXPECT_NE(refusal([&] { parseAnalogInput(bad); }).find(std::string("\"") + bad + "\""), std::string::npos)
            << bad;
    for (const char* good : {"100", "-100", "sine:50:1e6:-50", "ramp:-100:100:1e-9"}) {
        const auto input = parseAnalogInput(good);
        for (double t : {0.0, 1e-7, 0.5, 3600.0, 1e9}) {
            EXPECT_TRUE(std::isfinite(input(t))) << good << " at " << t;
            EXPECT_LE(std::fabs(input(t)), kMaxInputVolts) << good << " at " << t;
        }
    }
}

class CsvInput : public ::testing::Test {
protected:
    std::string write(const std::string& text) {
        std::ofstream(path_) << text;
        return "csv:" + path_;
    }
    void TearDown() override { std::remove(path_.c_str()); }
    // ctest runs these side by side: a file for each.
    std::string path_ = ::testing::TempDir() + "/emu_input_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                        std::to_string(getpid()) + ".csv";
};

TEST_F(CsvInput, InterpolatesBetweenPointsAndHoldsBeyondThem) {
    const auto input = parseAnalogInput(write("# time,volts\n0.5, 1.0\r\n\n1.5,2.0\n2.5,-2\n"));
    EXPECT_EQ(input(0.0), 1.0);
    EXPECT_EQ(input(0.5), 1.0);
    EXPECT_EQ(input(1.0), 1.5);
    EXPECT_EQ(input(2.0), 0.0);
    EXPECT_EQ(input(9.0), -2.0);
}

TEST_F(CsvInput, EqualTimesMakeAStep) {
    const auto input = parseAnalogInput(write("0,0\n1,0\n1,5\n2,5\n"));
    EXPECT_EQ(input(0.5), 0.0);
    EXPECT_EQ(input(1.0), 5.0);
    EXPECT_EQ(input(1.5), 5.0);
}

TEST_F(CsvInput, BadFilesAreRefusedWithTheLine) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "no \"time,volts\""},
        {"# only a comment\n", "no \"time,volts\""},
        {"0,1\n1;2\n", "line 2"},
        {"0,1\n1,x\n", "line 2"},
        {"0,1\n-1,2\n", "negative"},
        {"1,1\n0.5,2\n", "earlier"},
        {"0,1,2\n", "line 1"},
        {"0,nan\n", "line 1"},
        {"0,1\n1,1e308\n", "line 2"},
        // A line's bytes come back escaped, never as a terminal's control sequence.
        {"0,1\n\x1b[2J,1\n", "line 2: \"\\x1B[2J\" is not a number"},
    };
    for (const Case& c : cases) {
        const std::string text = write(c.text);
        const std::string message = refusal([&] { parseAnalogInput(text); });
        EXPECT_NE(message.find(c.says), std::string::npos) << c.text << " -> " << message;
    }
    EXPECT_NE(refusal([] { parseAnalogInput("csv:/no/such/file.csv"); }).find("cannot open"), std::string::npos);
    // A file that never ends is cut off at the cap, with a message.
    EXPECT_NE(refusal([] { parseAnalogInput("csv:/dev/zero"); }).find("too long"), std::string::npos);
}

TEST(OptionValues, LevelScripts) {
    struct Case {
        const char* text;
        bool initial;
        std::vector<std::pair<Cycles, bool>> edges;
    } cases[] = {
        {"high", true, {}},
        {"low", false, {}},
        {"1", true, {}},
        {"high@0.5", false, {{kSecond / 2, true}}},
        {"low@1", true, {{kSecond, false}}},
        {"low@0,high@0.5", false, {{kSecond / 2, true}}},
        {"low@0,high@0.5,low@1,high@2", false,
         {{kSecond / 2, true}, {kSecond, false}, {2 * kSecond, true}}},
        {"low@0,low@1,high@2", false, {{2 * kSecond, true}}},
    };
    for (const Case& c : cases) {
        const LevelScript script = parseLevelScript(c.text);
        EXPECT_EQ(script.initial, c.initial) << c.text;
        EXPECT_EQ(script.edges, c.edges) << c.text;
    }
    for (const char* bad : {"", "medium", "high@", "high@-1", "high@0.5,low@0.5", "high@1,low@0.5", "high@x",
                            "high,low@1", "high@0.5,"})
        EXPECT_NE(refusal([&] { parseLevelScript(bad); }), "") << bad;
}

TEST(OptionValues, ScriptedUartInput) {
    ScriptedInput input = parseScriptedInput("5@0.25");
    EXPECT_EQ(input.bytes, "5");
    EXPECT_EQ(input.when, kSecond / 4);
    input = parseScriptedInput("a@b\\n\\r\\t\\\\\\x41@1");
    EXPECT_EQ(input.bytes, "a@b\n\r\t\\A");
    EXPECT_EQ(input.when, kSecond);
    EXPECT_EQ(parseScriptedInput("\\x00@0").bytes, std::string(1, '\0'));
    for (const char* bad : {"5", "@1", "5@", "5@-1", "5@1x", "\\q@1", "\\x4@1", "\\xZZ@1", "ab\\@1"})
        EXPECT_NE(refusal([&] { parseScriptedInput(bad); }), "") << bad;
}

TEST(OptionValues, UartTargetAndSpeed) {
    EXPECT_TRUE(parseUartTarget("stdio").stdio);
    const UartTarget file = parseUartTarget("file:/tmp/out.txt");
    EXPECT_FALSE(file.stdio);
    EXPECT_EQ(file.path, "/tmp/out.txt");
    EXPECT_FALSE(file.pty);
    const UartTarget pty = parseUartTarget("pty");
    EXPECT_TRUE(pty.pty);
    EXPECT_FALSE(pty.stdio);
    for (const char* bad : {"", "file:", "stdout", "tcp:1234", "pty:", "PTY"})
        EXPECT_NE(refusal([&] { parseUartTarget(bad); }), "") << bad;
    EXPECT_TRUE(parseRealtime("realtime"));
    EXPECT_FALSE(parseRealtime("max"));
    EXPECT_NE(refusal([] { parseRealtime("fast"); }), "");
}

}  // namespace
}  // namespace vostrel::emu
