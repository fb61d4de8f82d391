// What the demonstration program never does, shown with small images built
// from the same start-up frame: main returning, the data initialisation
// skipped, an undefined instruction, data of the application's own.
#include <gtest/gtest.h>

#include "Exceptions.h"
#include "FirmwareRun.h"

namespace vostrel::system_test {
namespace {

// Runs small images on the emulated board and inspects registers, SRAM and the stop report once
// run() returns. Each test completes its configuration before it builds the BoardRun, then checks
// which kind of end it got before it reads anything that depends on it. A further call to run()
// goes on from where the last one stopped, which the tests use to resume after an exit, a
// breakpoint or a handler loop.
constexpr uint32_t kSysExit = 0x18;
// The semihosting exit call passes a reason code, and this one stands for an application that
// ended normally; it has no room for main's return value.
constexpr uint32_t kApplicationExit = 0x20026;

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
        // The call has to come from within the first 16 bytes of exit, which ties the report to
        // that routine on each resume.
        EXPECT_GE(exit->pc, symbol(returns, "exit"));
        EXPECT_LT(exit->pc, symbol(returns, "exit") + 16);
    }
}

TEST(StartupFrame, WithoutADebugHostTheExitEndsInTheSoftwareInterruptHandler) {
    const emu::ElfImage& returns = image("ReturnsFive");
    emu::RunConfig config = constantInput(0.0);
    // With semihosting off, the same software interrupt is taken as a real exception, so the
    // processor enters Supervisor mode and stays in the handler.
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
    config.machine.sramContents = garbageSram();
    // Stopping at main shows SRAM as the start-up code left it, before the application can change
    // it.
    config.machine.breakpoints = {symbol(skips, "main")};
    emu::BoardRun run(skips, config);
    ASSERT_EQ(run.run(), emu::RunEnd::Breakpoint);
    const auto sram = run.machine().sram();
    const std::vector<uint8_t> before = garbageSram();
    // These are offsets into SRAM: 0x280 is address 0x40280, where the WithData test expects
    // __zi_start. The fill is never zero, so a cleared byte would differ.
    for (uint32_t i = 0x280; i < 0x284; ++i) EXPECT_EQ(sram[i], before[i]) << i;

    // The demonstration image's own frame does clear them (see FirmwareStartup).
}

// An application's data: before main the initialised data holds its values
// from flash and the zero-initialised data is 0, whatever SRAM held; the
// rest of SRAM is as it was. main then works on them as on any variable.
TEST(StartupFrame, DataIsCopiedAndClearedBeforeMain) {
    const emu::ElfImage& data = image("WithData");
    const uint32_t dataStart = symbol(data, "__data_start"), dataEnd = symbol(data, "__data_end");
    const uint32_t load = symbol(data, "__data_load");
    const uint32_t ziStart = symbol(data, "__zi_start"), ziEnd = symbol(data, "__zi_end");
    ASSERT_EQ(ziStart, 0x40280u);
    ASSERT_EQ(dataStart, ziEnd);
    // The lower bounds make sure that neither range is empty, as the loop below would then prove
    // nothing about it.
    ASSERT_GE(dataEnd - dataStart, 5 * 4 + 7u);
    ASSERT_GE(ziEnd - ziStart, 4 + 37 + 4 + 4u);
    emu::RunConfig config = constantInput(0.0);
    config.machine.sramContents = garbageSram();
    config.machine.breakpoints = {symbol(data, "main")};
    emu::BoardRun run(data, config);
    ASSERT_EQ(run.run(), emu::RunEnd::Breakpoint);
    const auto sram = run.machine().sram();
    const std::vector<uint8_t> before = garbageSram();
    auto byte = [&](uint32_t address) { return sram[address - 0x40000]; };
    for (uint32_t a = 0x40000; a < 0x40000 + sram.size(); ++a) {
        if (a >= ziStart && a < ziEnd) {
            ASSERT_EQ(byte(a), 0) << std::hex << a;
        } else if (a >= dataStart && a < dataEnd) {
            // Flash is read a word at a time and the byte picked out in little-endian order: for
            // the byte at dataStart + 6 that is the word at load + 4, shifted right by 16. This
            // relies on dataStart being word aligned.
            const uint32_t word = *run.machine().readWord(load + ((a - dataStart) & ~3u));
            ASSERT_EQ(byte(a), (word >> (8 * (a & 3))) & 0xFF) << std::hex << a;
        } else {
            ASSERT_EQ(byte(a), before[a - 0x40000]) << std::hex << a;
        }
    }
    // Checked before main resumes, while the third word of the table still has its initial value.
    EXPECT_EQ(*run.machine().readWord(symbol(data, "gTable") + 8), 0x33333333u);

    ASSERT_EQ(run.run(), emu::RunEnd::SemihostingExit);
    // The factor is 1 + 2 + 3 + 4 + 5, and the product is 0xFFFFFFFF, which just fits in 32 bits.
    const uint32_t sum = 0x11111111u * 15;
    const uint32_t message = 'v' + 'o' + 's' + 't' + 'r' + 'e' + 'l';
    EXPECT_EQ(*run.machine().readWord(symbol(data, "gCounter")), sum);
    EXPECT_EQ(*run.machine().readWord(symbol(data, "gResult")), message);
    EXPECT_EQ(*run.machine().readWord(symbol(data, "gTable")), sum);
    // The letters add up to 783, or 0x30F, so the byte holds 0x0F.
    EXPECT_EQ(byte(symbol(data, "gBuffer") + 36), message & 0xFF);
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
    // The saved state shows the mode the instruction ran in, System; the live register on the next
    // line shows the mode the exception switched to.
    EXPECT_EQ(stop->cause.cpsr & emu::mode::kMask, emu::mode::kSystem);
    EXPECT_EQ(run.machine().cpsr() & emu::mode::kMask, emu::mode::kUndefined);
    EXPECT_EQ(run.machine().reg(15), symbol(undefined, "Undefined_Handler"));
    // It never returns: going on keeps it there.
    EXPECT_EQ(run.run(), emu::RunEnd::HandlerLoop);
    EXPECT_EQ(run.machine().reg(15), symbol(undefined, "Undefined_Handler"));
}

}  // namespace
}  // namespace vostrel::system_test
