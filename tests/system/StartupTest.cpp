// From reset to the first pass: the core as main finds it, the register
// state the start-up sequence leaves, and the busy-wait that really counts.
#include <gtest/gtest.h>

#include "Exceptions.h"
#include "FirmwareRun.h"
#include "MemoryMap.h"
#include "ioVostrel.h"

namespace vostrel::system_test {
namespace {

constexpr uint32_t kZeroInitOffset = 0x280;  // 0x40280 in SRAM

TEST(FirmwareStartup, MainIsEnteredInSystemModeWithItsStacksAndZeroedData) {
    emu::RunConfig config = constantInput(0.0);
    config.machine.sramContents = garbageSram();
    config.machine.breakpoints = {symbol(firmware(), "main")};
    emu::BoardRun run(firmware(), config);
    ASSERT_EQ(run.run(), emu::RunEnd::Breakpoint);

    const emu::Machine& core = run.machine();
    EXPECT_EQ(core.reg(15), symbol(firmware(), "main"));
    EXPECT_EQ(core.cpsr() & emu::mode::kMask, emu::mode::kSystem);
    EXPECT_EQ(core.cpsr() & (emu::psr::kIrqMask | emu::psr::kFiqMask), emu::psr::kIrqMask | emu::psr::kFiqMask);
    EXPECT_EQ(core.cpsr() & emu::psr::kThumb, 0u);
    EXPECT_EQ(core.reg(13), 0x40200u);
    EXPECT_EQ(core.banked(emu::mode::kIrq).sp, 0x40240u);
    EXPECT_EQ(core.banked(emu::mode::kFiq).sp, 0x40280u);
    EXPECT_EQ(core.reg(0), 0u);  // argc
    EXPECT_EQ(core.reg(1), 0u);  // argv

    const auto sram = core.sram();
    const std::vector<uint8_t> before = garbageSram();
    for (uint32_t i = 0; i < sram.size(); ++i) {
        if (i >= kZeroInitOffset && i < kZeroInitOffset + 4) {
            EXPECT_EQ(sram[i], 0) << "zero-initialised byte " << i - kZeroInitOffset;
        } else {
            ASSERT_EQ(sram[i], before[i]) << "SRAM byte 0x" << std::hex << i << " changed before main";
        }
    }
}

TEST(FirmwareStartup, LeavesThePeripheralsConfigured) {
    emu::RunConfig config = constantInput(0.0);
    // TClr is first called at the start of the first pass, after start-up.
    config.machine.breakpoints = {symbol(firmware(), "TClr")};
    emu::BoardRun run(firmware(), config);
    ASSERT_EQ(run.run(), emu::RunEnd::Breakpoint);
    EXPECT_EQ(run.machine().reg(0), 3u);  // TClr(3)

    const board::Board& board = run.board();
    const struct {
        const char* name;
        uint32_t address, value;
    } expected[] = {
        {"ADC0OF", ADC0OF.address(), 6},         {"GP1CON", GP1CON.address(), 0x11},
        {"COMCON0", COMCON0.address(), 0x03},    {"COMDIV2", COMDIV2.address(), 0},
        {"COMIEN0", COMIEN0.address(), 0},       {"DACCON", DACCON.address(), 0x10},
        {"ADC0CON", ADC0CON.address(), 0x8000},  {"ADC1CON", ADC1CON.address(), 0x8000},
        {"ADCFLT", ADCFLT.address(), 0xC0FF},    {"ADCMDE", ADCMDE.address(), 1},
        {"T0CON", T0CON.address(), 0x291C8},     {"T1CON", T1CON.address(), 0xC0},
        {"T2CON", T2CON.address(), 0xC0},        {"T3CON", T3CON.address(), 0xC0},
        {"T0LD", T0LD.address(), 0x100000},      {"T1LD", T1LD.address(), 0x10000},
        {"T2LD", T2LD.address(), 0x2000},        {"T3LD", T3LD.address(), 0x3000},
    };
    for (const auto& r : expected) EXPECT_EQ(board.peek(r.address), r.value) << r.name;
    EXPECT_EQ(board.uartDivisor(), 33u);
    for (unsigned timer = 0; timer < 4; ++timer) EXPECT_TRUE(board.timerRunning(timer)) << timer;
    EXPECT_TRUE(run.uartSent().empty());
}

TEST(FirmwareStartup, WaitsForTheStartInput) {
    for (const double stop : {0.2, 0.3}) {
        SCOPED_TRACE(stop);
        emu::RunConfig config = constantInput(0.0);
        config.board.gp2Bit1Initial = false;
        config.board.gp2Bit1Edges = {{seconds(0.25), true}};
        config.stopAt = seconds(stop);
        emu::BoardRun run(firmware(), config);
        ASSERT_EQ(run.run(), emu::RunEnd::TimeLimit);
        const bool started = stop > 0.25;
        // The UART is configured, and the report begins, only once the input is high.
        EXPECT_EQ(run.board().peek(GP1CON.address()), started ? 0x11u : 0u);
        EXPECT_EQ(run.uartSent().empty(), !started);
        if (started) {
            EXPECT_GT(run.uartSent().front().when, seconds(0.25));
        }
    }
}

TEST(FirmwareStartup, DelayReallyCounts) {
    // Two runs of the same deterministic start-up: the instruction count at
    // delay's entry, and at the call after it.
    auto instructionsTo = [](const char* function, uint32_t& r0) {
        emu::RunConfig config = constantInput(0.0);
        config.machine.breakpoints = {symbol(firmware(), function)};
        emu::BoardRun run(firmware(), config);
        EXPECT_EQ(run.run(), emu::RunEnd::Breakpoint);
        r0 = run.machine().reg(0);
        return run.machine().instructions();
    };
    uint32_t length = 0, unused = 0;
    const uint64_t entered = instructionsTo("_Z5delaym", length);
    const uint64_t after = instructionsTo("UrtCfg", unused);
    EXPECT_EQ(length, 100u);
    // 101 tests of the count, each at least a compare and a branch.
    EXPECT_GE(after - entered, 2u * 101);
    EXPECT_LT(after - entered, 6u * 101);
}

}  // namespace
}  // namespace vostrel::system_test
