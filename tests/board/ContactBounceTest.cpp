// The start-up input's contact bounce: every change of GP2DAT bit 1, the
// scripted ones and one given while the board runs, makes its edges at the
// cycles the bounce puts them, and GP2DAT reads each level from its cycle on.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "BoardBench.h"

namespace vostrel::board::test {
namespace {

using Edges = std::vector<std::pair<Cycles, bool>>;

bool inputRead(Board& b) { return (rd(b, Z_GP2DAT) & (1u << 1)) != 0; }

Edges edgesHeard(const std::vector<BoardEvent>& events) {
    Edges heard;
    for (const BoardEvent& e : events)
        if (e.kind == EventKind::Gp2Bit1Edge) heard.emplace_back(e.time, e.value != 0);
    return heard;
}

// Steps the board edge by edge: the level read a cycle before each edge is
// the old one, at the edge the new one, and the skips are told of it in time.
void expectReadsAtEachEdge(Board& b, const Edges& expected) {
    for (const auto& [t, level] : expected) {
        if (t > b.now() + 1) b.advanceTo(t - 1);
        EXPECT_EQ(inputRead(b), !level) << "before the edge at " << t;
        EXPECT_LE(b.nextChangeOf(at(Z_GP2DAT)), t) << "the edge at " << t << " was promised later";
        b.advanceTo(t);
        EXPECT_EQ(inputRead(b), level) << "at the edge at " << t;
    }
}

struct ScriptCase {
    const char* name;
    bool initial;
    Edges script;
    ContactBounce bounce;
    Edges expected;  // the edges the firmware sees
};

const ScriptCase kScriptCases[] = {
    {"no bounce: the scripted edge only", false, {{1000, true}}, {0, 400}, {{1000, true}}},
    {"two bounces, evenly spaced", false, {{1000, true}}, {2, 400},
     {{1000, true}, {1100, false}, {1200, true}, {1300, false}, {1400, true}}},
    {"a spacing of whole cycles, rounded down", false, {{1000, true}}, {1, 5},
     {{1000, true}, {1002, false}, {1005, true}}},
    {"as close as one cycle apart", true, {{1000, false}}, {2, 4},
     {{1000, false}, {1001, true}, {1002, false}, {1003, true}, {1004, false}}},
    {"a fall bounces as a rise does", false, {{1000, true}, {5000, false}}, {1, 100},
     {{1000, true}, {1050, false}, {1100, true}, {5000, false}, {5050, true}, {5100, false}}},
    {"a change before the bounce settles cuts it short", false, {{1000, true}, {1120, false}}, {2, 400},
     {{1000, true}, {1100, false}, {1220, true}, {1320, false}, {1420, true}, {1520, false}}},
    {"an edge that changes nothing does not bounce", false, {{1000, true}, {3000, true}}, {1, 100},
     {{1000, true}, {1050, false}, {1100, true}}},
    {"the starting level does not bounce", true, {{0, false}, {2000, true}}, {1, 100},
     {{2000, true}, {2050, false}, {2100, true}}},
};

TEST(ContactBounce, ScriptedChangesBounceWhereTheBouncePutsThem) {
    for (const ScriptCase& c : kScriptCases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.gp2Bit1Initial = c.initial;
        config.gp2Bit1Edges = c.script;
        config.gp2Bit1Bounce = c.bounce;
        Board b(std::move(config));
        std::vector<BoardEvent> events;
        b.setEventObserver([&](const BoardEvent& e) { events.push_back(e); });
        expectReadsAtEachEdge(b, c.expected);
        b.advanceTo(20000);
        EXPECT_EQ(edgesHeard(events), c.expected);
        EXPECT_EQ(b.nextChangeOf(at(Z_GP2DAT)), kNever);
    }
}

// A change given while the board runs (the page, a scenario, Python) is a
// change of the same contact: it bounces from the cycle it is given at.
TEST(ContactBounce, AChangeWhileRunningBouncesFromNow) {
    const struct {
        const char* name;
        bool initial;
        Edges script;
        Edges expected;
    } cases[] = {
        {"a new level", false, {}, {{3000, false}, {3050, true}, {3100, false}}},
        {"the same level: nothing", true, {}, {}},
        {"a level, then an edge from now", true, {{500, false}},
         {{3500, false}, {3550, true}, {3600, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.gp2Bit1Bounce = {1, 100};
        Board b(std::move(config));
        std::vector<BoardEvent> events;
        b.setEventObserver([&](const BoardEvent& e) { events.push_back(e); });
        b.advanceTo(3000);
        b.setGp2Bit1(nullptr, c.initial, c.script);
        if (!c.expected.empty() && c.expected.front().first == 3000) {
            EXPECT_EQ(inputRead(b), c.expected.front().second);
            expectReadsAtEachEdge(b, Edges(c.expected.begin() + 1, c.expected.end()));
        } else {
            expectReadsAtEachEdge(b, c.expected);
        }
        b.advanceTo(20000);
        EXPECT_EQ(edgesHeard(events), c.expected);
    }
}

TEST(ContactBounce, ABounceThatCannotBeMadeIsRefused) {
    const struct {
        const char* name;
        ContactBounce bounce;
        bool function;
        const char* says;
    } cases[] = {
        {"edges closer than a cycle", {3, 5}, false, "closer than one cycle"},
        {"times beyond the clock's count", {2, kNever / 2}, false, "too long"},
        {"with a function", {1, 100}, true, "a gp2Bit1 function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.gp2Bit1Bounce = c.bounce;
        if (c.function) config.gp2Bit1 = [](double) { return true; };
        try {
            Board b(std::move(config));
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    BoardConfig bouncing;
    bouncing.gp2Bit1Bounce = {1, 100};
    Board b(std::move(bouncing));
    EXPECT_THROW(b.setGp2Bit1([](double) { return false; }, true, {}), std::invalid_argument);
    EXPECT_TRUE(b.gp2Bit1());
}

}  // namespace
}  // namespace vostrel::board::test
