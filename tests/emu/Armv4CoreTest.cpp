// The core as an ARM7TDMI where the engine's model differs: unaligned
// transfers in every region, the PC read as + 12, empty lists, the old
// compare forms, aborts that write their base back, and no coprocessors.
// Each case is a label of the armv4 test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Machine.h"
#include "TestSupport.h"

namespace vostrel::emu {
namespace {

// The words are 0x44332211 and 0x88776655, so in little-endian order the bytes from here on are
// 11, 22, 33, 44, 55 and so forth, and a result shows which address each byte came from.
constexpr uint32_t kCaseData = 0x40100;  // the two words every case starts with

// One run of one case: a fresh machine with the armv4 program loaded and the PC set to the case's
// label, so no case sees memory or registers left by another.
struct CaseRun {
    explicit CaseRun(const char* label) : image(test::program("armv4")), machine(image, fake) {
        fake.values[0xFFFF0500] = 0x12345678;
        machine.setReg(15, symbol(label));
    }
    // A label missing from the image makes value() throw, so a misspelt name fails the test
    // instead of starting at a wrong address.
    uint32_t symbol(const std::string& name) const { return image.symbolAddress(name).value(); }
    uint32_t word(uint32_t address) const { return machine.readWord(address).value(); }
    // Matches on the wording of the machine's warning; if that text changes, the count drops to 0
    // and the unaligned cases fail.
    size_t unalignedWarnings() const {
        return static_cast<size_t>(std::count_if(machine.warnings().begin(), machine.warnings().end(),
                                                 [](const std::string& w) {
                                                     return w.find("not an aligned access") != std::string::npos;
                                                 }));
    }

