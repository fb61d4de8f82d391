// The board as GDB's target, in the process: steps, breakpoints and
// watchpoints on the real firmware and on the small test programs, peeks
// into the register window, and a run that must come out the same as
// without the debugger.
#include "BoardDebugTarget.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "ioVostrel.h"

namespace vostrel::emu {
namespace {

using gdb::ArmRegister;
using gdb::ResumeMode;
using gdb::StopEvent;
using gdb::WatchKind;
using Reason = StopEvent::Reason;

constexpr Cycles kSecond = board::kCoreClockHz;
const std::string kFirmware = std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf";

std::string program(const std::string& name) { return std::string(VOSTREL_TEST_PROGRAMS) + "/" + name + ".elf"; }

#define REQUIRE_FIRMWARE()                                                              \
    if (!std::filesystem::exists(kFirmware)) GTEST_SKIP() << kFirmware << " is not built"

// A run of an image with GDB's view of it.
struct Debugged {
    explicit Debugged(const std::string& path, RunConfig config = {})
        : image(ElfImage::fromFile(path)), run(image, withOutput(std::move(config))), target(run, BoardDebugTarget::Host{}) {}
    RunConfig withOutput(RunConfig config) {
        config.keepUartBytes = true;
        config.machine.semihostingOutput = [this](int, std::string_view text) { console.append(text); };
        return config;
    }
    uint32_t symbol(const char* name) const { return image.symbolAddress(name).value(); }
    StopEvent resume(ResumeMode mode, const std::function<bool()>& interrupted) { return target.resume(mode, interrupted); }
    // A stop that never comes is a failure, not a test that hangs: the run
    // is interrupted after 10 s of virtual time.
    StopEvent proceed() {
        unsigned polls = 0;
        return resume(ResumeMode::Continue, [&] { return ++polls > 10 * 1000; });
    }
    StopEvent step() { return resume(ResumeMode::Step, [] { return false; }); }
    uint32_t reg(ArmRegister r) { return target.readRegister(r); }
    uint32_t pc() { return reg(ArmRegister::Pc); }
    // Continues to the breakpoint at `name`, which is then gone again.
    void runTo(const char* name) {
        ASSERT_TRUE(target.setBreakpoint(symbol(name), true));
        const StopEvent stop = proceed();
        ASSERT_EQ(stop.reason, Reason::Breakpoint) << name;
        ASSERT_EQ(stop.address, symbol(name));
        ASSERT_TRUE(target.setBreakpoint(symbol(name), false));
    }
    std::vector<uint8_t> imageBytes(uint32_t address, size_t length) const {
        for (const LoadSegment& segment : image.segments())
            if (address - segment.loadAddress < segment.bytes.size())
                return {segment.bytes.begin() + (address - segment.loadAddress),
                        segment.bytes.begin() + (address - segment.loadAddress + length)};
        return {};
    }
    std::vector<uint8_t> read(uint32_t address, size_t length) {
        std::vector<uint8_t> bytes(length);
        EXPECT_TRUE(target.readMemory(address, bytes)) << std::hex << address;
        return bytes;
    }
    uint32_t word(uint32_t address) {
        const auto b = read(address, 4);
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }

    std::string console;
    ElfImage image;
    BoardRun run;
    BoardDebugTarget target;
};

// An `interrupted` that says yes from its nth call on, counting the calls.
struct InterruptAfter {
    unsigned n, calls = 0;
    std::function<bool()> poll() {
        return [this] { return ++calls >= n; };
    }
};

TEST(BoardDebugTarget, ShortSlicesWithABreakpointRunAsWithout) {
    // A stop where a block starts must leave the PC there, whatever hooks
    // the engine has: with a breakpoint set it once kept the start of the
    // block before, and the firmware re-ran a function's prologue.
    REQUIRE_FIRMWARE();
    const ElfImage image = ElfImage::fromFile(kFirmware);
    RunConfig withBreakpoint;
    withBreakpoint.keepUartBytes = true;
    withBreakpoint.machine.breakpoints = {image.symbolAddress("Undefined_Handler").value()};  // never reached
    BoardRun a(image, withBreakpoint), b(image, RunConfig{});
    for (int slice = 0; slice < 4000; ++slice) {
        const Cycles until = a.now() + 1;  // a stop at every block
        ASSERT_EQ(a.machine().runUntil(until), b.machine().runUntil(until));
        ASSERT_EQ(a.machine().instructions(), b.machine().instructions()) << slice;
        for (unsigned r = 0; r < 16; ++r) ASSERT_EQ(a.machine().reg(r), b.machine().reg(r)) << "r" << r << " at " << slice;
        ASSERT_EQ(a.machine().cpsr(), b.machine().cpsr()) << slice;
    }
}

TEST(BoardDebugTarget, SteppingAndBreakpointsLeaveTheRunAsItWas) {
    REQUIRE_FIRMWARE();
    RunConfig config;
    config.keepUartBytes = true;
    config.stopAt = kSecond / 2;
    Debugged plain(kFirmware, config);
    ASSERT_EQ(plain.run.run(), RunEnd::TimeLimit);

    // What GDB does at each stop: its breakpoints out, a step off the
    // breakpoint, the breakpoints back in, continue.
    Debugged debugged(kFirmware, config);
    const uint32_t adcRd = debugged.symbol("AdcRd"), dacOut = debugged.symbol("DacOut");
    unsigned stops = 0;
    for (;;) {
        ASSERT_TRUE(debugged.target.setBreakpoint(adcRd, true));
        ASSERT_TRUE(debugged.target.setBreakpoint(dacOut, true));
        const StopEvent stop = debugged.proceed();
        if (stop.reason == Reason::Exited) break;
        ASSERT_EQ(stop.reason, Reason::Breakpoint);
        ASSERT_EQ(stop.address, stops % 2 ? dacOut : adcRd) << stops;
        ++stops;
        ASSERT_TRUE(debugged.target.setBreakpoint(adcRd, false));
        ASSERT_TRUE(debugged.target.setBreakpoint(dacOut, false));
        for (int i = 0; i < 3; ++i) ASSERT_EQ(debugged.step().reason, Reason::Step);
    }
    EXPECT_GT(stops, 8u);
    EXPECT_EQ(debugged.target.programEnd(), RunEnd::TimeLimit);
    EXPECT_EQ(debugged.run.uartSent(), plain.run.uartSent());  // every byte at the same time
    EXPECT_EQ(debugged.run.machine().instructions(), plain.run.machine().instructions());
    EXPECT_EQ(debugged.run.board().dacHistory(), plain.run.board().dacHistory());
}

TEST(BoardDebugTarget, AStepRunsOneInstructionInItsTime) {
    REQUIRE_FIRMWARE();
    Debugged d(kFirmware);
    d.runTo("main");
    const uint32_t delay = d.symbol("_Z5delaym");
    const Machine& machine = d.run.machine();
    bool wroteAdc0of = false;
    // main's straight-line start, up to its call of delay.
    for (int i = 0; d.pc() != delay; ++i) {
        ASSERT_LT(i, 40) << "delay never called";
        const uint32_t before = d.pc();
        const uint64_t instructions = machine.instructions();
        const Cycles time = d.run.now();
        ASSERT_EQ(d.step().reason, Reason::Step);
        EXPECT_EQ(machine.instructions(), instructions + 1);
        EXPECT_EQ(d.run.now(), time + kCyclesPerInstruction);
        EXPECT_EQ(d.run.board().now(), d.run.now());
        if (d.pc() != delay) {
            EXPECT_EQ(d.pc(), before + 4);
        } else {
            EXPECT_EQ(d.reg(ArmRegister::Lr), before + 4);  // the bl
        }
        // The store of ADC0OF reaches the board in the step that makes it.
        if (!wroteAdc0of && d.run.board().peek(ADC0OF.address()) == 6) {
            wroteAdc0of = true;
            EXPECT_EQ(machine.reg(15) - 4, before);
        }
    }
    EXPECT_TRUE(wroteAdc0of);
    // The push at main's start, one step after it: lr went to the top of the stack.
    EXPECT_EQ(d.word(0x401fc), d.symbol("__program_start") + 0x64);
}

TEST(BoardDebugTarget, AStepTakesSemihostingAndExceptionsAsARunDoes) {
    {
        SCOPED_TRACE("semihosting");
        Debugged d(program("console"));
        while (d.console.empty()) ASSERT_EQ(d.step().reason, Reason::Step);
        EXPECT_EQ(d.console, "hello ");  // the SVC's output, and the core after it
        EXPECT_EQ(d.word(d.pc() - 4) & 0x0F000000u, 0x0F000000u);
    }
    struct Case {
        uint32_t r8;
        const char* at;
        uint32_t vector, mode;
        const char* handler;
        int signal;
    } cases[] = {
        {0, "faulting_load", 0x10, 0x17, "Abort_Handler", 11},
        {3, "faulting_undefined", 0x04, 0x1B, "Undefined_Handler", 4},
        {5, "faulting_svc", 0x08, 0x13, "SWI_Handler", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        Debugged d(program("faults"));
        d.target.writeRegister(ArmRegister::R8, c.r8);
        d.runTo(c.at);
        const uint64_t instructions = d.run.machine().instructions();
        ASSERT_EQ(d.step().reason, Reason::Step);
        EXPECT_EQ(d.pc(), c.vector);  // the exception entered, its vector not yet run
        EXPECT_EQ(d.reg(ArmRegister::Cpsr) & 0x1F, c.mode);
        EXPECT_EQ(d.run.machine().instructions(), instructions + 1);
        // The vector's ldr pc lands in a default handler, which never returns.
        const StopEvent fault = d.step();
        EXPECT_EQ(fault.reason, Reason::Fault);
        EXPECT_EQ(fault.signal, c.signal);
        EXPECT_EQ(d.pc(), d.symbol(c.handler));
        EXPECT_FALSE(d.target.programEnd());  // the core can still be looked at
        EXPECT_EQ(d.proceed().signal, c.signal);  // and stays there
    }
}

TEST(BoardDebugTarget, TheFirmwaresExitIsGdbsExitCode) {
    struct Case {
        const char* program;
        uint32_t r8;
        int code;
    } cases[] = {
        {"console", 0, 0},   // application exit
        {"console", 1, 7},   // application exit, subcode 7
        {"console", 2, 1},   // a run-time error
        {"sramcode", 0, 42}, // from a function run in SRAM
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.r8));
        Debugged d(program(c.program));
        d.target.writeRegister(ArmRegister::R8, c.r8);
        const StopEvent stop = d.proceed();
        EXPECT_EQ(stop.reason, Reason::Exited);
        EXPECT_EQ(stop.exitCode, c.code);
        EXPECT_EQ(d.target.programEnd(), RunEnd::SemihostingExit);
    }
}

TEST(BoardDebugTarget, BreakpointsComeAndGoBetweenRuns) {
    REQUIRE_FIRMWARE();
    Debugged d(kFirmware);
    const uint32_t adcRd = d.symbol("AdcRd"), dacOut = d.symbol("DacOut");
    ASSERT_TRUE(d.target.setBreakpoint(adcRd, true));
    ASSERT_EQ(d.proceed().reason, Reason::Breakpoint);
    // Going on from a breakpoint that stays: the next stop is the next pass.
    const uint64_t first = d.run.machine().instructions();
    StopEvent again = d.proceed();
    ASSERT_EQ(again.reason, Reason::Breakpoint);
    EXPECT_EQ(again.address, adcRd);
    EXPECT_GT(d.run.machine().instructions() - first, 1000u);

    // DacOut has run, so the engine has its code: a breakpoint set now must
    // still stop there.
    ASSERT_TRUE(d.target.setBreakpoint(dacOut, true));
    ASSERT_TRUE(d.target.setBreakpoint(adcRd, false));
    again = d.proceed();
    ASSERT_EQ(again.reason, Reason::Breakpoint);
    EXPECT_EQ(d.pc(), dacOut);

    // Gone: the run goes past it until interrupted.
    ASSERT_TRUE(d.target.setBreakpoint(dacOut, false));
    const size_t sent = d.run.uartSent().size();
    InterruptAfter later{400};
    EXPECT_EQ(d.resume(ResumeMode::Continue, later.poll()).reason, Reason::Interrupted);
    EXPECT_GT(d.run.uartSent().size() - sent, 82u * 3);  // passes went by
    // Setting one twice and clearing one never set change nothing.
    EXPECT_TRUE(d.target.setBreakpoint(adcRd, true));
    EXPECT_TRUE(d.target.setBreakpoint(adcRd, true));
    EXPECT_TRUE(d.target.setBreakpoint(0x12345678, false));
    EXPECT_EQ(d.proceed().address, adcRd);
    // Flash never held a breakpoint instruction: it reads as in the image.
    EXPECT_EQ(d.read(adcRd, 16), d.imageBytes(adcRd, 16));
}

TEST(BoardDebugTarget, ACtrlCStopsTheRunWithinAPollSlice) {
    REQUIRE_FIRMWARE();
    Debugged d(kFirmware);
    InterruptAfter now{1};
    const uint64_t before = d.run.machine().instructions();
    EXPECT_EQ(d.resume(ResumeMode::Continue, now.poll()).reason, Reason::Interrupted);
    EXPECT_EQ(d.run.machine().instructions(), before);  // asked before it began: nothing ran

    InterruptAfter third{3};
    EXPECT_EQ(d.resume(ResumeMode::Continue, third.poll()).reason, Reason::Interrupted);
    EXPECT_EQ(third.calls, 3u);
    // Two whole slices went by between the polls, at most three.
    EXPECT_GE(d.run.now(), 2 * BoardDebugTarget::kPollSlice);
    EXPECT_LE(d.run.now(), 3 * BoardDebugTarget::kPollSlice + 2 * kCyclesPerInstruction);
}

TEST(BoardDebugTarget, TheRunsLimitsEndTheProgramForGdb) {
    REQUIRE_FIRMWARE();
    struct Case {
        RunConfig config;
        RunEnd end;
    };
    Case cases[2];
    cases[0].config.stopAt = kSecond / 10;
    cases[0].end = RunEnd::TimeLimit;
    cases[1].config.stopAfterLines = 2;
    cases[1].end = RunEnd::Lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(runEndName(c.end));
        Debugged d(kFirmware, c.config);
        const StopEvent stop = d.proceed();
        EXPECT_EQ(stop.reason, Reason::Exited);
        EXPECT_EQ(stop.exitCode, 0);
        EXPECT_EQ(d.target.programEnd(), c.end);
    }
}

