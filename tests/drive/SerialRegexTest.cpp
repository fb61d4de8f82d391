// The waits' regular expressions on RE2: where a match may end and start,
// what a search gives back, and the patterns refused before any run.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "OutputWatch.h"
#include "SerialRegex.h"

namespace vostrel::drive {
namespace {

using namespace std::string_literals;

TEST(SerialRegex, AMatchMustEndAtTheNewestByteAndStartInTheWindow) {
    struct Case {
        const char* pattern;
        std::string text;
        size_t from;
        bool ends;
    } cases[] = {
        {"ADC0 [0-9a-f]{8}", "Val0=1 ADC0 0123abcd", 0, true},
        {"ADC0 [0-9a-f]{8}", "Val0=1 ADC0 0123abcd ", 0, false},  // it ended a byte ago
        {"ADC0 [0-9a-f]{8}", "Val0=1 ADC0 0123abcd", 8, false},   // it starts before the window
        {"ADC0 [0-9a-f]{8}", "Val0=1 ADC0 0123abcd", 7, true},
        {"^Val", "Val", 0, true},
        {"^Val", "xVal", 0, false},
        {"^Val", "xVal", 1, false},  // the bytes before the window are context: ^ is still the text's start
        {"\\bfoo", "xfoo", 1, false},
        {"\\bfoo", " foo", 1, true},
        {"a$", "a", 0, true},  // $ is the newest byte
        {"\xe9+", "caf\xe9\xe9", 0, true},  // a byte above 0x7f is one character
        {"x.y", "x\xffy", 0, true},
        {"x.y", "x\ny", 0, false},  // . is no line feed
        {"x.y", "x\ry", 0, true},
        {"\\x00!", "a\0!"s, 0, true},
        {"(.+)+Q", std::string(100000, 'a'), 0, false},
        {"(.+)+Q", std::string(100000, 'a') + "Q", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.text.substr(0, 40) + " from " + std::to_string(c.from));
        EXPECT_EQ(SerialRegex(c.pattern).endsAt(c.text, c.from), c.ends);
    }
    EXPECT_FALSE(SerialRegex("a*").endsAt("abc", 4));  // a window beyond the text holds nothing
}

TEST(SerialRegex, ASearchGivesTheLeftmostMatchAndItsGroups) {
    const SerialRegex regex("(a+)(b)?|(x)");
    EXPECT_EQ(regex.groupCount(), 3);
    using Spans = std::vector<Span>;
    EXPECT_EQ(regex.search("--aab--a"), (Spans{{2, 5}, {2, 4}, {4, 5}, {-1, -1}}));
    EXPECT_EQ(regex.search("--aab--a", 3), (Spans{{3, 5}, {3, 4}, {4, 5}, {-1, -1}}));
    EXPECT_EQ(regex.search("--aab--a", 5), (Spans{{7, 8}, {7, 8}, {-1, -1}, {-1, -1}}));
    EXPECT_EQ(regex.search("--x"), (Spans{{2, 3}, {-1, -1}, {-1, -1}, {2, 3}}));
    EXPECT_FALSE(regex.search("---"));
    EXPECT_FALSE(regex.search("aa", 3));
    // A group that matched nothing is told from one that took no part.
    EXPECT_EQ(SerialRegex("(a*)").search(""), (Spans{{0, 0}, {0, 0}}));
    EXPECT_EQ(SerialRegex("(a*)").search(std::string_view()), (Spans{{0, 0}, {0, 0}}));
    // ^ is the start of the text, not of where the search starts.
    EXPECT_FALSE(SerialRegex("^a").search("aa", 1));
    const SerialRegex named("(?P<value>[0-9]+)");
    EXPECT_EQ(named.groupNumbers().at("value"), 1);
    // Linear whatever the pattern: a megabyte that holds no match.
    EXPECT_FALSE(SerialRegex("(.+)+Q").search(std::string(1 << 20, 'a')));
}

TEST(SerialRegex, ALiteralMatchesItsTextAndNothingElse) {
    const SerialRegex literal = SerialRegex::literal("a.b(\\Q\xe9\0"s);
    EXPECT_TRUE(literal.endsAt("--a.b(\\Q\xe9\0"s, 0));
    EXPECT_FALSE(literal.endsAt("--axb(\\Q\xe9\0"s, 0));
    EXPECT_EQ(literal.groupCount(), 0);
}

TEST(SerialRegex, WhatRE2CannotTakeIsRefusedWithItsReason) {
    struct Case {
        const char* pattern;
        const char* says;
    } cases[] = {
        {"(a)\\1", "invalid escape sequence: \\1"},    // a backreference
        {"(?=a)b", "invalid perl operator: (?="},      // lookahead
        {"(?<=a)b", "invalid perl operator: (?<"},     // lookbehind
        {"(a", "missing )"},
        {"a**", "bad repetition operator"},
        {"a{1001}", "invalid repetition size"},
        {"\\Qabc", "\\Q"},  // the quote would swallow what the wait adds after the pattern
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        try {
            SerialRegex regex(c.pattern);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(SerialRegex("\\Qa)b\\E").endsAt("a)b", 0));  // a quote that ends is a text
}

TEST(OutputWatch, ARegexStopsTheRunAtTheByteThatEndsItsMatch) {
    OutputWatch watch;
    watch.addRegex(std::make_shared<const SerialRegex>("ADC0 [0-9]{2}"));
    std::string output = "Val0=1 ADC0 1";
    EXPECT_FALSE(watch.stopsAt(output));
    output += "2";
    EXPECT_TRUE(watch.stopsAt(output));
    output += "3";
    EXPECT_FALSE(watch.stopsAt(output));
    // However long the output has grown, a match is looked for in its newest bytes only.
    std::string longer(OutputWatch::kRegexWindow, 'x');
    OutputWatch spanning;
    spanning.addRegex(std::make_shared<const SerialRegex>("<x+>"));
    EXPECT_TRUE(spanning.stopsAt("<" + longer.substr(2) + ">"));
    EXPECT_FALSE(spanning.stopsAt("<" + longer + ">"));
    EXPECT_FALSE(OutputWatch().stopsAt("anything"));
}

}  // namespace
}  // namespace vostrel::drive
