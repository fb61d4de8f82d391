// What the demonstration program never does, shown with small images built
// from the same start-up frame: main returning, the data initialisation
// skipped, an undefined instruction.
#include <gtest/gtest.h>

#include "Exceptions.h"
#include "FirmwareRun.h"

namespace vostrel::system_test {
namespace {

// Operation number of the ARM semihosting call that ends a run. The tests look for it in r0 once
// the exit has been reported.
constexpr uint32_t kSysExit = 0x18;
// Reason passed with that call, meaning the application ended normally. It is a fixed code with no
// room for a status, so main's return value cannot show in it.
constexpr uint32_t kApplicationExit = 0x20026;

// The same machine is run three times without a reset, so the second and third passes continue
// from where the exit stopped the core. Each must report the exit again rather than run on into
// whatever follows it.
TEST(StartupFrame, ReturnFromMainReportsTheExitAgainOnEveryResume) {
    const emu::ElfImage& returns = image("ReturnsFive");
    emu::BoardRun run(returns, constantInput(0.0));
    for (int resume = 0; resume < 3; ++resume) {
        SCOPED_TRACE(resume);
        ASSERT_EQ(run.run(), emu::RunEnd::SemihostingExit);
        const auto& exit = run.machine().exitReport();
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(exit->reason, kApplicationExit);  // not main's 5
        EXPECT_EQ(run.machine().reg(0), kSysExit);
        // The call may sit at any instruction within 16 bytes of exit's symbol, so a small change
        // to that routine does not break the test.
        EXPECT_GE(exit->pc, symbol(returns, "exit"));
        EXPECT_LT(exit->pc, symbol(returns, "exit") + 16);
    }
}

TEST(StartupFrame, WithoutADebugHostTheExitEndsInTheSoftwareInterruptHandler) {
    const emu::ElfImage& returns = image("ReturnsFive");
    emu::RunConfig config = constantInput(0.0);
    // With semihosting off, the same software interrupt is taken as a real exception: the core
    // enters supervisor mode and stays in the handler's loop.
    config.machine.semihosting = false;
    emu::BoardRun run(returns, config);
    ASSERT_EQ(run.run(), emu::RunEnd::HandlerLoop);
    const auto& stop = run.machine().handlerStop();
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->handlerName, "SWI_Handler");
    EXPECT_EQ(run.machine().cpsr() & emu::mode::kMask, emu::mode::kSupervisor);
}

TEST(StartupFrame, LowLevelInitReturningZeroLeavesTheZeroInitialisedBytes) {
    const emu::ElfImage& skips = image("SkipsDataInit");
    emu::RunConfig config = constantInput(0.0);
    // On zeroed SRAM the test would pass whether or not start-up cleared the bytes. Garbage makes
    // a skipped clear visible.
    config.machine.sramContents = garbageSram();
    // Stopping at main's entry keeps main's own writes out of the comparison.
    config.machine.breakpoints = {symbol(skips, "main")};
    emu::BoardRun run(skips, config);
    ASSERT_EQ(run.run(), emu::RunEnd::Breakpoint);
    const auto sram = run.machine().sram();
    // This second call has to give the same bytes as the one that filled the SRAM, or the
    // comparison means nothing.
    const std::vector<uint8_t> before = garbageSram();
    for (uint32_t i = 0x280; i < 0x284; ++i) EXPECT_EQ(sram[i], before[i]) << i;

    // The demonstration image's own frame does clear them (see FirmwareStartup).
}

TEST(StartupFrame, UndefinedInstructionEndsInItsHandler) {
    const emu::ElfImage& undefined = image("UndefinedInstruction");
    emu::BoardRun run(undefined, constantInput(0.0));
    ASSERT_EQ(run.run(), emu::RunEnd::HandlerLoop);
    const auto& stop = run.machine().handlerStop();
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->handlerName, "Undefined_Handler");
    EXPECT_EQ(stop->cause.exception, emu::Exception::Undefined);
    EXPECT_GE(stop->cause.pc, symbol(undefined, "main"));
    // The cause holds the status from before the exception, still system mode as main runs in it.
    // The live register on the next line shows the mode the exception switched to.
    EXPECT_EQ(stop->cause.cpsr & emu::mode::kMask, emu::mode::kSystem);
    EXPECT_EQ(run.machine().cpsr() & emu::mode::kMask, emu::mode::kUndefined);
    EXPECT_EQ(run.machine().reg(15), symbol(undefined, "Undefined_Handler"));
    // It never returns: going on keeps it there.
    EXPECT_EQ(run.run(), emu::RunEnd::HandlerLoop);
    EXPECT_EQ(run.machine().reg(15), symbol(undefined, "Undefined_Handler"));
}

}  // namespace
}  // namespace vostrel::system_test