struct WatchCase {
    const char* name;
    uint32_t address, length;
    WatchKind kind;
    bool hit;
};

TEST(BoardDebugTarget, AWatchpointStopsAfterThePushThatWritesIt) {
    REQUIRE_FIRMWARE();
    // main's first push {r4, r5, lr} stores 0x401f4-0x401ff.
    const WatchCase cases[] = {
        {"lr's word", 0x401fc, 4, WatchKind::Write, true},
        {"r4's word", 0x401f4, 4, WatchKind::Write, true},
        {"a byte in the middle", 0x401fa, 1, WatchKind::Access, true},
        {"a range that starts below it", 0x401f0, 8, WatchKind::Write, true},
        {"reads only", 0x401fc, 4, WatchKind::Read, false},
        {"the word below it", 0x401f0, 4, WatchKind::Write, false},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Debugged d(kFirmware);
        d.runTo("main");
        const uint32_t push = d.pc() + 4;
        ASSERT_EQ(d.step().reason, Reason::Step);
        ASSERT_TRUE(d.target.setWatchpoint(c.address, c.length, c.kind, true));
        ASSERT_TRUE(d.target.setBreakpoint(push + 8, true));  // where to stop if it did not
        const StopEvent stop = d.proceed();
        if (!c.hit) {
            EXPECT_EQ(stop.reason, Reason::Breakpoint);
            continue;
        }
        ASSERT_EQ(stop.reason, Reason::Watchpoint);
        EXPECT_EQ(d.pc(), push + 4);  // after the push, before the next instruction
        EXPECT_EQ(stop.address, std::max(c.address, 0x401f4u));
        EXPECT_EQ(stop.watchKind, c.kind);
        EXPECT_EQ(d.word(0x401fc), d.symbol("__program_start") + 0x64);  // the store is done
    }
}

