// Coverage and profile of whole runs: small programs whose counts follow
// from their code, the demonstration image's counts against what it
// printed, and the idle skip counted as if every iteration ran.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "BoardRun.h"
#include "CoverageRecording.h"
#include "DebugInfo.h"
#include "ExecutionRecorder.h"
#include "LcovWriter.h"
#include "Profile.h"
#include "TestSupport.h"

namespace vostrel::emu {
namespace {

using namespace coverage;

const std::string kFirmware = std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf";

// One source file's records in a tracefile.
struct FileCoverage {
    std::map<uint32_t, uint64_t> lines;
    std::map<std::string, uint64_t> functions;
    std::map<uint32_t, std::vector<std::string>> branches;  // per line: taken, not taken, ...
};

std::map<std::string, FileCoverage> parseLcov(const std::string& text) {
    std::map<std::string, FileCoverage> files;
    std::istringstream in(text);
    std::string line;
    FileCoverage* file = nullptr;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        const std::string key = line.substr(0, colon), value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (key == "SF") file = &files[value];
        if (!file) continue;
        const auto comma = value.find(',');
        if (key == "DA") file->lines[std::stoul(value)] += std::stoull(value.substr(comma + 1));
        if (key == "FNDA") file->functions[value.substr(comma + 1)] = std::stoull(value);
        if (key == "BRDA") file->branches[std::stoul(value)].push_back(value.substr(value.rfind(',') + 1));
    }
    return files;
}

// The number of the first line of `path` that starts with `text`, after
// its indentation.
uint32_t lineOf(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    for (uint32_t n = 1; std::getline(in, line); ++n)
        if (line.find(text) != std::string::npos && line.find_first_not_of(" ") == line.find(text)) return n;
    ADD_FAILURE() << text << " is not in " << path;
    return 0;
}

// A run from reset to its end, with the recorder on the core throughout.
struct RecordedRun {
    ElfImage image;
    DebugInfo debug;
    BoardRun run;
    std::unique_ptr<ExecutionRecorder> recorder;
    RunEnd end;

    RecordedRun(const std::string& path, RunConfig config, const std::function<void(Machine&)>& prepare = nullptr)
        : image(ElfImage::fromFile(path)), debug(DebugInfo::fromFile(path)), run(image, std::move(config)) {
        recorder = recorderFor(run.machine(), debug);
        run.machine().setBlockObserver(recorder.get());
        if (prepare) prepare(run.machine());
        end = run.run();
    }
    ~RecordedRun() { run.machine().setBlockObserver(nullptr); }