    // The order matters: members are built in declaration order and the machine takes both the
    // image and the fake, so they must come before it. They are also destroyed after it.
    ElfImage image;
    test::FakePeripherals fake;
    Machine machine;
};

struct RunsToTheEnd {
    const char* label;
    // The count is per instruction, not per word: ldm_plus2 loads two words and warns once, while
    // ldrsh_odd holds two loads and warns twice.
    size_t unalignedWarnings;  // one for each unaligned instruction
    std::function<void(CaseRun&)> check;
};

class ArmCase : public ::testing::TestWithParam<RunsToTheEnd> {};

TEST_P(ArmCase, RunsAsOnAnArm7tdmi) {
    const RunsToTheEnd& c = GetParam();
    CaseRun run(c.label);
    ASSERT_EQ(run.machine.runUntil(board::kCoreClockHz), StopReason::SemihostingExit)
        << run.machine.failure() << " at " << std::hex << run.machine.reg(15);
    // A case could take an exception and still reach its exit call, so the stop reason alone does
    // not prove a clean run.
    EXPECT_FALSE(run.machine.lastException()) << exceptionName(run.machine.lastException()->exception) << " at "
                                              << std::hex << run.machine.lastException()->pc;
    EXPECT_EQ(run.unalignedWarnings(), c.unalignedWarnings);
    c.check(run);
}

// A word load at an odd address reads the aligned word and rotates it right by 8 bits per byte of
// offset: at + 1, 0x44332211 becomes 0x11443322. Stores and block transfers drop the low address
// bits and do not rotate.
INSTANTIATE_TEST_SUITE_P(
    Unaligned, ArmCase,
    ::testing::Values(
        RunsToTheEnd{"ldr_word_plus1", 1, [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), 0x11443322u); }},
        RunsToTheEnd{"str_word_plus1", 1,
                     [](CaseRun& r) {
                         // The store at + 1 lands on the aligned word unrotated, and the second
                         // word keeps its old value.
                         EXPECT_EQ(r.word(kCaseData), 0xAABBCCDDu);
                         EXPECT_EQ(r.word(kCaseData + 4), 0x88776655u);
                     }},
        RunsToTheEnd{"ldr_last_halfword_of_sram", 1, [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), 0xBBAADDCCu); }},
        RunsToTheEnd{"ldr_register_window_plus1", 1,
                     [](CaseRun& r) {
                         // 0x12345678 rotated right by 8. The peripheral must see a single aligned
                         // word read, since splitting it into bytes could repeat the side effects
                         // of reading a register.
                         EXPECT_EQ(r.machine.reg(2), 0x78123456u);
                         ASSERT_EQ(r.fake.accesses.size(), 1u);
                         EXPECT_EQ(r.fake.accesses[0].address, 0xFFFF0500u);
                         EXPECT_EQ(r.fake.accesses[0].width, 4u);
                         EXPECT_FALSE(r.fake.accesses[0].write);
                     }},
        RunsToTheEnd{"ldm_plus2", 1,
                     [](CaseRun& r) {
                         EXPECT_EQ(r.machine.reg(2), 0x44332211u);
                         EXPECT_EQ(r.machine.reg(3), 0x88776655u);
                         // The transfer ignores the low bits but the write-back keeps them:
                         // 0x40102 plus two words is 0x4010A.
                         EXPECT_EQ(r.machine.reg(4), kCaseData + 2 + 8);
                     }},
        RunsToTheEnd{"stm_plus3", 1,
                     [](CaseRun& r) {
                         EXPECT_EQ(r.word(kCaseData), 0x01020304u);
                         EXPECT_EQ(r.word(kCaseData + 4), 0x05060708u);
                         // The third word still holds the fill pattern, so the store from + 3 did
                         // not spill past its two aligned words.
                         EXPECT_EQ(r.word(kCaseData + 8), kSramFillPattern);
                     }},
        RunsToTheEnd{"strh_odd", 1, [](CaseRun& r) { EXPECT_EQ(r.word(kCaseData), 0x4433CAFEu); }},
        RunsToTheEnd{"ldrh_odd", 1, [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), 0x11000022u); }},
        RunsToTheEnd{"ldrsh_odd", 2,
                     [](CaseRun& r) {
                         // A signed halfword load at an odd address acts as a signed byte load:
                         // 0x88 extends to 0xFFFFFF88, and 0x22 stays positive.
                         EXPECT_EQ(r.machine.reg(2), 0xFFFFFF88u);
                         EXPECT_EQ(r.machine.reg(3), 0x00000022u);
                     }},
        RunsToTheEnd{"swp_plus1", 1,
                     [](CaseRun& r) {
                         // The two halves of the swap differ: the loaded word is rotated, the
                         // stored word is not.
                         EXPECT_EQ(r.machine.reg(2), 0x11443322u);
                         EXPECT_EQ(r.word(kCaseData), 0xAABBCCDDu);
                         EXPECT_EQ(r.word(kCaseData + 4), 0x88776655u);
                     }},
        RunsToTheEnd{"swpb_plus1", 0,
                     [](CaseRun& r) {
                         // A byte is aligned at any address, so there is no warning and no
                         // rotation; only the byte at + 1 changes, from 22 to DD.
                         EXPECT_EQ(r.machine.reg(2), 0x22u);
                         EXPECT_EQ(r.word(kCaseData), 0x4433DD11u);
                     }},
        RunsToTheEnd{"ldr_flash_plus3", 2,
                     [](CaseRun& r) {
                         EXPECT_EQ(r.machine.reg(2), 0x99AABB88u);
                         EXPECT_EQ(r.machine.reg(3), 0x99AABB88u);
                     }},
        RunsToTheEnd{"ldr_post_indexed_plus1", 1,
                     [](CaseRun& r) {
                         EXPECT_EQ(r.machine.reg(2), 0x11443322u);
                         // The write-back adds 4 to the unaligned base, 0x40101, and gives
                         // 0x40105.
                         EXPECT_EQ(r.machine.reg(4), kCaseData + 5);
                     }},
        RunsToTheEnd{"thumb_transfers_plus1", 3, [](CaseRun& r) {
                         EXPECT_EQ(r.machine.reg(2), 0x11443322u);
                         EXPECT_EQ(r.machine.reg(3), 0x33000044u);  // the halfword at 0x40102, rotated
                         EXPECT_EQ(r.word(kCaseData + 4), 0x11443322u);
                     }}));