TEST(BoardDebugTarget, WatchpointsSeeLoadsAndStoresInSramThatRunsCode) {
    // sramcode runs a function in SRAM (which makes SRAM the engine's plain
    // RAM), then stores its result at 0x40804 and reads nothing back.
    Debugged d(program("sramcode"));
    ASSERT_TRUE(d.target.setWatchpoint(0x40804, 4, WatchKind::Write, true));
    ASSERT_TRUE(d.target.setWatchpoint(0x40400, 12, WatchKind::Read, true));
    const StopEvent stored = d.proceed();
    ASSERT_EQ(stored.reason, Reason::Watchpoint);
    EXPECT_EQ(stored.address, 0x40804u);
    EXPECT_EQ(stored.watchKind, WatchKind::Write);
    EXPECT_EQ(d.word(0x40804), 42u);
    // The SRAM copy of the function was fetched, never loaded.
    EXPECT_EQ(d.proceed().reason, Reason::Exited);
}

TEST(BoardDebugTarget, AWatchpointSetLateSeesSramThatIsAlreadyPlainRam) {
    // By the tenth round of sramcount's loop SRAM has been plain RAM for a
    // while and its word has been loaded and stored many times.
    Debugged d(std::string(VOSTREL_OWN_PROGRAMS) + "/sramcount.elf");
    ASSERT_TRUE(d.target.setBreakpoint(d.symbol("counting"), true));
    for (int round = 0; round < 10; ++round) ASSERT_EQ(d.proceed().reason, Reason::Breakpoint);
    ASSERT_TRUE(d.target.setBreakpoint(d.symbol("counting"), false));
    ASSERT_EQ(d.word(0x40800), 9u);
    ASSERT_TRUE(d.target.setWatchpoint(0x40800, 4, WatchKind::Read, true));
    StopEvent stop = d.proceed();
    ASSERT_EQ(stop.reason, Reason::Watchpoint);
    EXPECT_EQ(stop.watchKind, WatchKind::Read);
    EXPECT_EQ(d.pc(), d.symbol("counting") + 4);  // after the ldr
    ASSERT_TRUE(d.target.setWatchpoint(0x40800, 4, WatchKind::Read, false));
    ASSERT_TRUE(d.target.setWatchpoint(0x40800, 4, WatchKind::Write, true));
    stop = d.proceed();
    ASSERT_EQ(stop.reason, Reason::Watchpoint);
    EXPECT_EQ(stop.watchKind, WatchKind::Write);
    EXPECT_EQ(d.pc(), d.symbol("counting") + 12);  // after the str
    EXPECT_EQ(d.word(0x40800), 10u);
    // Gone, the loop runs to its end.
    ASSERT_TRUE(d.target.setWatchpoint(0x40800, 4, WatchKind::Write, false));
    stop = d.proceed();
    EXPECT_EQ(stop.reason, Reason::Exited);
    EXPECT_EQ(stop.exitCode, 100);
}