    ExecutionCounts counts() const { return recorder->counts(run.machine().reg(15)); }
    std::string lcov(bool allFiles = false) const {
        std::ostringstream out;
        const Machine& machine = run.machine();
        writeLcov(out, debug, counts(), [&machine](uint32_t a) { return machine.readWord(a); }, {allFiles});
        return out.str();
    }
};

RunConfig quick(double seconds) {
    RunConfig config;
    config.stopAt = static_cast<Cycles>(seconds * board::kCoreClockHz);
    return config;
}

// 0.1 s in which GP2DAT bit 1 rises at 10 ms, for a poll that waits for it,
// with the idle skip on or off.
RunConfig gp2RisesAt10ms(bool idleSkip) {
    RunConfig c = quick(0.1);
    c.board.gp2Bit1Initial = false;
    c.board.gp2Bit1Edges = {{static_cast<Cycles>(0.01 * board::kCoreClockHz), true}};
    c.machine.idleSkip = idleSkip;
    return c;
}

const std::string kCoverageSource = std::string(VOSTREL_TEST_PROGRAMS_SOURCE) + "/coverage.s";

// An application in a tree of its own, built with this checkout's drivers
// and start-up code: both trees are the project's, and a library's sources
// from where it was built are neither's, wherever the two trees lie.
TEST(Coverage, TheProjectIsEveryTreeItsUnitsComeFrom) {
    struct Case {
        std::vector<const char*> units;
        std::vector<const char*> mine, notMine;
    } cases[] = {
        {{"/work/vostrel/drivers/src", "/work/vostrel/startup", "/work/vostrel/app"},
         {"/work/vostrel/drivers/include/LibTimPell.h", "/work/vostrel/app/main.cpp"},
         {"/build/gcc/libgcc/libgcc2.c", "/work/other/x.c", "/work/vostrel"}},
        {{"/home/u/tally", "/home/u/vostrel/drivers/src"},
         {"/home/u/tally/tally.cpp", "/home/u/vostrel/drivers/include/LibUrtPell.h"},
         {"/build/gcc/libgcc/libgcc2.c", "/home/v/x.c"}},
        {{"/tmp/tally", "/work/vostrel/drivers/src", "/work/vostrel/startup"},
         {"/tmp/tally/tally.cpp", "/work/vostrel/drivers/include/LibUrtPell.h", "/work/vostrel/startup/s.S"},
         {"/build/gcc/libgcc/libgcc2.c", "/tmp/other.c", "/work/x.c"}},
    };
    for (const Case& c : cases) {
        ProjectDirectories project;
        for (const char* unit : c.units) project.addUnitDirectory(unit);
        SCOPED_TRACE(c.units.front());
        for (const char* path : c.mine) EXPECT_TRUE(project.contains(path)) << path;
        for (const char* path : c.notMine) EXPECT_FALSE(project.contains(path)) << path;
    }
}

// A line of one conditional instruction counts the times it passed: addne
// for r4 odd (5, 3, 1), bgt for r4 = 5 and 4, bne for the four times it goes
// round, bxeq once.
TEST(Coverage, LineCountsOfAProgramFollowFromItsLoop) {
    RecordedRun r(test::programPath("coverage"), quick(0.01));
    ASSERT_EQ(r.end, RunEnd::SemihostingExit);
    const auto files = parseLcov(r.lcov());
    ASSERT_TRUE(files.contains(kCoverageSource));
    const FileCoverage& file = files.at(kCoverageSource);
    const struct {
        const char* text;
        uint64_t count;
    } cases[] = {
        {"mov r4, #5", 1},   {"bl leaf", 5},    {"tst r4, #1", 5},  {"addne r5", 3},  {"bgt skip", 2},
        {"nop ", 3},         {"subs r4", 5},    {"bne loop", 4},    {"mov lr, pc", 1}, {"bx r3", 1},
        {"cmp r4, #2", 5},   {"bxeq lr", 1},    {"add r6, r6", 4},  {"mov r0, r0", 1}, {"mov pc, lr", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(file.lines.at(lineOf(kCoverageSource, c.text)), c.count) << c.text;
    EXPECT_EQ(file.functions.at("reset"), 1u);
    EXPECT_EQ(file.functions.at("leaf"), 5u);
    EXPECT_EQ(file.functions.at("leaf2"), 1u);
}

TEST(Coverage, EveryConditionalPcWriteIsABranchPairAndNoOtherInstruction) {
    RecordedRun r(test::programPath("coverage"), quick(0.01));
    const FileCoverage file = parseLcov(r.lcov()).at(kCoverageSource);
    const std::map<uint32_t, std::vector<std::string>> expected = {
        {lineOf(kCoverageSource, "bgt skip"), {"2", "3"}},
        {lineOf(kCoverageSource, "bne loop"), {"4", "1"}},
        {lineOf(kCoverageSource, "bxeq lr"), {"1", "4"}},
    };
    EXPECT_EQ(file.branches, expected);
}

TEST(Coverage, CallEdgesCarryTheirCallsAndInclusiveCosts) {
    RecordedRun r(test::programPath("coverage"), quick(0.01));
    const ExecutionCounts counts = r.counts();
    const uint32_t leaf = *r.image.symbolAddress("leaf"), leaf2 = *r.image.symbolAddress("leaf2");
    std::map<uint32_t, const CallEdge*> byCallee;
    for (const CallEdge& edge : counts.edges) byCallee[edge.callee] = &edge;
    ASSERT_EQ(counts.edges.size(), 2u);
    // Four calls run all four of the leaf's instructions, one only two; of
    // those 18, the bxeq failed its condition four times.
    ASSERT_TRUE(byCallee.contains(leaf));
    EXPECT_EQ(byCallee[leaf]->calls, 5u);
    EXPECT_EQ(byCallee[leaf]->inclusive, (Cost{18, 36, 14}));
    const auto site = [&](const char* text) {
        for (const LineRange& range : r.debug.ranges())
            if (range.line == lineOf(kCoverageSource, text)) return range.begin;
        return 0u;
    };
    EXPECT_EQ(byCallee[leaf]->site, site("bl leaf"));
    ASSERT_TRUE(byCallee.contains(leaf2));
    EXPECT_EQ(byCallee[leaf2]->calls, 1u);
    EXPECT_EQ(byCallee[leaf2]->inclusive, (Cost{2, 4, 2}));
    EXPECT_EQ(byCallee[leaf2]->site, site("bx r3"));
}

TEST(Coverage, TheProfileCountsEveryInstructionOnce) {
    RecordedRun r(test::programPath("coverage"), quick(0.01));
    const ExecutionCounts counts = r.counts();
    const Profile profile(r.image, r.debug, counts);
    EXPECT_EQ(profile.total().instructions, r.run.machine().instructions());
    uint64_t self = 0;
    for (const FunctionCost& f : profile.functions()) self += f.self.instructions;
    EXPECT_EQ(self, r.run.machine().instructions());
    std::ostringstream out;
    profile.writeCallgrind(out, "coverage.elf");
    const std::string text = out.str();
    EXPECT_NE(text.find("summary: " + std::to_string(r.run.machine().instructions()) + " "), std::string::npos);
    EXPECT_NE(text.find("calls=5 "), std::string::npos);
}

// A debugger's stops cut blocks short and run single instructions: the
// counts stay those of the run without them.
TEST(Coverage, BreakpointsAndStepsLeaveTheCountsAsTheyAre) {
    const RecordedRun plain(test::programPath("coverage"), quick(0.01));
    const ElfImage image = test::program("coverage");
    RunConfig config = quick(0.01);
    config.machine.breakpoints = {*image.symbolAddress("leaf") + 4, *image.symbolAddress("leaf2")};
    RecordedRun stopped(test::programPath("coverage"), config);
    unsigned stops = 0;
    while (stopped.end == RunEnd::Breakpoint) {
        ++stops;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(stopped.run.machine().step(), StopReason::Step);
        stopped.end = stopped.run.run();
    }
    EXPECT_EQ(stops, 6u);
    ASSERT_EQ(stopped.end, RunEnd::SemihostingExit);
    EXPECT_EQ(stopped.lcov(), plain.lcov());
    const ExecutionCounts a = plain.counts(), b = stopped.counts();
    EXPECT_EQ(a.total, b.total);
    ASSERT_EQ(a.edges.size(), b.edges.size());
    for (size_t i = 0; i < a.edges.size(); ++i) {
        EXPECT_EQ(a.edges[i].calls, b.edges[i].calls);
        EXPECT_EQ(a.edges[i].inclusive, b.edges[i].inclusive);
    }
}

// An abort inside a block: the aborted load counts, as in the core's
// count, the instruction after it does not.
TEST(Coverage, ABlockCutShortByAnAbortCountsUpToTheFault) {
    RecordedRun r(test::programPath("faults"), quick(0.01), [](Machine& m) { m.setReg(8, 0); });
    ASSERT_EQ(r.end, RunEnd::HandlerLoop);
    const ExecutionCounts counts = r.counts();
    const uint32_t fault = *r.image.symbolAddress("faulting_load");
    EXPECT_EQ(counts.executed(fault - 4), 1u);
    EXPECT_EQ(counts.executed(fault), 1u);
    EXPECT_EQ(counts.executed(fault + 4), 0u);
    EXPECT_EQ(counts.total.instructions, r.run.machine().instructions());
}

// Instructions that the host runs in the engine's place are counted where
// they are, like the engine's own.
TEST(Coverage, InstructionsRunOnTheHostCountOnce) {
    const ElfImage image = test::program("armv4");
    for (const char* label : {"ldr_word_plus1", "stm_plus3", "swp_plus1", "mov_pc_lsl_register", "ldm_empty_list",
                              "compare_with_rd_pc", "ldr_post_indexed_abort", "thumb_transfers_plus1"}) {
        SCOPED_TRACE(label);
        const uint32_t start = *image.symbolAddress(label);
        RecordedRun r(test::programPath("armv4"), quick(0.01), [start](Machine& m) { m.setReg(15, start); });
        ASSERT_TRUE(r.end == RunEnd::SemihostingExit || r.end == RunEnd::HandlerLoop);
        const ExecutionCounts counts = r.counts();
        EXPECT_EQ(counts.total.instructions, r.run.machine().instructions());
        EXPECT_EQ(counts.executed(start), 1u);
        uint64_t sum = 0;
        counts.forEachRetired([&](uint32_t, const Cost& cost) { sum += cost.instructions; });
        EXPECT_EQ(sum, r.run.machine().instructions());
    }
}

// The poll waits 10 ms for GP2DAT bit 1: with the idle skip most of its
// iterations are jumped, and the counts are those of running them all.
TEST(Coverage, SkippedIdleIterationsCountAsIfTheyRan) {
    RecordedRun skipped(test::programPath("poll"), gp2RisesAt10ms(true));
    RecordedRun ran(test::programPath("poll"), gp2RisesAt10ms(false));
    ASSERT_GT(skipped.run.machine().skippedInstructions(), 10000u);
    EXPECT_EQ(skipped.lcov(), ran.lcov());
    EXPECT_EQ(skipped.counts().total, ran.counts().total);
    const std::string source = std::string(VOSTREL_TEST_PROGRAMS_SOURCE) + "/poll.s";
    const auto lines = parseLcov(skipped.lcov()).at(source).lines;
    EXPECT_GT(lines.at(lineOf(source, "tst r0, #2")), 5000u);
}

// timerpoll waits on the board's timer 1, whose count changes every few
// iterations, for three periods of 25 ms: the polling skip jumps most of
// them, and the counts are again those of running them all.
TEST(Coverage, SkippedPollingIterationsCountAsIfTheyRan) {
    auto run = [](bool skip) {
        RunConfig c = quick(0.1);
        c.machine.idleSkip = skip;
        return std::make_unique<RecordedRun>(test::programPath("timerpoll"), c, [](Machine& m) { m.setReg(9, 3); });
    };
    const auto skipped = run(true), ran = run(false);
    ASSERT_EQ(skipped->end, RunEnd::SemihostingExit);
    ASSERT_GT(skipped->run.machine().skippedInstructions(), skipped->run.machine().instructions() * 9 / 10);
    EXPECT_EQ(skipped->lcov(), ran->lcov());
    EXPECT_EQ(skipped->counts().total, ran->counts().total);
}

// firstpass's wait runs the same instructions every iteration, yet its
// conditional move passes only in the first, the one the engine ran just
// before the polling skip jumped the rest: the jumped iterations fail it.
TEST(Coverage, SkippedPollingIterationsTakeTheOutcomesTheSkipProved) {
    auto run = [](bool skip) {
        RunConfig c = quick(0.1);
        c.machine.idleSkip = skip;
        return std::make_unique<RecordedRun>(test::programPath("firstpass"), c);
    };
    const auto skipped = run(true), ran = run(false);
    ASSERT_EQ(skipped->end, RunEnd::SemihostingExit);
    ASSERT_GT(skipped->run.machine().skippedInstructions(), 10000u);
    const ExecutionCounts counts = skipped->counts();
    const uint32_t firstOnly = *skipped->image.symbolAddress("first_only");
    EXPECT_GT(counts.retired(firstOnly), 10000u);
    EXPECT_EQ(counts.executed(firstOnly), 1u);
    EXPECT_EQ(skipped->lcov(), ran->lcov());
    EXPECT_EQ(counts.total, ran->counts().total);
}

// overlap's wait runs its conditional move twice an iteration, in two
// blocks, passing once: the idle skip's jumped iterations do the same.
TEST(Coverage, SkippedIdleIterationsTakeTheOutcomesOfEachBlock) {
    RecordedRun skipped(test::programPath("overlap"), gp2RisesAt10ms(true));
    RecordedRun ran(test::programPath("overlap"), gp2RisesAt10ms(false));
    ASSERT_EQ(skipped.end, RunEnd::SemihostingExit);
    ASSERT_GT(skipped.run.machine().skippedInstructions(), 10000u);
    const ExecutionCounts counts = skipped.counts();
    const uint32_t twice = *skipped.image.symbolAddress("twice");
    EXPECT_GT(counts.retired(twice), 5000u);
    EXPECT_EQ(counts.executed(twice) * 2, counts.retired(twice));
    EXPECT_EQ(skipped.lcov(), ran.lcov());
    EXPECT_EQ(counts.total, ran.counts().total);
}

// The demonstration image: start-up's delay(100) tests its count 101
// times; each report line is one pass.
TEST(Coverage, DemonstrationImageCountsFollowFromItsReport) {
    constexpr uint64_t kLines = 6;
    RunConfig config;
    config.stopAfterLines = kLines;
    RecordedRun r(kFirmware, config);
    ASSERT_EQ(r.end, RunEnd::Lines);
    const auto files = parseLcov(r.lcov());
    const std::string main = std::string(VOSTREL_SOURCE_DIR) + "/VostrelEx/main.cpp";
    ASSERT_TRUE(files.contains(main));
    const FileCoverage& file = files.at(main);
    EXPECT_EQ(file.lines.at(lineOf(main, "while (length-- != 0)")), 101u);
    EXPECT_EQ(file.branches.at(lineOf(main, "while (length-- != 0)")), (std::vector<std::string>{"1", "100"}));
    // The run stops as the next line's first byte is sent: one pass more
    // has started, and has not yet reached the timers' clears after its
    // report.
    EXPECT_EQ(file.lines.at(lineOf(main, "iStatus = AdcRd(")), kLines + 1);
    EXPECT_EQ(file.lines.at(lineOf(main, "TClr(0);")), kLines);
    EXPECT_EQ(file.functions.at("main"), 1u);
    // Only the project's own files, unless all are asked for.
    for (const auto& [path, records] : files) EXPECT_EQ(path.rfind(VOSTREL_SOURCE_DIR, 0), 0u) << path;
    bool library = false;
    for (const auto& [path, records] : parseLcov(r.lcov(true))) library |= path.find("vfprintf") != std::string::npos;
    EXPECT_TRUE(library);
}

// The source lines that a callgrind profile gives instructions to (its
// own cost lines, not the inclusive costs of calls).
std::map<std::string, std::set<uint32_t>> linesWithCost(const std::string& callgrind) {
    std::map<std::string, std::set<uint32_t>> lines;
    std::map<std::string, std::string> fileIds;  // "(n)" -> name
    std::string file;
    bool callCost = false;
    std::istringstream in(callgrind);
    std::string line;
    auto fileOf = [&](const std::string& value) {
        const std::string id = value.substr(0, value.find(')') + 1);
        if (value.size() > id.size()) fileIds[id] = value.substr(id.size() + 1);
        return fileIds[id];
    };
    while (std::getline(in, line)) {
        if (line.starts_with("fl=") || line.starts_with("fi=") || line.starts_with("fe=")) file = fileOf(line.substr(3));
        if (line.starts_with("cfi=")) fileOf(line.substr(4));
        if (line.starts_with("calls=")) callCost = true;
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream cost(line);
        uint64_t number = 0, instructions = 0;
        cost >> number >> instructions;
        if (!callCost && instructions) lines[file].insert(static_cast<uint32_t>(number));
        callCost = false;
    }
    return lines;
}

// Inlined code starts statements of several lines at one address: each of
// them counts. Every project line the profile gives instructions to has a
// record. (Its count may still be 0: the profile also charges a line for
// instructions that the compiler moved out of its statements, which ran
// without its statements' first instructions.)
TEST(Coverage, EveryLineWithInstructionsHasARecord) {
    for (const std::string& path :
         {kFirmware, std::string(VOSTREL_TARGET_DIR) + "/tests/images/InlineHelpers.elf"}) {
        SCOPED_TRACE(path);
        RunConfig config = quick(0.05);
        config.stopAfterLines = 3;
        RecordedRun r(path, config);
        const auto files = parseLcov(r.lcov());
        std::ostringstream profile;
        Profile(r.image, r.debug, r.counts()).writeCallgrind(profile, path);
        unsigned checked = 0;
        for (const auto& [file, lines] : linesWithCost(profile.str())) {
            if (file.rfind(VOSTREL_SOURCE_DIR, 0) != 0) continue;  // the project's own files
            ASSERT_TRUE(files.contains(file)) << file;
            for (uint32_t line : lines) {
                ++checked;
                EXPECT_TRUE(files.at(file).lines.contains(line)) << file << ':' << line;
            }
        }
        EXPECT_GT(checked, 10u);
    }
    // The demonstration's TMod call, whose first instruction starts the
    // inlined voltage helpers' statements too.
    RunConfig config;
    config.stopAfterLines = 2;
    RecordedRun r(kFirmware, config);
    const std::string main = std::string(VOSTREL_SOURCE_DIR) + "/VostrelEx/main.cpp";
    EXPECT_EQ(parseLcov(r.lcov()).at(main).lines.at(lineOf(main, "TMod(0, vostrel::app::flag(d1), 0);")), 3u);
}

// Statements at one address are each other's equals: every line of the
// helpers inlined into the loop runs once per pass.
TEST(Coverage, InlinedHelpersCountAtTheirOwnLines) {
    RunConfig config = quick(0.05);
    RecordedRun r(std::string(VOSTREL_TARGET_DIR) + "/tests/images/InlineHelpers.elf", config);
    ASSERT_EQ(r.end, RunEnd::SemihostingExit);
    const std::string header = std::string(VOSTREL_SOURCE_DIR) + "/tests/images/InlineHelpers.h";
    const auto files = parseLcov(r.lcov());
    ASSERT_TRUE(files.contains(header));
    const auto& lines = files.at(header).lines;
    for (const char* text : {"return value * 3 + 1;", "DacOut(0, clipped(scaled(value)) << 16);"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(lines.contains(lineOf(header, text)));
        EXPECT_EQ(lines.at(lineOf(header, text)), 20u);
    }
}

// The flags that decide a conditional instruction are read where its block
// starts, where it ends, or at the instruction itself: each way gives the
// outcome of every pass, and the idle skip's jumped iterations count as
// the ones that ran.
TEST(Coverage, EveryConditionalInstructionCountsThePassesOfItsCondition) {
    RecordedRun skipped(test::programPath("conditions"), gp2RisesAt10ms(true));
    RecordedRun ran(test::programPath("conditions"), gp2RisesAt10ms(false));
    ASSERT_EQ(skipped.end, RunEnd::SemihostingExit);
    ASSERT_GT(skipped.run.machine().skippedInstructions(), 10000u);
    const ExecutionCounts counts = skipped.counts();
    const uint64_t waits = counts.retired(*skipped.image.symbolAddress("passes_waiting"));
    ASSERT_GT(waits, 10000u);
    const struct {
        const char* label;
        uint64_t retired, executed;
    } cases[] = {
        {"at_entry", 4, 3}, {"at_instruction", 4, 2}, {"at_exit", 4, 2}, {"loop_branch", 4, 3},
        {"fails_waiting", waits, 1}, {"passes_waiting", waits, waits - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const uint32_t address = *skipped.image.symbolAddress(c.label);
        EXPECT_EQ(counts.retired(address), c.retired);
        EXPECT_EQ(counts.executed(address), c.executed);
    }
    EXPECT_EQ(skipped.lcov(), ran.lcov());
    EXPECT_EQ(counts.total, ran.counts().total);
    EXPECT_EQ(counts.total.instructions - counts.total.executed, 1 + 2 + 2 + 1 + 1 + (waits - 1) + 1);
}

const std::string kConditionalCalls = std::string(VOSTREL_TARGET_DIR) + "/tests/images/ConditionalCalls.elf";
const std::string kConditionalCallsSource = std::string(VOSTREL_SOURCE_DIR) + "/tests/images/ConditionalCalls.cpp";

// `if (i % 3 == 0) record(3);` compiled to moveq and bleq, no branch
// around them: the call's line ran four times of the twelve its
// instructions were issued, and the one under a test that never passes
// did not run at all.
TEST(Coverage, ALineOfConditionalInstructionsRunsOnlyWhenTheyPass) {
    RecordedRun r(kConditionalCalls, quick(0.05));
    ASSERT_EQ(r.end, RunEnd::SemihostingExit);
    const uint32_t sometimes = lineOf(kConditionalCallsSource, "record(3);");
    const uint32_t never = lineOf(kConditionalCallsSource, "record(limit);");
    // The compiler did code the calls' lines as conditional instructions.
    for (const LineRange& range : r.debug.ranges()) {
        if (range.line != sometimes && range.line != never) continue;
        for (uint32_t at = range.begin; at < range.end; at += 4)
            EXPECT_LT(*r.run.machine().readWord(at) >> 28, 0xEu) << std::hex << at;
    }
    const FileCoverage file = parseLcov(r.lcov()).at(kConditionalCallsSource);
    EXPECT_EQ(file.lines.at(sometimes), 4u);
    EXPECT_EQ(file.lines.at(never), 0u);
    EXPECT_EQ(file.lines.at(lineOf(kConditionalCallsSource, "if (i % 3 == 0)")), 12u);
    EXPECT_EQ(file.lines.at(lineOf(kConditionalCallsSource, "if (i > limit)")), 12u);
    // The choice of code (moveq, movne) starts the statement of the call's
    // line, which ran every time, though each move passed only half the time.
    const uint32_t choice = lineOf(kConditionalCallsSource, "record(code);");
    for (const StatementStart& start : r.debug.statementStarts()) {
        if (start.line != choice || r.debug.files()[start.file] != kConditionalCallsSource) continue;
        EXPECT_LT(*r.run.machine().readWord(start.address) >> 28, 0xEu);
    }
    EXPECT_EQ(file.lines.at(choice), 12u);
    EXPECT_EQ(file.branches.at(sometimes), (std::vector<std::string>{"4", "8"}));
    EXPECT_EQ(file.branches.at(never), (std::vector<std::string>{"0", "12"}));
    EXPECT_EQ(file.functions.at("record"), 4u + 12u);
}

// The callgrind profile keeps charging a line for the instructions the core
// issued (Ir, a cycle each), and gives it only those that passed as Ex: 0
// for the line that never ran.
TEST(Coverage, TheProfileTellsInstructionsIssuedFromInstructionsExecuted) {
    RecordedRun r(kConditionalCalls, quick(0.05));
    std::ostringstream out;
    Profile(r.image, r.debug, r.counts()).writeCallgrind(out, kConditionalCalls);
    const std::string text = out.str();
    ASSERT_NE(text.find("events: Ir Cycles Ex\n"), std::string::npos);
    std::map<uint32_t, std::vector<uint64_t>> lines;  // main's own cost lines
    std::map<std::string, std::string> names;          // "(n)" -> name, as callgrind compresses them
    auto nameOf = [&](const std::string& value) {
        const std::string id = value.substr(0, value.find(')') + 1);
        if (value.size() > id.size()) names[id] = value.substr(id.size() + 1);
        return names[id];
    };
    std::istringstream in(text);
    bool inMain = false, callCost = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("cfn=")) nameOf(line.substr(4));
        if (line.starts_with("fn=")) inMain = nameOf(line.substr(3)) == "main";
        if (line.starts_with("calls=")) callCost = true;
        if (!inMain || line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        if (std::exchange(callCost, false)) continue;
        std::istringstream cost(line);
        uint32_t number = 0;
        uint64_t ir = 0, cycles = 0, ex = 0;
        cost >> number >> ir >> cycles >> ex;
        lines[number] = {ir, ex};
    }
    EXPECT_EQ(lines.at(lineOf(kConditionalCallsSource, "record(limit);")), (std::vector<uint64_t>{24, 0}));
    EXPECT_EQ(lines.at(lineOf(kConditionalCallsSource, "record(3);")), (std::vector<uint64_t>{24, 8}));
}

// Branch pairs sit at the line the line table gives the branch, not at the
// statement row before it: putchar's two waits test the status register
// read inlined from RegAccess.h, whose accessors have no branch of their own.
TEST(Coverage, BranchPairsSitAtTheLineOfTheirBranch) {
    RunConfig config;
    config.stopAfterLines = 2;
    RecordedRun r(kFirmware, config);
    const auto files = parseLcov(r.lcov());
    const std::string putchar = std::string(VOSTREL_SOURCE_DIR) + "/lib/Urt/Putchar.cpp";
    const std::string regAccess = std::string(VOSTREL_SOURCE_DIR) + "/lib/RegAccess.h";
    EXPECT_EQ(files.at(putchar).branches.at(lineOf(putchar, "while (!(read32(")).size(), 4u);
    EXPECT_TRUE(files.at(regAccess).branches.empty());
}

// No line of the demonstration counts more than the first instructions of
// its statements retired (what a line counted before conditions were
// looked at), and the lines whose statements start with a conditional
// instruction that failed count less.
TEST(Coverage, NoLineOfTheDemonstrationCountsMoreThanItsStatementsWereIssued) {
    RunConfig config;
    config.stopAfterLines = 6;
    RecordedRun r(kFirmware, config);
    const ExecutionCounts counts = r.counts();
    std::map<std::pair<std::string, uint32_t>, uint64_t> issued;
    for (const StatementStart& start : r.debug.statementStarts())
        if (holdsCode(start.address) && r.debug.contentAt(start.address) != DebugInfo::Content::Data)
            issued[{r.debug.files()[start.file], start.line}] += counts.retired(start.address);
    unsigned lines = 0, fewer = 0;
    for (const auto& [path, file] : parseLcov(r.lcov(true))) {
        for (const auto& [line, count] : file.lines) {
            ++lines;
            ASSERT_TRUE(issued.contains({path, line})) << path << ':' << line;
            EXPECT_LE(count, (issued[{path, line}])) << path << ':' << line;
            fewer += count < issued[{path, line}];
        }
    }
    EXPECT_GT(lines, 100u);
    EXPECT_GT(fewer, 0u);
}

TEST(Coverage, AnImageWithoutDebugInformationIsRefused) {
    try {
        DebugInfo::fromFile(test::programPath("nodebug"));
        FAIL() << "no error";
    } catch (const DebugInfoError& e) {
        EXPECT_NE(std::string(e.what()).find("-g"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vostrel::emu