// With a shift amount taken from a register, and when the PC is stored, this core reads the PC as
// + 12 instead of the usual + 8. An empty list moves the base by 0x40, as if all 16 registers were
// transferred. In the flags check, 0x6 in the top digit is Z and C, and 0xD3 is supervisor mode
// with both interrupts masked.
INSTANTIATE_TEST_SUITE_P(
    EngineDiffers, ArmCase,
    ::testing::Values(
        RunsToTheEnd{"mov_pc_lsl_register", 0,
                     [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), r.symbol("mov_pc_at") + 12); }},
        RunsToTheEnd{"add_pc_register_shift", 0,
                     [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), r.symbol("add_pc_at") + 12); }},
        RunsToTheEnd{"str_pc", 0, [](CaseRun& r) { EXPECT_EQ(r.word(kCaseData), r.symbol("str_pc_at") + 12); }},
        RunsToTheEnd{"stm_with_pc", 0,
                     [](CaseRun& r) { EXPECT_EQ(r.word(kCaseData + 4), r.symbol("stm_pc_at") + 12); }},
        RunsToTheEnd{"ldm_empty_list", 0, [](CaseRun& r) { EXPECT_EQ(r.machine.reg(5), kCaseData + 0x40); }},
        RunsToTheEnd{"compare_with_rd_pc", 0, [](CaseRun& r) {
                         // The exit call keeps the flags; the compare itself set none.
                         EXPECT_EQ(r.machine.cpsr(), 0x600000D3u);
                     }}));

struct Faults {
    const char* label;
    Exception exception;
    const char* at;  // the instruction that takes it
    // Empty for an undefined instruction, which has no data access to report.
    std::optional<uint32_t> accessAddress;
    std::function<void(CaseRun&)> check;
};

class ArmFault : public ::testing::TestWithParam<Faults> {};

TEST_P(ArmFault, TakesTheExceptionTheChipTakes) {
    const Faults& c = GetParam();
    CaseRun run(c.label);
    // The exception handlers end in a loop that the machine recognises, so reaching one is the
    // expected stop here and a semihosting exit would be a failure.
    ASSERT_EQ(run.machine.runUntil(board::kCoreClockHz), StopReason::HandlerLoop)
        << run.machine.failure() << " at " << std::hex << run.machine.reg(15);
    const HandlerStop stop = run.machine.handlerStop().value();
    EXPECT_EQ(stop.cause.exception, c.exception);
    EXPECT_EQ(stop.cause.pc, run.symbol(c.at));
    EXPECT_EQ(stop.cause.accessAddress, c.accessAddress);
    // The link register is the faulting instruction + 8 for a data abort and + 4 for an undefined
    // instruction, which is what a handler's return arithmetic relies on.
    EXPECT_EQ(run.machine.reg(14), run.symbol(c.at) + (c.exception == Exception::DataAbort ? 8 : 4));
    c.check(run);
}

void coprocessorUntouched(CaseRun& r) {
    EXPECT_EQ(r.machine.reg(2), 0x5A5A5A5Au);  // no register was read into
    EXPECT_EQ(r.machine.reg(15), r.symbol("Undefined_Handler"));
}

// The base is written back although the access aborts: the post-indexed load faults at 0x00200000
// yet leaves 0x00200004, and the ldm of three words leaves its base 12 higher. A handler that
// retries the instruction has to undo this itself.
INSTANTIATE_TEST_SUITE_P(
    BaseUpdatedAborts, ArmFault,
    ::testing::Values(
        Faults{"ldr_post_indexed_abort", Exception::DataAbort, "ldr_abort_at", 0x00200000u,
               [](CaseRun& r) { EXPECT_EQ(r.machine.reg(4), 0x00200004u); }},
        Faults{"str_pre_indexed_abort", Exception::DataAbort, "str_abort_at", 0x00200008u,
               [](CaseRun& r) { EXPECT_EQ(r.machine.reg(4), 0x00200008u); }},
        Faults{"ldm_abort", Exception::DataAbort, "ldm_abort_at", 0x00300000u,
               [](CaseRun& r) { EXPECT_EQ(r.machine.reg(4), 0x0030000Cu); }}));