TEST(BoardDebugTarget, WatchpointSlotsAndRanges) {
    Debugged d(program("exit"));
    struct Case {
        uint32_t address, length;
        bool accepted;
    } cases[] = {
        {0x40000, 4, true},       {0x40ffc, 4, true},  {0x40ffe, 4, false},  // past the end of SRAM
        {0x3fffc, 8, false},      {0x80000, 4, false}, {0xffff0700, 4, false},
        {0x40100, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d.target.setWatchpoint(c.address, c.length, WatchKind::Write, true), c.accepted) << std::hex << c.address;
        if (c.accepted) {
            EXPECT_TRUE(d.target.setWatchpoint(c.address, c.length, WatchKind::Write, false));
        }
    }
    for (uint32_t i = 0; i < Machine::kWatchSlots; ++i)
        EXPECT_TRUE(d.target.setWatchpoint(0x40000 + 16 * i, 4, WatchKind::Access, true)) << i;
    EXPECT_FALSE(d.target.setWatchpoint(0x40800, 4, WatchKind::Access, true));  // no slot left
    EXPECT_FALSE(d.target.setWatchpoint(0x40000, 4, WatchKind::Write, false));  // not that kind
    EXPECT_TRUE(d.target.setWatchpoint(0x40000, 4, WatchKind::Access, false));
    EXPECT_TRUE(d.target.setWatchpoint(0x40800, 4, WatchKind::Access, true));
}

