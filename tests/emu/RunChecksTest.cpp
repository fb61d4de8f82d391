// The checks that judge a run: texts awaited in order and texts that fail
// it, and scenarios read strictly, every complaint naming its line.
#include <gtest/gtest.h>

#include "Scenario.h"
#include "TextWatch.h"
#include "UnreadOutput.h"

namespace vostrel::emu {
namespace {

using drive::UnreadOutput;

// Feeds `output` one byte per cycle, from cycle 1.
void feed(TextWatch& watch, const std::string& output) {
    Cycles when = 0;
    for (char c : output) watch.hear(static_cast<uint8_t>(c), ++when);
}

TEST(TextWatch, ExpectedTextsComeInOrderAndDoNotOverlap) {
    struct Case {
        std::vector<std::string> expected;
        std::string output;
        std::vector<Cycles> seenAt;  // the cycle of each text's last byte
    } cases[] = {
        {{"ab", "cd"}, "xxabyycdzz", {4, 8}},
        {{"cd", "ab"}, "abcdab", {4, 6}},           // the first "ab" came too early
        {{"aa", "aa"}, "aaa", {2}},                 // the second may not reuse the first's bytes
        {{"aa", "aa"}, "aaaa", {2, 4}},
        {{"abab"}, "ababab", {4}},
        {{"a\n\r", "b"}, "a\n\rb", {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TextWatch watch(c.expected, {});
        feed(watch, c.output);
        std::vector<Cycles> seenAt;
        for (const TextSeen& seen : watch.seen()) seenAt.push_back(seen.when);
        EXPECT_EQ(seenAt, c.seenAt);
        EXPECT_EQ(watch.awaited() == nullptr, c.seenAt.size() == c.expected.size());
    }
}

TEST(TextWatch, AFailTextAnywhereIsTheFirstOneToComplete) {
    TextWatch watch({"OK"}, {"panic", "err"});
    EXPECT_FALSE(watch.hear('e', 1));
    EXPECT_FALSE(watch.hear('r', 2));
    EXPECT_TRUE(watch.hear('r', 3));
    ASSERT_TRUE(watch.failure());
    EXPECT_EQ(watch.failure()->text, "err");
    EXPECT_EQ(watch.failure()->when, 3u);
    feed(watch, "panic");
    EXPECT_EQ(watch.failure()->text, "err");  // the first stays
}

TEST(TextWatch, KeepsOnlyWhatTheLongestTextNeeds) {
    TextWatch watch({"needle"}, {});
    feed(watch, std::string(200000, 'x') + "needle");
    ASSERT_EQ(watch.seen().size(), 1u);
    EXPECT_EQ(watch.seen()[0].when, 200006u);
}

void keep(UnreadOutput& output, const std::string& bytes) {
    for (char c : bytes) output.keep(static_cast<uint8_t>(c));
}

// How many bytes a wait for `regex` takes, waiting as the bytes come or
// starting after all came (npos: it finds none).
size_t takenLive(const drive::SerialRegex& regex, const std::string& output) {
    UnreadOutput unread;
    for (size_t i = 0; i < output.size(); ++i) {
        unread.keep(static_cast<uint8_t>(output[i]));
        if (unread.takeRegex(regex)) return i + 1;
    }
    return std::string::npos;
}
size_t takenLater(const drive::SerialRegex& regex, const std::string& output) {
    UnreadOutput unread;
    keep(unread, output);
    return unread.takeEarlierRegex(regex) ? output.size() - unread.untaken().size() : std::string::npos;
}

TEST(UnreadOutput, ARegexIsSearchedInItsLineTheSameAsBytesComeOrLater) {
    constexpr size_t none = std::string::npos;
    const std::string longLine(3000, 'x');
    struct Case {
        const char* pattern;
        std::string output;
        size_t taken;
    } cases[] = {
        {"ADC0 [0-9]{2}", "Val0=1 ADC0 12 ADC0 34", 14},
        {"^Val0=", "xVal0=\n\rVal0=", 13},        // ^ is a line's start
        {"^Val0=", "x\n\r\rVal0=", 9},          // after the carriage returns that follow the feed
        {"^Val0=", "x\r\nVal0=", 8},
        {"^\r", "x\n\r", none},                 // those carriage returns belong to no line
        {"a\\s+b", "a\nb", none},                // a line ends with its feed
        {"a\\s*\\n", "a \nb", 3},
        {"[0-9]$", "ab12", 3},                     // $ is the newest byte: the earliest end wins
        {"x+y", longLine + "y", longLine.size() + 1},  // the last 1 KiB of a long line
        {"^x+y", longLine + "y", none},            // its start is beyond that
        {"(.+)+Q", longLine + "\n" + longLine, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.output.substr(0, 30));
        const drive::SerialRegex regex(c.pattern);
        EXPECT_EQ(takenLive(regex, c.output), c.taken);
        EXPECT_EQ(takenLater(regex, c.output), c.taken);
    }
}

TEST(UnreadOutput, AWaitTakesOnlyWhatNoEarlierOneTook) {
    UnreadOutput unread;
    keep(unread, "Val0=12\nVal0=34");
    ASSERT_TRUE(unread.takeEarlierText("Val0="));
    EXPECT_EQ(unread.untaken(), "12\nVal0=34");
    // The first line is no longer whole: ^ finds the second.
    ASSERT_TRUE(unread.takeEarlierRegex(drive::SerialRegex("^Val0=[0-9]")));
    EXPECT_EQ(unread.untaken(), "4");
    EXPECT_FALSE(unread.takeEarlierText("Val0="));
    EXPECT_EQ(unread.sentSinceTaken(), 1u);
    keep(unread, "5");
    EXPECT_FALSE(unread.takeText("345"));  // its 3 was taken
    EXPECT_TRUE(unread.takeText("45"));
    EXPECT_EQ(unread.sentSinceTaken(), 0u);
    EXPECT_TRUE(unread.anyTaken());
}

TEST(UnreadOutput, KeepsALimitedTailOfALineThatNeverEnds) {
    UnreadOutput unread;
    keep(unread, std::string(5 * UnreadOutput::kLimit, 'x'));
    EXPECT_LE(unread.untaken().size(), UnreadOutput::kLimit);
    EXPECT_EQ(unread.sentSinceTaken(), 5 * UnreadOutput::kLimit);
    EXPECT_FALSE(unread.anyTaken());
    EXPECT_FALSE(unread.takeEarlierRegex(drive::SerialRegex("^x")));  // the line's start is gone
    EXPECT_TRUE(unread.takeEarlierRegex(drive::SerialRegex("x")));
    keep(unread, "\nx");
    EXPECT_TRUE(unread.takeRegex(drive::SerialRegex("^x")));  // the next line's is there
    // Taken output goes, and so does its line once the next starts.
    for (int i = 0; i < 1000; ++i) {
        keep(unread, "Val0=" + std::string(100, 'y') + "\n");
        ASSERT_TRUE(unread.takeRegex(drive::SerialRegex("\n")));
    }
    EXPECT_EQ(unread.untaken(), "");
}

TEST(Scenario, ReadsEveryStep) {
    const Scenario s = parseScenario(R"(name: all of them
steps:
  - delay: 0.5
  - wait-serial: "Val0="
  - wait-serial: {regex: "ADC0 [0-9a-f]+", timeout: 0.25}
  - write-serial: "3\r"
  - set-adc0: 0.45
  - set-adc1: "sine:0.1:50"
  - set-gp2: low@0,high@0.5
  - expect-register: {name: ADC0CON, value: 0x3, mask: 0xf}
  - expect-register: {name: pc, value: 0x80000}
  - expect-dac: {volts: 1.0, tolerance: 0.01}
  - expect-quiet: 2
)",
                                     "s.yaml");
    EXPECT_EQ(s.name, "all of them");
    ASSERT_EQ(s.steps.size(), 11u);
    EXPECT_EQ(s.steps[0].kind, StepKind::Delay);
    EXPECT_EQ(s.steps[0].duration, secondsToCycles(0.5));
    EXPECT_EQ(s.steps[0].line, 3u);
    EXPECT_EQ(s.steps[1].text, "Val0=");
    EXPECT_FALSE(s.steps[1].regex);
    EXPECT_EQ(s.steps[1].duration, secondsToCycles(kDefaultWaitSeconds));
    EXPECT_TRUE(s.steps[2].regex);
    EXPECT_EQ(s.steps[2].duration, secondsToCycles(0.25));
    EXPECT_EQ(s.steps[3].text, "3\r");
    EXPECT_DOUBLE_EQ(s.steps[4].change.adc0->volts(7.0), 0.45);
    EXPECT_NEAR(s.steps[5].change.adc1->volts(0.005), 0.1, 1e-12);  // a quarter period of 50 Hz
    EXPECT_FALSE(s.steps[6].change.gp2->script.initial);
    EXPECT_EQ(s.steps[7].value, 3u);
    EXPECT_EQ(s.steps[7].mask, 0xfu);
    EXPECT_EQ(s.steps[8].mask, 0xffffffffu);
    EXPECT_DOUBLE_EQ(s.steps[9].tolerance, 0.01);
    EXPECT_EQ(s.steps[10].kind, StepKind::ExpectQuiet);
    EXPECT_EQ(s.steps[10].line, 13u);
}

TEST(Scenario, DurationsAreSecondsOrANumberWithItsUnit) {
    struct Good {
        const char* text;
        double seconds;
    } good[] = {
        {"0.25", 0.25}, {"2", 2}, {"1e-3", 1e-3},  // a bare number is seconds, as --seconds takes them
        {"300ms", 0.3}, {"2s", 2}, {"50us", 50e-6}, {"1.5ms", 1.5e-3}, {"0ms", 0}, {"1000000000s", 1e9},
    };
    for (const Good& g : good) {
        SCOPED_TRACE(g.text);
        EXPECT_DOUBLE_EQ(parseDuration(g.text), g.seconds);
    }
    // A sign, an exponent, a point with no digit on one side, a space or
    // another unit: refused, not guessed at.
    for (const char* bad : {"", "-5ms", "-1", "5 ms", "1e3ms", ".5ms", "5.ms", "ms", "s", "5min", "5MS", "5sec",
                            "1.2.3s", "2000000000s", "1e10", "nan", "infs", "5ms ", " 5ms", "0x10ms"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseDuration(bad), OptionError);
    }
    const Scenario s = parseScenario("version: 1\nauthor: {name: someone, mail: x@y}\nsteps:\n"
                                     "  - delay: 300ms\n  - expect-quiet: 2s\n  - wait-serial: {text: a, timeout: 50us}\n",
                                     "s.yaml");
    ASSERT_EQ(s.steps.size(), 3u);
    EXPECT_EQ(s.steps[0].duration, secondsToCycles(0.3));
    EXPECT_EQ(s.steps[1].duration, secondsToCycles(2));
    EXPECT_EQ(s.steps[2].duration, secondsToCycles(50e-6));
}

TEST(Scenario, RefusesWhatItDoesNotKnowNamingTheLine) {
    const std::string nested = "steps: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
    struct Case {
        const char* text;
        const char* says;  // after "s.yaml:"
    } cases[] = {
        {"steps:\n  - delay: 1\n  - blink: 3\n", "3: unknown step \"blink\""},
        {"steps:\n  - wait-serial: {text: a, timout: 1}\n", "2: wait-serial: unknown key \"timout\""},
        {"steps:\n  - wait-serial: {text: a, regex: b}\n", "2: wait-serial: expected either text or regex"},
        {"steps:\n  - wait-serial: {timeout: 1}\n", "2: wait-serial: expected either text or regex"},
        {"steps:\n  - wait-serial: {regex: \"(\"}\n", "2: wait-serial: regex \"(\" is not valid"},
        // What the linear-time engine cannot take: a backreference, lookaround.
        {"steps:\n  - wait-serial: {regex: \"(a)\\\\1\"}\n", "2: wait-serial: regex \"(a)\\1\" is not valid: invalid escape"},
        {"steps:\n  - wait-serial: {regex: \"a(?!b)\"}\n", "2: wait-serial: regex \"a(?!b)\" is not valid: invalid perl operator"},
        {"steps:\n  - wait-serial: {regex: \"(?<=a)b\"}\n", "2: wait-serial: regex \"(?<=a)b\" is not valid"},
        {"steps:\n  - delay: 5 ms\n", "2: delay: \"5 ms\": write the unit right after the number"},
        {"steps:\n  - expect-quiet: 1e3ms\n", "2: expect-quiet: \"1e3ms\": before its unit"},
        {"steps:\n  - wait-serial: {text: a, timeout: 2min}\n", "2: wait-serial: timeout: \"2min\" is no duration"},
        {"version: 2\nsteps:\n  - delay: 1\n", "1: version \"2\": this board reads version 1 only"},
        {"version: 1.0\nsteps:\n  - delay: 1\n", "1: version \"1.0\": this board reads version 1 only"},
        {"version: [1]\nsteps:\n  - delay: 1\n", "1: version: expected a single value"},
        {"steps:\n  - wait-serial: \"\"\n", "2: wait-serial: an empty text"},
        {"steps:\n  - delay: -1\n", "2: delay: "},
        {"steps:\n  - delay: soon\n", "2: delay: "},
        {"steps:\n  - delay: [1, 2]\n", "2: delay: expected a single value"},
        {"steps:\n  - set-adc0: 1000\n", "2: set-adc0: "},
        {"steps:\n  - set-adc1: csv:no-such.csv\n", "2: set-adc1: "},
        {"steps:\n  - set-gp2: sometimes\n", "2: set-gp2: "},
        {"steps:\n\n  - expect-register: {name: NOSUCH, value: 1}\n", "3: expect-register: no register is named \"NOSUCH\""},
        {"steps:\n  - expect-register: {name: ADC0CON}\n", "2: expect-register: expected name and value"},
        {"steps:\n  - expect-register: {name: ADC0CON, value: 0x1G}\n", "2: expect-register: value: "},
        {"steps:\n  - expect-register: {name: ADC0CON, value: 0x10, mask: 0xf}\n", "2: expect-register: the value has bits outside the mask"},
        {"steps:\n  - expect-register:\n      name: ADC0CON\n      value: 1\n      name: DAC0DAT\n", "5: expect-register: \"name\" is given twice"},
        {"steps:\n  - expect-dac: {volts: 1}\n", "2: expect-dac: expected volts and tolerance"},
        {"steps:\n  - expect-dac: {volts: 1, tolerance: -0.1}\n", "2: expect-dac: tolerance: "},
        {"steps:\n  - expect-dac: {volts: nan, tolerance: 0.1}\n", "2: expect-dac: volts: "},
        {"steps:\n  - delay: 1\n    write-serial: a\n", "2: a step is one of"},
        {"steps:\n  - delay\n", "2: a step is one of"},
        {"steps: []\n", "1: steps: expected a list of steps"},
        {"name: x\n", "1: the scenario has no steps"},
        {"name: x\nsteps:\n  - delay: 1\nstep: 2\n", "4: the scenario: unknown key \"step\""},
        {"- delay: 1\n", "1: expected a map with steps"},
        {"steps:\n  - delay: 1\n---\nsteps:\n  - delay: 2\n", "4: a second document"},
        {"steps:\n  - wait-serial: {text: \"a\"\n", "3: "},  // a YAML syntax error, where the parser saw it
        {"", "no scenario"},
        // Nesting without end is refused, not followed down the stack.
        {nested.c_str(), "1: nested "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseScenario(c.text, "s.yaml");
            ADD_FAILURE() << "accepted";
        } catch (const OptionError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("s.yaml") + (c.says[0] == 'n' ? ": " : ":") + c.says, 0), 0u)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace vostrel::emu
