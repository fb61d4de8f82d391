// The stack bound on hand-made images whose frames are known by
// construction (tests/stack/images), and on the demonstration image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Annotations.h"
#include "ElfCode.h"
#include "FrameWalk.h"
#include "Report.h"
#include "StackBound.h"

namespace vostrel::stack {
namespace {

std::string imagePath(const std::string& name) {
    return std::string(VOSTREL_TARGET_DIR) + "/tests/stack/images/Stack" + name + ".elf";
}

ElfCode image(const std::string& name) { return ElfCode::fromFile(imagePath(name)); }

Frame frameOf(const ElfCode& code, const std::string& function) {
    const Function* f = code.functionNamed(function);
    if (!f) throw std::runtime_error("no function " + function);
    return walkFunction(code, CodeAddress{f->address, f->thumb});
}

EntryBound entry(const Analysis& analysis, const std::string& name) {
    for (const auto& e : analysis.entries)
        if (e.entry == name) return e;
    throw std::runtime_error("no entry " + name);
}

Annotations notes(const std::string& text) {
    Annotations a;
    a.addText(text, "test.stack");
    return a;
}

std::string chainNames(const EntryBound& e) {
    std::string out;
    for (const auto& link : e.chain) out += (out.empty() ? "" : " ") + link.function;
    return out;
}

struct FrameCase {
    const char* function;
    uint32_t bytes;
};
// Test names and failures show the case by its function, not as bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.function; }

class PrologueForms : public testing::TestWithParam<FrameCase> {};

TEST_P(PrologueForms, FrameIsTheDeepestPointOfItsOwnCode) {
    const ElfCode code = image("Prologues");
    const Frame frame = frameOf(code, GetParam().function);
    EXPECT_EQ(frame.error, "");
    EXPECT_TRUE(frame.returns);
    EXPECT_EQ(frame.deepest.count(kEntryStack) ? frame.deepest.at(kEntryStack) : 0u, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Stack, PrologueForms,
                         testing::Values(FrameCase{"push_pop", 20}, FrameCase{"sub_sp", 40},
                                         FrameCase{"store_write_back", 8}, FrameCase{"block_store", 16},
                                         FrameCase{"frame_pointer", 28}, FrameCase{"two_paths", 36},
                                         FrameCase{"jump_table", 12}, FrameCase{"leaf8", 8}, FrameCase{"main", 8}),
                         [](const auto& info) { return std::string(info.param.function); });

TEST(StackBound, JumpTableCasesAreFollowed) {
    const ElfCode code = image("Prologues");
    const Frame frame = frameOf(code, "jump_table");
    ASSERT_EQ(frame.calls.size(), 1u);  // only the third case calls
    EXPECT_EQ(frame.calls[0].target->address, code.functionNamed("leaf8")->address);
    EXPECT_EQ(frame.calls[0].depth, 12u);
}

TEST(StackBound, ResetBoundIsTheDeepestChainBelowTheSystemStack) {
    const Analysis analysis = analyse(image("Prologues"), {});
    const EntryBound& reset = entry(analysis, "reset");
    EXPECT_EQ(reset.stack, "system");
    EXPECT_EQ(reset.size, 512u);
    ASSERT_EQ(reset.bound, 48u);  // main 8, then sub_sp's 40
    EXPECT_EQ(chainNames(reset), "__program_start main sub_sp");
    EXPECT_TRUE(analysis.allFit());
}

TEST(StackBound, TailCallCostsOnlyWhatIsLeftOnTheStack) {
    const Analysis analysis = analyse(image("TailCall"), {});
    const EntryBound& reset = entry(analysis, "reset");
    ASSERT_EQ(reset.bound, 32u) << reset.error;  // main 8 + callee24, not + tail_after_epilogue's 8
    EXPECT_EQ(chainNames(reset), "__program_start main tail_twice tail_after_epilogue callee24");
    EXPECT_EQ(reset.chain[3].frame, 0u);
}

TEST(StackBound, ThumbCodeCalledFromArm) {
    const ElfCode code = image("Thumb");
    EXPECT_TRUE(code.functionNamed("thumb_outer")->thumb);
    const Frame outer = frameOf(code, "thumb_outer");
    EXPECT_EQ(outer.error, "");
    EXPECT_TRUE(outer.returns);  // pop {r3}; bx r3 is the return
    EXPECT_EQ(outer.deepest.at(kEntryStack), 36u);
    const EntryBound& reset = entry(analyse(code, {}), "reset");
    ASSERT_EQ(reset.bound, 56u) << reset.error;
    EXPECT_EQ(chainNames(reset), "__program_start main thumb_outer thumb_leaf");
}

TEST(StackBound, CallThroughALiteralIsResolvedFromTheCode) {
    const ElfCode code = image("Indirect");
    const Frame main = frameOf(code, "main");
    ASSERT_EQ(main.error, "");
    bool resolved = false;
    for (const auto& c : main.calls)
        resolved |= c.target && c.target->address == code.functionNamed("shown_target")->address && c.depth == 8;
    EXPECT_TRUE(resolved);
}

TEST(StackBound, UnresolvedIndirectCallIsAnErrorNotAGuess) {
    const Analysis analysis = analyse(image("Indirect"), {});
    const EntryBound& reset = entry(analysis, "reset");
    EXPECT_FALSE(reset.bound);
    EXPECT_NE(reset.error.find("through_pointer+0xc"), std::string::npos) << reset.error;
    EXPECT_NE(reset.error.find("calls through_pointer TARGET"), std::string::npos) << reset.error;
    EXPECT_FALSE(analysis.allFit());
}

TEST(StackBound, AnnotatedIndirectTargetsCount) {
    const Analysis analysis = analyse(image("Indirect"), notes("calls through_pointer hidden_target shown_target\n"));
    const EntryBound& reset = entry(analysis, "reset");
    ASSERT_EQ(reset.bound, 80u) << reset.error;  // main 8, through_pointer 8, hidden_target 64
    EXPECT_EQ(chainNames(reset), "__program_start main through_pointer hidden_target");
}

TEST(StackBound, AnnotationNamingAMissingTargetIsRefused) {
    EXPECT_THROW(analyse(image("Indirect"), notes("calls through_pointer no_such_function\n")), AnnotationError);
}

TEST(StackBound, RecursionWithoutADepthIsUnbounded) {
    const EntryBound& reset = entry(analyse(image("Recursion"), {}), "reset");
    EXPECT_FALSE(reset.bound);
    EXPECT_NE(reset.error.find("unbounded recursion: countdown > countdown"), std::string::npos) << reset.error;
    const EntryBound& mutual = entry(analyse(image("Recursion"), notes("recursion countdown 5\n")), "reset");
    EXPECT_FALSE(mutual.bound);
    EXPECT_NE(mutual.error.find("ping > pong > ping"), std::string::npos) << mutual.error;
}

TEST(StackBound, AnnotatedRecursionDepthBoundsTheChain) {
    // countdown: 5 levels of 8 bytes = 40; ping and pong: 3 rounds of 8 + 16 = 72.
    const EntryBound& reset =
        entry(analyse(image("Recursion"), notes("recursion countdown 5\nrecursion ping 3\n")), "reset");
    ASSERT_EQ(reset.bound, 8u + 72u) << reset.error;
    EXPECT_EQ(chainNames(reset), "__program_start main ping pong ping pong ping pong");
    const EntryBound& deeper =
        entry(analyse(image("Recursion"), notes("recursion countdown 20\nrecursion ping 1\n")), "reset");
    ASSERT_EQ(deeper.bound, 8u + 160u) << deeper.error;
    // Depths of one recursion count together: ping and pong alternate, so
    // six calls between them are still three rounds.
    const EntryBound& both = entry(
        analyse(image("Recursion"), notes("recursion countdown 5\nrecursion ping 3\nrecursion pong 3\n")), "reset");
    ASSERT_EQ(both.bound, 8u + 72u) << both.error;
}

// A recursion depth that makes chains longer than the walk follows (64
// functions a round, 1000 rounds) is an error, not the end of the tool.
TEST(StackBound, AChainTooLongToFollowIsAnError) {
    const EntryBound& reset = entry(analyse(image("LongCycle"), notes("recursion cycle0 1000\n")), "reset");
    EXPECT_FALSE(reset.bound);
    EXPECT_NE(reset.error.find("a call chain of more than"), std::string::npos) << reset.error;
    const EntryBound& shallow = entry(analyse(image("LongCycle"), notes("recursion cycle0 2\n")), "reset");
    ASSERT_EQ(shallow.bound, 8u + 2u * 64u * 8u) << shallow.error;  // main, then two rounds of 8 bytes each
}

// Depths added up over a recursion of 64 annotated functions ask for more
// work than one recursion may take: that recursion has no bound, and the
// entries that never reach it keep theirs.
TEST(StackBound, ARecursionTooMuchWorkToSolveFailsOnlyTheEntriesThatReachIt) {
    std::string text;
    for (int i = 0; i < 64; ++i) text += "recursion cycle" + std::to_string(i) + " 1000\n";
    const Analysis analysis = analyse(image("LongCycle"), notes(text));
    const EntryBound& reset = entry(analysis, "reset");
    EXPECT_FALSE(reset.bound);
    EXPECT_NE(reset.error.find("the recursion through cycle0 (64 functions, their depths adding up to 64000) is more"),
              std::string::npos)
        << reset.error;
    for (const char* handler : {"IRQ", "FIQ", "data abort"}) EXPECT_EQ(entry(analysis, handler).bound, 0u) << handler;
}

// 7000 functions in a row, as many as the flash holds: looking for cycles
// among them and following the chain end in an error, not in the tool.
TEST(StackBound, AChainOfAsManyFunctionsAsTheFlashHoldsIsAnError) {
    const EntryBound& reset = entry(analyse(image("LongChain"), {}), "reset");
    EXPECT_FALSE(reset.bound);
    EXPECT_NE(reset.error.find("a call chain of more than 1024 functions"), std::string::npos) << reset.error;
}

TEST(StackBound, StacksTooSmallFailWithTheChain) {
    const Analysis analysis = analyse(image("Overflow"), {});
    const EntryBound& reset = entry(analysis, "reset");
    EXPECT_EQ(reset.bound, 600u);
    EXPECT_FALSE(reset.fits());
    const EntryBound& irq = entry(analysis, "IRQ");
    EXPECT_EQ(irq.stack, "IRQ");
    EXPECT_EQ(irq.size, 64u);
    EXPECT_EQ(irq.bound, 72u);  // 14 registers and 16 bytes; the return is subs pc, lr, #4
    EXPECT_EQ(entry(analysis, "FIQ").bound, 0u);
    const std::string message = failures(analysis);
    EXPECT_NE(message.find("needs up to 600 bytes, more than its 512: __program_start 0 > main 600 > leaf 0"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("IRQ (IRQ_Handler) on the IRQ stack: needs up to 72 bytes, more than its 64"),
              std::string::npos)
        << message;
}

// The reset entry meets the unbounded frame first; the IRQ handler, which
// reaches it through the same function, has no bound either.
TEST(StackBound, AnUnboundedFrameLeavesEveryEntryAboveItWithoutABound) {
    const Analysis analysis = analyse(image("SharedBadFrame"), {});
    for (const char* name : {"reset", "IRQ"}) {
        const EntryBound& e = entry(analysis, name);
        EXPECT_FALSE(e.bound) << name;
        EXPECT_NE(e.error.find("variable_frame+0x0"), std::string::npos) << name << ": " << e.error;
    }
}

// The reset entry's chain fails in spin's recursion while loop is on it
// twice; the IRQ handler's chain through loop must not find it there still
// (it would take loop's depth as used up, and spin as never reached).
TEST(StackBound, AChainThatFailedLeavesNothingBehindForTheNextEntry) {
    const Analysis analysis = analyse(image("SharedRecursion"), notes("recursion loop 2\n"));
    for (const char* name : {"reset", "IRQ"}) {
        const EntryBound& e = entry(analysis, name);
        EXPECT_FALSE(e.bound) << name;
        EXPECT_NE(e.error.find("unbounded recursion: spin > spin"), std::string::npos) << name << ": " << e.error;
    }
}

struct BadCase {
    const char* function;
    const char* why;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.function; }

class UnboundedFrames : public testing::TestWithParam<BadCase> {};

TEST_P(UnboundedFrames, AreErrors) {
    const Frame frame = frameOf(image("BadFrames"), GetParam().function);
    EXPECT_NE(frame.error.find(GetParam().why), std::string::npos) << frame.error;
}

INSTANTIATE_TEST_SUITE_P(Stack, UnboundedFrames,
                         testing::Values(BadCase{"leaves_bytes", "returns with 4 bytes still on the stack"},
                                         BadCase{"variable_frame", "from a value the code does not show"},
                                         BadCase{"grows_in_loop", "grows_in_loop+"}),
                         [](const auto& info) { return std::string(info.param.function); });

TEST(StackBound, DemonstrationImageFitsWithItsFrameAnnotations) {
    const ElfCode code = ElfCode::fromFile(std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf");
    Annotations frame;
    frame.addFile(std::string(VOSTREL_SOURCE_DIR) + "/startup/VostrelFrame.stack");
    const Analysis analysis = analyse(code, frame);
    const EntryBound& reset = entry(analysis, "reset");
    ASSERT_TRUE(reset.bound) << reset.error;
    EXPECT_GE(*reset.bound, 400u);
    EXPECT_LE(*reset.bound, 512u);
    ASSERT_GE(reset.chain.size(), 5u);
    EXPECT_EQ(chainNames(reset).substr(0, 51), "__program_start main printf __d_vfprintf __dtoa_eng");
    EXPECT_TRUE(analysis.allFit()) << failures(analysis);
    // Without them, the start-up's table call is left open.
    const EntryBound& bare = entry(analyse(code, {}), "reset");
    EXPECT_NE(bare.error.find("calls __program_start TARGET"), std::string::npos) << bare.error;
}

Annotations frameNotes(const std::string& more) {
    Annotations a;
    a.addFile(std::string(VOSTREL_SOURCE_DIR) + "/startup/VostrelFrame.stack");
    a.addText(more, "test.stack");
    return a;
}

// The formatter's put function printing again makes __d_vfprintf call itself
// from every place it writes a character: many calls of itself a round, so
// that the chains through the recursion grow as their number to the power
// of the depth. The bound is still the deepest of those calls once for each
// level more than one, found at once, and every other entry keeps its own.
TEST(StackBound, ADeepRecursionOnTheDemonstrationAddsItsDeepestRoundPerLevel) {
    const ElfCode code = ElfCode::fromFile(std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf");
    const std::string selfCall = "calls __d_vfprintf __d_vfprintf\n";
    const Analysis once = analyse(code, frameNotes(selfCall + "recursion __d_vfprintf 1\n"));
    const Analysis deep = analyse(code, frameNotes(selfCall + "recursion __d_vfprintf 1000\n"));
    const Frame formatter = frameOf(code, "__d_vfprintf");
    uint32_t round = 0;
    size_t selfCalls = 0;
    for (const auto& c : formatter.calls)
        if (!c.target && c.stack == kEntryStack) {
            round = std::max(round, c.depth);
            ++selfCalls;
        }
    ASSERT_GE(selfCalls, 2u);  // more than one way round
    ASSERT_GT(round, 0u);

    const EntryBound& shallow = entry(once, "reset");
    const EntryBound& reset = entry(deep, "reset");
    ASSERT_TRUE(shallow.bound) << shallow.error;
    ASSERT_TRUE(reset.bound) << reset.error;
    EXPECT_EQ(*reset.bound, *shallow.bound + 999u * round);
    uint64_t sum = 0;
    size_t levels = 0;
    for (const auto& link : reset.chain) {
        sum += link.frame;
        if (link.function != "__d_vfprintf") continue;
        ++levels;
        EXPECT_EQ(link.frame, round);
    }
    EXPECT_EQ(sum, *reset.bound);
    EXPECT_EQ(levels, 1000u);
    ASSERT_EQ(deep.entries.size(), once.entries.size());
    for (size_t i = 1; i < deep.entries.size(); ++i) {
        ASSERT_TRUE(deep.entries[i].bound) << deep.entries[i].entry << ": " << deep.entries[i].error;
        EXPECT_EQ(deep.entries[i].bound, once.entries[i].bound) << deep.entries[i].entry;
    }
}

// An image's names may hold any bytes: none reaches a terminal as a control
// sequence, and the JSON stays valid (UTF-8 kept, quotes escaped).
TEST(StackBound, ReportsEscapeTheImagesNames) {
    Analysis analysis;
    analysis.image = "dir/caf\xc3\xa9.elf";
    EntryBound e;
    e.entry = "reset";
    e.handler = "start\x1b[2J";
    e.stack = "system";
    e.size = 512;
    e.bound = 600;
    e.chain = {Link{"main\"\x07", "main\"\x07", 0x80000, 600, {"\xff"}}};
    analysis.entries = {e};
    for (const std::string& text : {textReport(analysis), failures(analysis)}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
        EXPECT_NE(text.find("start\\x1B[2J"), std::string::npos) << text;
        EXPECT_NE(text.find("caf\xc3\xa9.elf"), std::string::npos) << text;
    }
    const std::string json = jsonReport(analysis);
    EXPECT_NE(json.find("\"image\": \"dir/caf\xc3\xa9.elf\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"function\": \"main\\\"\\\\x07\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"aliases\": [\"\\\\xFF\"]"), std::string::npos) << json;
}

// The reset entry calls each routine of the initialisation table through a
// register: the frame's annotation files must name every one the image's
// table holds, the strict layout's and the one with initialised data alike.
struct FrameImage {
    const char* name;
    const char* image;                    // under the target build
    std::vector<const char*> annotations;  // under startup/, as the build passes them
};
void PrintTo(const FrameImage& c, std::ostream* os) { *os << c.name; }

class FrameAnnotations : public testing::TestWithParam<FrameImage> {};

TEST_P(FrameAnnotations, NameEveryRoutineOfTheInitialisationTable) {
    const ElfCode code = ElfCode::fromFile(std::string(VOSTREL_TARGET_DIR) + "/" + GetParam().image);
    Annotations notes;
    for (const char* file : GetParam().annotations) notes.addFile(std::string(VOSTREL_SOURCE_DIR) + "/startup/" + file);
    const auto base = code.symbol("Region$$Table$$Base");
    const auto limit = code.symbol("Region$$Table$$Limit");
    ASSERT_TRUE(base && limit && *limit > *base);
    const std::vector<std::string>& named = notes.calls["__program_start"];
    for (uint32_t entry = *base; entry < *limit; entry += 16) {
        const auto routine = code.readOnly(entry + 12, 4);
        ASSERT_TRUE(routine);
        const Function* f = code.functionAt(*routine & ~1u);
        ASSERT_NE(f, nullptr) << hex32(*routine);
        EXPECT_NE(std::find(named.begin(), named.end(), f->name), named.end()) << f->name << " is not annotated";
    }
    EXPECT_TRUE(analyse(code, notes).allFit());
}

INSTANTIATE_TEST_SUITE_P(
    Stack, FrameAnnotations,
    testing::Values(FrameImage{"StrictLayout", "VostrelEx/VostrelEx.elf", {"VostrelFrame.stack"}},
                    FrameImage{"WithInitialisedData", "examples/waveform/Waveform.elf",
                               {"VostrelFrame.stack", "DataInit.stack"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadAnnotation {
    const char* name;
    const char* text;
    const char* why;
};
void PrintTo(const BadAnnotation& c, std::ostream* os) { *os << c.name; }

class AnnotationLines : public testing::TestWithParam<BadAnnotation> {};

TEST_P(AnnotationLines, BadLinesNameFileAndLine) {
    Annotations a;
    try {
        a.addText(GetParam().text, "app.stack");
        FAIL() << "accepted";
    } catch (const AnnotationError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().why), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Stack, AnnotationLines,
                         testing::Values(BadAnnotation{"CallsWithoutTarget", "calls f\n", "app.stack:1: 'calls' needs"},
                                         BadAnnotation{"RecursionWithoutDepth", "# fine\nrecursion f\n",
                                                       "app.stack:2: 'recursion' needs"},
                                         BadAnnotation{"DepthZero", "recursion f 0\n", "depth from 1"},
                                         BadAnnotation{"DepthNotANumber", "recursion f 3x\n", "depth from 1"},
                                         BadAnnotation{"SecondDepth", "recursion f 2\nrecursion f 3\n",
                                                       "a second recursion depth"},
                                         BadAnnotation{"UnknownWord", "call f g\n", "unknown line 'call'"},
                                         BadAnnotation{"ControlByte", "calls f \x01g\n", "control or non-ASCII"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StackBound, AnnotationCommentsAndRepeatsAdd) {
    const Annotations a = notes("# a comment\ncalls f g   # the first\n\ncalls f h\nrecursion g 4\n");
    EXPECT_EQ(a.calls.at("f"), (std::vector<std::string>{"g", "h"}));
    EXPECT_EQ(a.recursion.at("g"), 4u);
}

}  // namespace
}  // namespace vostrel::stack
