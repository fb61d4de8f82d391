// The core on its own: start-up, semihosting, faults and their vectors,
// banked registers, exact access times, breakpoints, Thumb code.
#include "Machine.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace vostrel::emu {
namespace {

using test::Access;
using test::FakePeripherals;
using test::program;

constexpr Cycles kSecond = board::kCoreClockHz;

struct ProgramRun {
    explicit ProgramRun(const std::string& name, MachineConfig config = {})
        : image(program(name)), machine(image, fake, withOutput(std::move(config))) {}
    MachineConfig withOutput(MachineConfig config) {
        config.semihostingOutput = [this](int fd, std::string_view text) {
            if (fd != 1) output.append("[").append(std::to_string(fd)).append("]");
            output.append(text);
        };
        return config;
    }
    uint32_t symbol(const char* name) const { return image.symbolAddress(name).value(); }

    ElfImage image;
    FakePeripherals fake;
    std::string output;
    Machine machine;
};

TEST(Machine, BootsFromTheResetVectorAndReportsTheExitOfMain) {
    ProgramRun run("exit");
    ASSERT_EQ(run.machine.runUntil(kSecond), StopReason::SemihostingExit);
    ASSERT_TRUE(run.machine.exitReport());
    EXPECT_EQ(run.machine.exitReport()->reason, 0x20026u);
    EXPECT_EQ(run.machine.exitReport()->pc, run.symbol("exit_call"));
    EXPECT_EQ(run.machine.reg(0), 0x18u);
    EXPECT_EQ(run.machine.cpsr() & mode::kMask, mode::kSystem);
    EXPECT_EQ(run.machine.reg(13), 0x40200u);
    // Going on issues the call again, as on a debug host that resumes.
    const uint64_t before = run.machine.instructions();
    ASSERT_EQ(run.machine.runUntil(kSecond), StopReason::SemihostingExit);
    EXPECT_EQ(run.machine.instructions() - before, 4u);  // b, mov, ldr, svc
}

TEST(Machine, StopsAtABreakpointBeforeTheInstructionAndGoesOn) {
    const ElfImage image = program("exit");
    FakePeripherals fake;
    MachineConfig config;
    config.breakpoints = {image.symbolAddress("main").value()};
    Machine machine(image, fake, config);
    ASSERT_EQ(machine.runUntil(kSecond), StopReason::Breakpoint);
    EXPECT_EQ(machine.reg(15), image.symbolAddress("main").value());
    EXPECT_EQ(machine.reg(1), psr::kIrqMask | psr::kFiqMask | mode::kSystem);  // set_up_stacks' last PSR
    EXPECT_EQ(machine.cpsr() & 0xFF, psr::kIrqMask | psr::kFiqMask | mode::kSystem);
    EXPECT_EQ(machine.reg(13), 0x40200u);
    EXPECT_EQ(machine.banked(mode::kIrq).sp, 0x40240u);
    EXPECT_EQ(machine.banked(mode::kFiq).sp, 0x40280u);
    EXPECT_EQ(machine.cpsr() & mode::kMask, mode::kSystem);  // looking did not switch
    // vector, 11 of set_up_stacks, bl
    EXPECT_EQ(machine.instructions(), 13u);
    ASSERT_EQ(machine.runUntil(kSecond), StopReason::SemihostingExit);
    EXPECT_EQ(machine.reg(0), 0x18u);
}

TEST(Machine, SemihostingConsoleOutputAndResults) {
    for (uint32_t choice : {0u, 1u, 2u}) {
        SCOPED_TRACE(choice);
        ProgramRun run("console");
        run.machine.setReg(8, choice);
        ASSERT_EQ(run.machine.runUntil(kSecond), StopReason::SemihostingExit);
        EXPECT_EQ(run.output, "hello !world\n!");
        EXPECT_EQ(run.machine.reg(4), 0u);           // SYS_WRITE wrote everything
        EXPECT_EQ(run.machine.reg(5), 0xFFFFFFFFu);  // an unserved operation gives -1 ...
        ASSERT_EQ(run.machine.warnings().size(), 1u);  // ... and a warning
        EXPECT_NE(run.machine.warnings()[0].find("0x42"), std::string::npos);
        const ExitReport exit = run.machine.exitReport().value();
        EXPECT_EQ(exit.reason, choice == 2 ? 0x20023u : 0x20026u);
        EXPECT_EQ(exit.subcode, choice == 1 ? 7u : 0u);
    }
}

struct FaultCase {
    uint32_t choice;
    Exception exception;
    const char* handler;
    const char* faultSymbol;  // the instruction that faults; nullptr: the jump target
    uint32_t vector;
    uint32_t lrOffset;  // LR of the exception's mode minus the faulting PC
    std::optional<uint32_t> accessAddress;
    uint32_t mode;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EnterTheirVectorAndStopInTheDefaultHandler) {
    const FaultCase& c = GetParam();
    MachineConfig config;
    ProgramRun run("faults", config);
    run.machine.setReg(8, c.choice);
    ASSERT_EQ(run.machine.runUntil(kSecond), StopReason::HandlerLoop) << run.machine.failure();
    const HandlerStop stop = run.machine.handlerStop().value();
    EXPECT_EQ(stop.handlerName, c.handler);
    EXPECT_EQ(stop.handlerAddress, run.symbol(c.handler));
    EXPECT_EQ(stop.cause.exception, c.exception);
    const uint32_t faultPc = c.faultSymbol ? run.symbol(c.faultSymbol) : 0x00300000u;
    EXPECT_EQ(stop.cause.pc, faultPc);
    EXPECT_EQ(stop.cause.cpsr & mode::kMask, mode::kSystem);
    EXPECT_EQ(stop.cause.accessAddress, c.accessAddress);
    // The core sits in the handler, in the exception's mode, with the old
    // status in SPSR and the return address in the banked LR.
    EXPECT_EQ(run.machine.reg(15), run.symbol(c.handler));
    EXPECT_EQ(run.machine.cpsr() & mode::kMask, c.mode);
    EXPECT_EQ(run.machine.cpsr() & psr::kIrqMask, psr::kIrqMask);
    EXPECT_EQ(run.machine.spsr(), stop.cause.cpsr);
    EXPECT_EQ(run.machine.reg(14), faultPc + c.lrOffset);
    EXPECT_EQ(run.machine.reg(13), 0u);  // the start-up gave this mode no stack
    EXPECT_EQ(run.machine.banked(mode::kSystem).sp, 0x40200u);
    EXPECT_EQ(run.machine.reg(7), 7u);
    // Going on changes nothing: the handler never returns.
    EXPECT_EQ(run.machine.runUntil(kSecond), StopReason::HandlerLoop);
    EXPECT_EQ(run.machine.reg(15), run.symbol(c.handler));
}

INSTANTIATE_TEST_SUITE_P(
    Machine, Faults,
    ::testing::Values(
        FaultCase{0, Exception::DataAbort, "Abort_Handler", "faulting_load", 0x10, 8, 0x00200004u, mode::kAbort},
        FaultCase{1, Exception::DataAbort, "Abort_Handler", "faulting_store", 0x10, 8, 0x00080100u, mode::kAbort},
        FaultCase{2, Exception::PrefetchAbort, "Prefetch_Handler", nullptr, 0x0C, 4, 0x00300000u, mode::kAbort},
        FaultCase{3, Exception::Undefined, "Undefined_Handler", "faulting_undefined", 0x04, 4, std::nullopt,
                  mode::kUndefined},
        FaultCase{4, Exception::DataAbort, "Abort_Handler", "faulting_past_sram", 0x10, 8, 0x41000u, mode::kAbort},
        FaultCase{5, Exception::SoftwareInterrupt, "SWI_Handler", "faulting_svc", 0x08, 4, std::nullopt,
                  mode::kSupervisor}));

TEST(Machine, WithoutSemihostingTheExitCallEndsInTheSoftwareInterruptHandler) {
    MachineConfig config;
    config.semihosting = false;
    ProgramRun run("exit", config);
    ASSERT_EQ(run.machine.runUntil(kSecond), StopReason::HandlerLoop);
    const HandlerStop stop = run.machine.handlerStop().value();
    EXPECT_EQ(stop.handlerName, "SWI_Handler");
    EXPECT_EQ(stop.cause.pc, run.symbol("exit_call"));
    EXPECT_EQ(run.machine.reg(14), run.symbol("exit_call") + 4);
    EXPECT_EQ(run.machine.cpsr() & mode::kMask, mode::kSupervisor);
    EXPECT_EQ(run.machine.spsr() & 0xFF, psr::kIrqMask | psr::kFiqMask | mode::kSystem);
    EXPECT_FALSE(run.machine.exitReport());
    EXPECT_EQ(run.output, "");
}

TEST(Machine, StackOverflowBelowSramAbortsAtThePush) {
    ProgramRun run("overflow");
    ASSERT_EQ(run.machine.runUntil(kSecond), StopReason::HandlerLoop);
    const HandlerStop stop = run.machine.handlerStop().value();
    EXPECT_EQ(stop.handlerName, "Abort_Handler");
    EXPECT_EQ(stop.cause.pc, run.symbol("recurse"));
    EXPECT_EQ(stop.cause.cpsr & mode::kMask, mode::kSystem);
    ASSERT_TRUE(stop.cause.accessAddress);
    EXPECT_LT(*stop.cause.accessAddress, kSramBase);
    // Fourteen frames of nine words fitted; the fifteenth push found no memory.
    EXPECT_EQ(run.machine.stackUse(0x40000, 0x40200), 14u * 36);
    EXPECT_EQ(run.machine.reg(13), 0u);  // Abort mode has no stack of its own
    // The aborted push still wrote its base back, as the ARM7TDMI does.
    EXPECT_EQ(run.machine.banked(mode::kSystem).sp, 0x40200u - 15 * 36);
}

TEST(Machine, StackUseCountsFromTheLowestChangedWord) {
    MachineConfig config;
    config.sramContents.resize(kSramSize);
    for (size_t i = 0; i < config.sramContents.size(); ++i) config.sramContents[i] = static_cast<uint8_t>(i * 7 + 3);
    ProgramRun run("exit", config);
    EXPECT_EQ(run.machine.stackUse(0x40000, 0x40200), 0u);
    ASSERT_EQ(run.machine.runUntil(kSecond), StopReason::SemihostingExit);
    // bl main pushes nothing: the program never touched its stack.
    EXPECT_EQ(run.machine.stackUse(0x40000, 0x40200), 0u);
    EXPECT_EQ(std::vector<uint8_t>(run.machine.sram().begin(), run.machine.sram().end()), config.sramContents);

    ProgramRun deep("overflow", config);
    deep.machine.runUntil(kSecond);
    EXPECT_EQ(deep.machine.stackUse(0x40000, 0x40200), 14u * 36);
    EXPECT_EQ(deep.machine.sram()[0x300], config.sramContents[0x300]);  // beyond the stacks: untouched
}

TEST(Machine, RegisterAccessesHappenAtTheirInstructionsTime) {
    ProgramRun run("timing");
    run.fake.values[0xFFFF0324] = 0x1234;
    run.fake.values[0xFFFF0000] = 0xAA;
    run.fake.values[0xFFFF0004] = 0xBB;
    ASSERT_EQ(run.machine.runUntil(kSecond), StopReason::SemihostingExit);
    constexpr Cycles k = kCyclesPerInstruction;
    const std::vector<Access> expected = {
        {0xFFFF0324, 4, false, 0x1234, 3 * k}, {0xFFFF0320, 4, true, 4, 5 * k},
        {0xFFFF0324, 4, false, 0x1234, 6 * k}, {0xFFFF0500, 4, false, 0, 9 * k},
        {0xFFFF070C, 1, true, 3, 11 * k},      {0xFFFF0000, 4, false, 0xAA, 12 * k},
        {0xFFFF0004, 4, false, 0xBB, 12 * k},  {0xFFFF0010, 2, false, 0, 13 * k},
    };
    EXPECT_EQ(run.fake.accesses, expected);
    EXPECT_EQ(run.machine.reg(7), 0xAAu);
    EXPECT_EQ(run.machine.reg(8), 0xBBu);
}

TEST(Machine, VirtualTimeIsInstructionsTimesCyclesAndStopsAtTheLimit) {
    MachineConfig config;
    config.idleSkip = false;
    ProgramRun run("poll", config);  // GP2DAT reads 0: it polls for ever
    ASSERT_EQ(run.machine.runUntil(10'000), StopReason::TimeLimit);
    EXPECT_GE(run.machine.now(), 10'000u);
    EXPECT_LT(run.machine.now(), 10'000u + 3 * kCyclesPerInstruction);  // stops where a block starts
    EXPECT_EQ(run.machine.now(), run.machine.instructions() * kCyclesPerInstruction);
    EXPECT_EQ(run.machine.skippedInstructions(), 0u);
    ASSERT_EQ(run.machine.runUntil(20'000), StopReason::TimeLimit);
    EXPECT_GE(run.machine.now(), 20'000u);
    // Reads came at the loop's pace: three instructions apart.
    ASSERT_GT(run.fake.accesses.size(), 100u);
    for (size_t i = 1; i < run.fake.accesses.size(); ++i)
        ASSERT_EQ(run.fake.accesses[i].when - run.fake.accesses[i - 1].when, 3 * kCyclesPerInstruction);
}

TEST(Machine, RequestStopEndsTheRunWhereTheNextBlockStarts) {
    ProgramRun run("poll");
    run.fake.reader = [&run](uint32_t, Cycles) {
        run.machine.requestStop();
        return 0u;
    };
    EXPECT_EQ(run.machine.runUntil(kSecond), StopReason::Requested);
    EXPECT_EQ(run.fake.accesses.size(), 1u);
    EXPECT_EQ(run.machine.runUntil(kSecond), StopReason::Requested);  // the next read asks again
    EXPECT_EQ(run.fake.accesses.size(), 2u);
}

TEST(Machine, ThumbCodeIsCountedAndLocatedInHalfwords) {
    ProgramRun run("thumb");
    run.fake.values[0xFFFF0324] = 41;
    ASSERT_EQ(run.machine.runUntil(kSecond), StopReason::SemihostingExit);
    constexpr Cycles k = kCyclesPerInstruction;
    // vector, adr, bx, then Thumb: ldr literal, ldr (3+1), adds, str (3+3).
    const std::vector<Access> expected = {{0xFFFF0324, 4, false, 41, 4 * k}, {0xFFFF0328, 4, true, 42, 6 * k}};
    EXPECT_EQ(run.fake.accesses, expected);
    EXPECT_EQ(run.machine.exitReport()->pc, run.symbol("thumb_code") + 12);
}

TEST(Machine, CyclesPerInstructionChangesTheRateFromThenOn) {
    MachineConfig config;
    config.idleSkip = false;
    config.cyclesPerInstruction = 8;
    ProgramRun run("poll", config);
    run.machine.runUntil(800);
    const Cycles t0 = run.machine.now();
    const uint64_t n0 = run.machine.instructions();
    EXPECT_EQ(t0, n0 * 8);
    run.machine.setCyclesPerInstruction(2);
    run.machine.runUntil(t0 + 600);
    EXPECT_EQ(run.machine.now(), t0 + (run.machine.instructions() - n0) * 2);
}

}  // namespace
}  // namespace vostrel::emu

namespace vostrel::emu {
namespace {

TEST(Machine, RunsCodeCopiedIntoSram) {
    const ElfImage image = test::program("sramcode");
    test::FakePeripherals fake;
    Machine machine(image, fake);
    ASSERT_EQ(machine.runUntil(board::kCoreClockHz), StopReason::SemihostingExit) << machine.failure();
    EXPECT_EQ(machine.exitReport()->reason, 0x20026u);
    EXPECT_EQ(machine.exitReport()->subcode, 42u);  // what the function in SRAM returned
    EXPECT_EQ(machine.readWord(0x40400), 0xE3A00028u);  // mov r0, #40, as copied
    EXPECT_EQ(machine.readWord(0x40804), 42u);
}

}  // namespace
}  // namespace vostrel::emu

namespace vostrel::emu {
namespace {

// Runs poll (GP2DAT 0 until `edge`, then 2) to the exit and returns every
// access and the totals, with or without the idle skip; `early` makes the
// fake promise less than it could.
struct PollOutcome {
    std::vector<test::Access> accesses;
    uint64_t instructions, skipped;
    Cycles end;
    StopReason reason;
};

PollOutcome runPoll(bool idleSkip, Cycles edge, bool early, uint32_t choice = 0, Cycles limit = board::kCoreClockHz,
                    const char* program = "poll") {
    const ElfImage image = test::program(program);
    test::FakePeripherals fake;
    Cycles lastRead = 0;
    fake.reader = [&](uint32_t, Cycles when) {
        lastRead = when;
        return when >= edge ? 2u : 0u;
    };
    fake.changes = [&](uint32_t) -> Cycles {
        if (lastRead >= edge) return kNever;
        return early ? std::min(edge, lastRead + 1000) : edge;
    };
    MachineConfig config;
    config.idleSkip = idleSkip;
    Machine machine(image, fake, config);
    machine.setReg(8, choice);
    const StopReason reason = machine.runUntil(limit);
    return {fake.accesses, machine.instructions(), machine.skippedInstructions(), machine.now(), reason};
}

TEST(IdleSkipOnTheCore, APollLoopEndsAtTheSameReadAsWithoutTheSkip) {
    for (Cycles edge : {Cycles{100'000}, Cycles{100'001}, Cycles{100'003}, Cycles{250'000}})
        for (bool early : {false, true}) {
            SCOPED_TRACE(testing::Message() << "edge " << edge << (early ? " early" : ""));
            const PollOutcome slow = runPoll(false, edge, early);
            const PollOutcome fast = runPoll(true, edge, early);
            ASSERT_EQ(slow.reason, StopReason::SemihostingExit);
            ASSERT_EQ(fast.reason, StopReason::SemihostingExit);
            EXPECT_EQ(fast.instructions, slow.instructions);
            EXPECT_EQ(fast.end, slow.end);
            EXPECT_GT(fast.skipped, 0u);
            // One read per promise: a handful, or one per 1000 cycles when the promises are short.
            EXPECT_LT(fast.accesses.size(), early ? edge / 1000 + 20 : 20u);
            // The reads the skip left out all returned what the one before them did.
            ASSERT_FALSE(fast.accesses.empty());
            EXPECT_EQ(fast.accesses.back(), slow.accesses.back());
            EXPECT_EQ(fast.accesses.back().value, 2u);
            EXPECT_GE(fast.accesses.back().when, edge);
            EXPECT_LT(fast.accesses.back().when, edge + 3 * kCyclesPerInstruction);
            for (const test::Access& access : fast.accesses)
                EXPECT_NE(std::find(slow.accesses.begin(), slow.accesses.end(), access), slow.accesses.end());
        }
}

// One iteration proves a loop: with a promise that holds up to the edge,
// the loop's first read is followed by the first read at the edge. In
// storepoll the first iteration is the end of the block that writes.
TEST(IdleSkipOnTheCore, TheFirstIterationIsTheOnlyOneBeforeTheChange) {
    struct Case {
        const char* program;
        std::vector<bool> writes;  // of the accesses with the skip, in order
    } cases[] = {
        {"poll", {false, false}},
        {"storepoll", {true, false, false}},
    };
    constexpr Cycles edge = 100'001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const PollOutcome slow = runPoll(false, edge, false, 0, board::kCoreClockHz, c.program);
        const PollOutcome fast = runPoll(true, edge, false, 0, board::kCoreClockHz, c.program);
        ASSERT_EQ(fast.reason, StopReason::SemihostingExit);
        EXPECT_EQ(fast.instructions, slow.instructions);
        EXPECT_EQ(fast.end, slow.end);
        std::vector<bool> writes;
        for (const test::Access& access : fast.accesses) writes.push_back(access.write);
        EXPECT_EQ(writes, c.writes);
        ASSERT_FALSE(fast.accesses.empty());
        EXPECT_EQ(fast.accesses.back(), slow.accesses.back());
        EXPECT_GE(fast.accesses.back().when, edge);
        EXPECT_EQ(fast.accesses[fast.accesses.size() - 2], slow.accesses[fast.accesses.size() - 2]);
    }
}

TEST(IdleSkipOnTheCore, ALoopWithoutAccessesIsSkippedToTheLimit) {
    constexpr Cycles limit = 3 * board::kCoreClockHz;
    const PollOutcome slow = runPoll(false, 1000, false, 1, limit);
    const PollOutcome fast = runPoll(true, 1000, false, 1, limit);
    EXPECT_EQ(slow.reason, StopReason::TimeLimit);
    EXPECT_EQ(fast.reason, StopReason::TimeLimit);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_EQ(fast.end, slow.end);
    EXPECT_GT(fast.skipped, fast.instructions - 1000);
}

}  // namespace
}  // namespace vostrel::emu