TEST(BoardDebugTarget, WithTheWatchpointsGoneTheIdleSkipIsBack) {
    REQUIRE_FIRMWARE();
    Debugged d(kFirmware);
    d.runTo("main");
    ASSERT_TRUE(d.target.setWatchpoint(0x40800, 4, WatchKind::Write, true));  // never written
    InterruptAfter some{50};
    ASSERT_EQ(d.resume(ResumeMode::Continue, some.poll()).reason, Reason::Interrupted);
    EXPECT_EQ(d.run.machine().skippedInstructions(), 0u);  // every instruction looked at
    ASSERT_TRUE(d.target.setWatchpoint(0x40800, 4, WatchKind::Write, false));
    InterruptAfter more{50};
    ASSERT_EQ(d.resume(ResumeMode::Continue, more.poll()).reason, Reason::Interrupted);
    EXPECT_GT(d.run.machine().skippedInstructions(), 0u);
}

TEST(BoardDebugTarget, ReadingTheRegisterWindowTakesNothingFromThePeripherals) {
    REQUIRE_FIRMWARE();
    RunConfig config;
    config.keepUartBytes = true;
    config.uartInput = {ScriptedInput{"k", kSecond / 100}};
    Debugged d(kFirmware, config);
    board::Board& board = d.run.board();
    // A pass where a character waits in the FIFO and ADC0 has a new result.
    ASSERT_TRUE(d.target.setBreakpoint(d.symbol("AdcRd"), true));
    for (int pass = 0; board.uartRxFifoCount() == 0 || !(board.peek(ADCSTA.address()) & 1); ++pass) {
        ASSERT_LT(pass, 50);
        ASSERT_EQ(d.proceed().reason, Reason::Breakpoint);
    }
    const uint32_t status = board.peek(ADCSTA.address());
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(d.read(COMRX.address(), 1), std::vector<uint8_t>{'k'});
        EXPECT_EQ(d.word(ADC0DAT.address()), static_cast<uint32_t>(board.adcResult(0)));
        const auto whole = d.read(ADC0DAT.address(), 4);
        EXPECT_EQ(d.read(ADC0DAT.address() + 1, 2), std::vector<uint8_t>(whole.begin() + 1, whole.begin() + 3));
    }
    EXPECT_EQ(board.uartRxFifoCount(), 1u);
    EXPECT_EQ(board.peek(ADCSTA.address()), status);
    EXPECT_TRUE(board.warnings().empty());
    // The firmware still gets both: it echoes the character.
    ASSERT_EQ(d.proceed().reason, Reason::Breakpoint);
    EXPECT_NE(d.run.uartText().find('k'), std::string::npos);
    EXPECT_EQ(board.uartRxFifoCount(), 0u);
}

TEST(BoardDebugTarget, NothingMovesWhileTheCoreIsHalted) {
    REQUIRE_FIRMWARE();
    Debugged d(kFirmware);
    d.runTo("AdcRd");
    const Cycles time = d.run.now(), boardTime = d.run.board().now();
    const uint64_t instructions = d.run.machine().instructions();
    const size_t sent = d.run.uartSent().size();
    for (unsigned r = 0; r < gdb::kArmRegisterCount; ++r) d.reg(static_cast<ArmRegister>(r));
    d.read(0x80000, 64);
    d.read(0x0, 64);
    d.read(0x40000, 0x1000);
    d.read(0xFFFF0000, 0x800);
    ASSERT_TRUE(d.target.setBreakpoint(0x80100, true));
    ASSERT_TRUE(d.target.setWatchpoint(0x40100, 4, WatchKind::Write, true));
    ASSERT_TRUE(d.target.setWatchpoint(0x40100, 4, WatchKind::Write, false));
    ASSERT_TRUE(d.target.setBreakpoint(0x80100, false));
    EXPECT_EQ(d.run.now(), time);
    EXPECT_EQ(d.run.board().now(), boardTime);
    EXPECT_EQ(d.run.machine().instructions(), instructions);
    EXPECT_EQ(d.run.uartSent().size(), sent);
}