INSTANTIATE_TEST_SUITE_P(
    NoCoprocessors, ArmFault,
    ::testing::Values(Faults{"mrc_p15_id", Exception::Undefined, "mrc_p15_id_at", std::nullopt, coprocessorUntouched},
                      Faults{"mcr_p15_mmu", Exception::Undefined, "mcr_p15_mmu_at", std::nullopt, coprocessorUntouched},
                      Faults{"mrc_p15_control", Exception::Undefined, "mrc_p15_control_at", std::nullopt,
                             coprocessorUntouched},
                      Faults{"mrc_p14", Exception::Undefined, "mrc_p14_at", std::nullopt, coprocessorUntouched},
                      Faults{"mcr_p7", Exception::Undefined, "mcr_p7_at", std::nullopt, coprocessorUntouched},
                      Faults{"cdp_p3", Exception::Undefined, "cdp_p3_at", std::nullopt, coprocessorUntouched},
                      Faults{"ldc_p5", Exception::Undefined, "ldc_p5_at", std::nullopt, coprocessorUntouched},
                      Faults{"stc_p15", Exception::Undefined, "stc_p15_at", std::nullopt, [](CaseRun& r) {
                                 coprocessorUntouched(r);
                                 // The store is refused before its addressing takes effect, unlike
                                 // the data aborts above, where the base does move.
                                 EXPECT_EQ(r.machine.reg(0), kCaseData);  // no write-back either
                             }}));

// Under a debugger an instruction the host runs is one instruction like
// any other: a breakpoint stops before it, a step runs it alone.
struct DebuggedCase {
    const char* label;
    const char* at;
    std::optional<uint32_t> r2;  // what it loads; none: its own address + 12
};

class HostRunUnderTheDebugger : public ::testing::TestWithParam<DebuggedCase> {};

TEST_P(HostRunUnderTheDebugger, StopsBeforeItAndStepsOverIt) {
    const auto [label, at, r2] = GetParam();
    CaseRun run(label);
    const uint32_t address = run.symbol(at);
    run.machine.addBreakpoint(address);
    ASSERT_EQ(run.machine.runUntil(board::kCoreClockHz), StopReason::Breakpoint);
    EXPECT_EQ(run.machine.reg(15), address);
    // Taken while stopped at the breakpoint, so the difference after the step counts just the
    // instruction under test, even though the host runs it.
    const uint64_t before = run.machine.instructions();
    ASSERT_EQ(run.machine.step(), StopReason::Step);
    EXPECT_EQ(run.machine.reg(15), address + 4);
    EXPECT_EQ(run.machine.instructions() - before, 1u);
    // The result must match the undebugged run: 0x11443322 for the load, or the instruction's own
    // address + 12 for the PC read.
    EXPECT_EQ(run.machine.reg(2), r2.value_or(address + 12));
    run.machine.removeBreakpoint(address);
    // Running on to the normal exit shows that the stop and the step left the machine able to
    // continue.
    ASSERT_EQ(run.machine.runUntil(board::kCoreClockHz), StopReason::SemihostingExit);
}

INSTANTIATE_TEST_SUITE_P(ArmOnTheHost, HostRunUnderTheDebugger,
                         ::testing::Values(DebuggedCase{"ldr_word_plus1", "ldr_plus1_at", 0x11443322u},
                                           DebuggedCase{"mov_pc_lsl_register", "mov_pc_at", std::nullopt}));

}  // namespace
}  // namespace vostrel::emu