TEST(BoardDebugTarget, MemoryAsTheCoreSeesItAndWhatGdbMayWrite) {
    REQUIRE_FIRMWARE();
    Debugged d(kFirmware);
    d.runTo("main");
    // The vector table, at its flash address and where the core fetches it.
    EXPECT_EQ(d.word(0x80000), 0xe59ff018u);
    EXPECT_EQ(d.read(0x0, 60), d.read(0x80000, 60));
    std::array<uint8_t, 4> bytes{};
    EXPECT_FALSE(d.target.readMemory(0x90000, bytes));      // past flash
    EXPECT_FALSE(d.target.readMemory(0x40ffe, bytes));      // past SRAM
    EXPECT_FALSE(d.target.readMemory(0x20000000, bytes));   // nothing there
    EXPECT_TRUE(d.target.readMemory(0xfffffffc, bytes));    // the top of the window

    const std::array<uint8_t, 4> data{0x11, 0x22, 0x33, 0x44};
    EXPECT_TRUE(d.target.writeMemory(0x40801, data));
    EXPECT_EQ(d.read(0x40801, 4), std::vector<uint8_t>(data.begin(), data.end()));
    EXPECT_FALSE(d.target.writeMemory(0x80100, data));  // flash
    EXPECT_FALSE(d.target.writeMemory(0x100, data));    // its alias
    EXPECT_FALSE(d.target.writeMemory(0x40ffe, data));  // past SRAM
    EXPECT_EQ(d.word(0x80100), d.run.machine().readWord(0x80100).value());
    // The register window: through the board, as a store would.
    EXPECT_TRUE(d.target.writeMemory(COMSCR.address(), std::array<uint8_t, 1>{0x5a}));
    EXPECT_EQ(d.run.board().peek(COMSCR.address()), 0x5au);
    EXPECT_EQ(d.read(COMSCR.address(), 1), std::vector<uint8_t>{0x5a});
}

TEST(BoardDebugTarget, TheStatusRegisterSwitchesBanksAndRefusesNoMode) {
    REQUIRE_FIRMWARE();
    Debugged d(kFirmware);
    d.runTo("main");
    ASSERT_EQ(d.reg(ArmRegister::Cpsr) & 0xFF, 0xDFu);
    struct Case {
        uint32_t cpsr, sp;  // the sp start-up gave that mode
    } modes[] = {{0xD2, 0x40240}, {0xD1, 0x40280}, {0xDF, 0x40200}};
    for (const Case& c : modes) {
        d.target.writeRegister(ArmRegister::Cpsr, c.cpsr);
        EXPECT_EQ(d.reg(ArmRegister::Cpsr) & 0xFF, c.cpsr);
        EXPECT_EQ(d.reg(ArmRegister::Sp), c.sp) << std::hex << c.cpsr;
    }
    // Flags go in with the mode.
    d.target.writeRegister(ArmRegister::Cpsr, 0xF00000DF);
    EXPECT_EQ(d.reg(ArmRegister::Cpsr), 0xF00000DFu);
    for (uint32_t bad : {0x000000C0u, 0x000000D5u, 0x000000DCu, 0xFFFFFFF5u}) {
        d.target.writeRegister(ArmRegister::Cpsr, bad);
        EXPECT_EQ(d.reg(ArmRegister::Cpsr), 0xF00000DFu) << std::hex << bad;
    }
    // A pc GDB writes is where the core goes on.
    d.target.writeRegister(ArmRegister::Pc, d.symbol("_Z5delaym"));
    d.target.writeRegister(ArmRegister::R0, 0);
    ASSERT_EQ(d.step().reason, Reason::Step);
    EXPECT_EQ(d.pc(), d.symbol("_Z5delaym") + 4);
}

}  // namespace
}  // namespace vostrel::emu
