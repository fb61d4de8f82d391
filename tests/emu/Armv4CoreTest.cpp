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

// The words here are 0x44332211 and 0x88776655, little-endian, so the bytes from 0x40100 up read
// 11 22 33 44 55 66 77 88. Many expected values below follow from this: a word load at 0x40101
// reads the aligned word and rotates it right by 8, which gives 0x11443322.
constexpr uint32_t kCaseData = 0x40100;  // the two words every case starts with

// The two ways unaligned transfers are found: checks where each block
// starts (with code hooks where those cannot tell), and the memory hook the
// older engine needs.
MachineConfig byMemoryHook(bool on) {
    MachineConfig config;
    config.alignmentByMemoryHook = on;
    return config;
}

// One case on a machine of its own, so no registers, memory or warnings carry over from another
// case. The test runs the machine, then reads the outcome through the helpers below.
struct CaseRun {
    explicit CaseRun(const char* label, bool memoryHook = false)
        : image(test::program("armv4")), machine(image, fake, byMemoryHook(memoryHook)) {
        // The register that ldr_register_window_plus1 loads. Its four bytes all differ, so a
        // rotation shows in the result.
        fake.values[0xFFFF0500] = 0x12345678;
        // The test program holds many cases; setting the PC picks the one to run, so this must
        // come before the first run.
        machine.setReg(15, symbol(label));
    }
    // value() throws when the image has no such symbol, so a misspelt label ends the test instead
    // of starting the core at a wrong address.
    uint32_t symbol(const std::string& name) const { return image.symbolAddress(name).value(); }
    uint32_t word(uint32_t address) const { return machine.readWord(address).value(); }
    // Counts the unaligned-access warnings alone, so a warning of another kind does not disturb
    // the expected numbers.
    size_t unalignedWarnings() const {
        return static_cast<size_t>(std::count_if(machine.warnings().begin(), machine.warnings().end(),
                                                 [](const std::string& w) {
                                                     // The match is on the warning's text. If that
                                                     // wording changes, cases expecting a warning fail,
                                                     // but those expecting none would go on passing
                                                     // without testing anything.
                                                     return w.find("not an aligned access") != std::string::npos;
                                                 }));
    }

    // The order of these three members matters: they are initialised as declared, and machine's
    // constructor is given image and fake, so both must exist before it.
    ElfImage image;
    test::FakePeripherals fake;
    Machine machine;
};

struct RunsToTheEnd {
    const char* label;
    size_t unalignedWarnings;  // one for each unaligned instruction
    // Called once the case has ended, with the whole run, so it can look at registers, memory and
    // the peripheral accesses alike.
    std::function<void(CaseRun&)> check;
};

class ArmCase : public ::testing::TestWithParam<RunsToTheEnd> {};

// Both tests below come through here, so a case has one set of expected values and one warning
// count whichever way unaligned transfers are found. The ASSERT returns from this function, which
// keeps check from running on a case that did not reach its end.
void runToTheEnd(const RunsToTheEnd& c, bool memoryHook) {
    CaseRun run(c.label, memoryHook);
    // The limit is one second of core clock, which ends a case that never reaches its semihosting
    // exit.
    ASSERT_EQ(run.machine.runUntil(board::kCoreClockHz), StopReason::SemihostingExit)
        << run.machine.failure() << " at " << std::hex << run.machine.reg(15);
    // Reaching the exit is not enough, since a case could take an exception on the way and still
    // get there. The message dereferences lastException(), which is sound because it is evaluated
    // only when the expectation fails, that is, when there is an exception.
    EXPECT_FALSE(run.machine.lastException()) << exceptionName(run.machine.lastException()->exception) << " at "
                                              << std::hex << run.machine.lastException()->pc;
    EXPECT_EQ(run.unalignedWarnings(), c.unalignedWarnings);
    c.check(run);
}

TEST_P(ArmCase, RunsAsOnAnArm7tdmi) { runToTheEnd(GetParam(), false); }
TEST_P(ArmCase, RunsAsOnAnArm7tdmiWithTheMemoryHook) { runToTheEnd(GetParam(), true); }

// On this core a word load rotates the aligned word by the low address bits, while word stores and
// multiple transfers drop those bits without rotating. The cases check the value, the neighbouring
// memory and, where there is write-back, that the base keeps its low bits.
INSTANTIATE_TEST_SUITE_P(
    Unaligned, ArmCase,
    ::testing::Values(
        RunsToTheEnd{"ldr_word_plus1", 1, [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), 0x11443322u); }},
        RunsToTheEnd{"str_word_plus1", 1,
                     [](CaseRun& r) {
                         // The store goes to 0x40100 unrotated, and the word after it keeps its
                         // starting value: nothing is split across the two words.
                         EXPECT_EQ(r.word(kCaseData), 0xAABBCCDDu);
                         EXPECT_EQ(r.word(kCaseData + 4), 0x88776655u);
                     }},
        RunsToTheEnd{"ldr_last_halfword_of_sram", 1, [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), 0xBBAADDCCu); }},
        RunsToTheEnd{"ldr_register_window_plus1", 1,
                     [](CaseRun& r) {
                         // 0x12345678 rotated right by 8.
                         EXPECT_EQ(r.machine.reg(2), 0x78123456u);
                         // Exactly one access of full width at the aligned address. Splitting the
                         // load into two or into bytes would give the peripheral reads the chip
                         // never makes, which matters for registers where a read has an effect.
                         ASSERT_EQ(r.fake.accesses.size(), 1u);
                         EXPECT_EQ(r.fake.accesses[0].address, 0xFFFF0500u);
                         EXPECT_EQ(r.fake.accesses[0].width, 4u);
                         EXPECT_FALSE(r.fake.accesses[0].write);
                     }},
        RunsToTheEnd{"ldm_plus2", 1,
                     [](CaseRun& r) {
                         // Unlike ldr, ldm does not rotate: the two words arrive as they lie in
                         // memory.
                         EXPECT_EQ(r.machine.reg(2), 0x44332211u);
                         EXPECT_EQ(r.machine.reg(3), 0x88776655u);
                         // Write-back adds to the base as it was, low bits included: 0x40102 + 8 =
                         // 0x4010A.
                         EXPECT_EQ(r.machine.reg(4), kCaseData + 2 + 8);
                     }},
        RunsToTheEnd{"stm_plus3", 1,
                     [](CaseRun& r) {
                         EXPECT_EQ(r.word(kCaseData), 0x01020304u);
                         EXPECT_EQ(r.word(kCaseData + 4), 0x05060708u);
                         // The word past the two stored ones still has the SRAM fill, so the
                         // offset of 3 did not push the transfer into it.
                         EXPECT_EQ(r.word(kCaseData + 8), kSramFillPattern);
                     }},
        RunsToTheEnd{"strh_odd", 1, [](CaseRun& r) { EXPECT_EQ(r.word(kCaseData), 0x4433CAFEu); }},
        RunsToTheEnd{"ldrh_odd", 1, [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), 0x11000022u); }},
        RunsToTheEnd{"ldrsh_odd", 2,
                     [](CaseRun& r) {
                         // At an odd address ldrsh loads the single byte there and extends its
                         // sign. 0x88, the byte at 0x40107, has its top bit set and becomes
                         // 0xFFFFFF88; 0x22, at 0x40101, stays 0x22.
                         EXPECT_EQ(r.machine.reg(2), 0xFFFFFF88u);
                         EXPECT_EQ(r.machine.reg(3), 0x00000022u);
                     }},
        RunsToTheEnd{"swp_plus1", 1,
                     [](CaseRun& r) {
                         // The two halves of a swp differ: the loaded word is rotated like an
                         // ldr's, the stored one goes to the aligned address unrotated like an
                         // str's.
                         EXPECT_EQ(r.machine.reg(2), 0x11443322u);
                         EXPECT_EQ(r.word(kCaseData), 0xAABBCCDDu);
                         EXPECT_EQ(r.word(kCaseData + 4), 0x88776655u);
                     }},
        RunsToTheEnd{"swpb_plus1", 0,
                     [](CaseRun& r) {
                         // A byte is aligned at any address, hence no warning. The 0x22 at 0x40101
                         // is loaded, and 0xDD takes its place between 0x33 and 0x11.
                         EXPECT_EQ(r.machine.reg(2), 0x22u);
                         EXPECT_EQ(r.word(kCaseData), 0x4433DD11u);
                     }},
        RunsToTheEnd{"ldr_flash_plus3", 2,
                     [](CaseRun& r) {
                         // An offset of 3 rotates right by 24, so the aligned word 0x8899AABB
                         // reads as 0x99AABB88. Each of the two loads gives its own warning.
                         EXPECT_EQ(r.machine.reg(2), 0x99AABB88u);
                         EXPECT_EQ(r.machine.reg(3), 0x99AABB88u);
                     }},
        RunsToTheEnd{"ldr_post_indexed_plus1", 1,
                     [](CaseRun& r) {
                         EXPECT_EQ(r.machine.reg(2), 0x11443322u);
                         // The post-index of 4 is added to the unaligned base: 0x40101 + 4 =
                         // 0x40105.
                         EXPECT_EQ(r.machine.reg(4), kCaseData + 5);
                     }},
        RunsToTheEnd{"thumb_transfers_plus1", 3, [](CaseRun& r) {
                         EXPECT_EQ(r.machine.reg(2), 0x11443322u);
                         EXPECT_EQ(r.machine.reg(3), 0x33000044u);  // the halfword at 0x40102, rotated
                         EXPECT_EQ(r.word(kCaseData + 4), 0x11443322u);
                     }}));

// Here, going by the labels, the base comes from an earlier block, a load, a write-back or a
// loop's later pass. Such addresses exercise the choice between a check at block entry and a code
// hook; the counts show that no transfer is missed or reported twice.
INSTANTIATE_TEST_SUITE_P(
    UnalignedAtRunTime, ArmCase,
    ::testing::Values(
        RunsToTheEnd{"ldr_base_from_block_before", 1, [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), 0x11443322u); }},
        RunsToTheEnd{"ldr_base_loaded", 1, [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), 0x11443322u); }},
        // Past the first, which the host runs, the second still is seen.
        RunsToTheEnd{"ldr_loaded_base_twice", 2,
                     [](CaseRun& r) {
                         EXPECT_EQ(r.machine.reg(2), 0x11443322u);
                         // The second word, 0x88776655, rotated right by 8.
                         EXPECT_EQ(r.machine.reg(3), 0x55887766u);
                     }},
        // The word at 0x40100, then the same rotated as read at 0x40101.
        RunsToTheEnd{"ldr_base_loaded_by_block_before", 1,
                     [](CaseRun& r) { EXPECT_EQ(r.machine.reg(3), 0x44332211u + 0x11443322u); }},
        RunsToTheEnd{"ldr_base_written_back", 1,
                     [](CaseRun& r) {
                         // 0x11 is the byte at 0x40100, read while the address was still aligned
                         // for it; the word load afterwards sees a base ending in 1.
                         EXPECT_EQ(r.machine.reg(3), 0x11u);
                         EXPECT_EQ(r.machine.reg(2), 0x11443322u);
                     }},
        // 0x2211, then at 0x40101 the halfword at 0x40100 rotated: 0x11000022, then 0x4433.
        RunsToTheEnd{"ldrh_unaligned_on_second_pass", 1,
                     [](CaseRun& r) { EXPECT_EQ(r.machine.reg(3), 0x2211u + 0x11000022u + 0x4433u); }},
        RunsToTheEnd{"ldr_condition_fails", 0, [](CaseRun& r) { EXPECT_EQ(r.machine.reg(2), 7u); }}));

// An instruction that shifts by a register, or stores the PC, sees its own address + 12, not the
// usual + 8; the "_at" symbols mark those instructions. An empty ldm moves its base by 0x40, as if
// all 16 registers of 4 bytes were listed. In 0x600000D3 the top digit is Z and C set, and the
// rest is supervisor mode with IRQ and FIQ masked.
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

// Each case stores r0-r3 (or r1-r3) with the base r1 = kCaseData + 0x20;
// r6 is the base afterwards.
INSTANTIATE_TEST_SUITE_P(
    StoredBase, ArmCase,
    ::testing::Values(
        RunsToTheEnd{"stmdb_base_second", 0,
                     [](CaseRun& r) {
                         // Four words below 0x20 begin at 0x10. r0 holds kCaseData and is stored
                         // first; r1, the base, comes second and is stored already written back,
                         // as 0x10 and not 0x20.
                         EXPECT_EQ(r.word(kCaseData + 0x10), kCaseData);
                         EXPECT_EQ(r.word(kCaseData + 0x14), kCaseData + 0x10);
                         EXPECT_EQ(r.word(kCaseData + 0x18), 2u);
                         EXPECT_EQ(r.machine.reg(6), kCaseData + 0x10);
                     }},
        RunsToTheEnd{"stmia_base_second", 0,
                     [](CaseRun& r) {
                         // Going up, the four words fill 0x20 to 0x2C, so the base ends at 0x30,
                         // and that is the value stored for it.
                         EXPECT_EQ(r.word(kCaseData + 0x24), kCaseData + 0x30);
                         EXPECT_EQ(r.word(kCaseData + 0x2C), 3u);
                         EXPECT_EQ(r.machine.reg(6), kCaseData + 0x30);
                     }},
        RunsToTheEnd{"stmib_base_second", 0,
                     [](CaseRun& r) {
                         // Increment-before starts one word higher, at 0x24, so the base lands at
                         // 0x28. The written-back value is the same as for stmia.
                         EXPECT_EQ(r.word(kCaseData + 0x24), kCaseData);
                         EXPECT_EQ(r.word(kCaseData + 0x28), kCaseData + 0x30);
                     }},
        RunsToTheEnd{"stmda_base_second", 0,
                     [](CaseRun& r) {
                         // Decrement-after ends at the base itself, so the words lie from 0x14 to
                         // 0x20.
                         EXPECT_EQ(r.word(kCaseData + 0x14), kCaseData);
                         EXPECT_EQ(r.word(kCaseData + 0x18), kCaseData + 0x10);
                         EXPECT_EQ(r.word(kCaseData + 0x20), 3u);
                     }},
        RunsToTheEnd{"stmia_base_first", 0,
                     [](CaseRun& r) {
                         // When the base is the lowest register in the list, its original value is
                         // stored, 0x20, although it is then written back to 0x20 + 3 * 4 = 0x2C.
                         EXPECT_EQ(r.word(kCaseData + 0x20), kCaseData + 0x20);
                         EXPECT_EQ(r.machine.reg(6), kCaseData + 0x2C);
                     }},
        RunsToTheEnd{"push_sp_in_list", 0,
                     [](CaseRun& r) {
                         // The same rule with sp as the base: two words are pushed from 0x20 down
                         // to 0x18, and sp, second in the list, is stored as 0x18.
                         EXPECT_EQ(r.word(kCaseData + 0x18), kCaseData);
                         EXPECT_EQ(r.word(kCaseData + 0x1C), kCaseData + 0x18);
                         EXPECT_EQ(r.machine.reg(5), kCaseData + 0x18);
                     }},
        RunsToTheEnd{"thumb_stmia_base_second", 0, [](CaseRun& r) {
                         EXPECT_EQ(r.word(kCaseData + 0x20), kCaseData);
                         // Three registers are stored here, so the written-back base is 0x20 + 12
                         // = 0x2C.
                         EXPECT_EQ(r.word(kCaseData + 0x24), kCaseData + 0x2C);
                         EXPECT_EQ(r.word(kCaseData + 0x28), 2u);
                     }}));

INSTANTIATE_TEST_SUITE_P(
    ThumbEmptyList, ArmCase,
    ::testing::Values(
        // The stored PC is the instruction's address + 6, as an ARM store's is + 12.
        RunsToTheEnd{"thumb_stmia_empty", 0,
                     [](CaseRun& r) {
                         EXPECT_EQ(r.word(kCaseData + 0x20), r.symbol("thumb_stmia_empty_at") + 6);
                         // One word is stored, no more, although the base moves by 0x40, from 0x20
                         // to 0x60.
                         EXPECT_EQ(r.word(kCaseData + 0x24), kSramFillPattern);
                         EXPECT_EQ(r.machine.reg(6), kCaseData + 0x60);
                     }},
        RunsToTheEnd{"thumb_ldmia_empty", 0,
                     [](CaseRun& r) { EXPECT_EQ(r.machine.reg(6), kCaseData + 0x60); }}));

// A case that must end in an exception handler. label is where the run starts and at is the symbol
// of the instruction expected to fault.
struct Faults {
    const char* label;
    Exception exception;
    const char* at;  // the instruction that takes it
    // The address whose access aborted; none for an undefined instruction, which reaches no
    // memory.
    std::optional<uint32_t> accessAddress;
    std::function<void(CaseRun&)> check;
};

// The bool chooses the memory hook, so Combine runs each fault with both ways of finding unaligned
// transfers.
class ArmFault : public ::testing::TestWithParam<std::tuple<Faults, bool>> {};

TEST_P(ArmFault, TakesTheExceptionTheChipTakes) {
    const auto& [c, memoryHook] = GetParam();
    CaseRun run(c.label, memoryHook);
    // The handlers are loops, and the machine stops on reaching one. Ending by exit or at the time
    // limit means that the exception was not taken.
    ASSERT_EQ(run.machine.runUntil(board::kCoreClockHz), StopReason::HandlerLoop)
        << run.machine.failure() << " at " << std::hex << run.machine.reg(15);
    const HandlerStop stop = run.machine.handlerStop().value();
    EXPECT_EQ(stop.cause.exception, c.exception);
    EXPECT_EQ(stop.cause.pc, run.symbol(c.at));
    EXPECT_EQ(stop.cause.accessAddress, c.accessAddress);
    // The link register is what a handler returns through: a data abort leaves the instruction's
    // address + 8, an undefined instruction + 4. The + 4 holds for ARM state; an undefined Thumb
    // instruction would leave + 2, so a Thumb case needs another offset.
    EXPECT_EQ(run.machine.reg(14), run.symbol(c.at) + (c.exception == Exception::DataAbort ? 8 : 4));
    c.check(run);
}

// Shared by the coprocessor cases: the instruction must have had no effect of its own before the
// exception.
void coprocessorUntouched(CaseRun& r) {
    EXPECT_EQ(r.machine.reg(2), 0x5A5A5A5Au);  // no register was read into
    EXPECT_EQ(r.machine.reg(15), r.symbol("Undefined_Handler"));
}

// Single transfers that abort still write back: 0x00200000 post-indexed by 4 leaves 0x00200004.
// The first ldm leaves 0x0030000C, three words on. The last three start in the final word of SRAM
// and abort on the second, at 0x00041000. That reported address is aligned even for base
// 0x00040FFD, while write-back keeps the odd bit: 0x00040FFD + 8 = 0x00041005.
INSTANTIATE_TEST_SUITE_P(
    BaseUpdatedAborts, ArmFault,
    ::testing::Combine(::testing::Values(
        Faults{"ldr_post_indexed_abort", Exception::DataAbort, "ldr_abort_at", 0x00200000u,
               [](CaseRun& r) { EXPECT_EQ(r.machine.reg(4), 0x00200004u); }},
        Faults{"str_pre_indexed_abort", Exception::DataAbort, "str_abort_at", 0x00200008u,
               [](CaseRun& r) { EXPECT_EQ(r.machine.reg(4), 0x00200008u); }},
        Faults{"ldm_abort", Exception::DataAbort, "ldm_abort_at", 0x00300000u,
               [](CaseRun& r) { EXPECT_EQ(r.machine.reg(4), 0x0030000Cu); }},
        // The second word is past SRAM: the base keeps its value, or takes
        // the written-back one, never the word loaded into it.
        Faults{"ldm_base_in_list_abort", Exception::DataAbort, "ldm_base_in_list_at", 0x00041000u,
               [](CaseRun& r) { EXPECT_EQ(r.machine.reg(0), 0x00040FFCu); }},
        Faults{"ldm_unaligned_base_in_list_abort", Exception::DataAbort, "ldm_unaligned_base_in_list_at", 0x00041000u,
               [](CaseRun& r) { EXPECT_EQ(r.machine.reg(0), 0x00040FFDu); }},
        Faults{"ldm_unaligned_write_back_abort", Exception::DataAbort, "ldm_unaligned_write_back_at", 0x00041000u,
               [](CaseRun& r) { EXPECT_EQ(r.machine.reg(0), 0x00041005u); }}),
                       ::testing::Bool()));

// With no coprocessor to answer, these take the undefined instruction exception. That includes ldc
// and stc, which would address memory, so no access address is expected for them either.
INSTANTIATE_TEST_SUITE_P(
    NoCoprocessors, ArmFault,
    ::testing::Combine(::testing::Values(Faults{"mrc_p15_id", Exception::Undefined, "mrc_p15_id_at", std::nullopt, coprocessorUntouched},
                      Faults{"mcr_p15_mmu", Exception::Undefined, "mcr_p15_mmu_at", std::nullopt, coprocessorUntouched},
                      Faults{"mrc_p15_control", Exception::Undefined, "mrc_p15_control_at", std::nullopt,
                             coprocessorUntouched},
                      Faults{"mrc_p14", Exception::Undefined, "mrc_p14_at", std::nullopt, coprocessorUntouched},
                      Faults{"mcr_p7", Exception::Undefined, "mcr_p7_at", std::nullopt, coprocessorUntouched},
                      Faults{"cdp_p3", Exception::Undefined, "cdp_p3_at", std::nullopt, coprocessorUntouched},
                      Faults{"ldc_p5", Exception::Undefined, "ldc_p5_at", std::nullopt, coprocessorUntouched},
                      Faults{"stc_p15", Exception::Undefined, "stc_p15_at", std::nullopt, [](CaseRun& r) {
                                 coprocessorUntouched(r);
                                 EXPECT_EQ(r.machine.reg(0), kCaseData);  // no write-back either
                             }}),
                       ::testing::Bool()));

// A block that runs straight after itself and leaves its base alone is
// not checked again; a base set from outside, between runs, still is.
TEST(UnalignedAtRunTime, BaseSetBetweenRunsOfALoop) {
    CaseRun run("ldr_loop_base_set_between_runs");
    // Stops while the loop is still going, after passes with an aligned base; the zero count below
    // is the baseline for the change.
    ASSERT_EQ(run.machine.runUntil(2000), StopReason::TimeLimit);
    EXPECT_EQ(run.unalignedWarnings(), 0u);
    // Changes the base from outside the code, which the loop's own instructions cannot reveal. If
    // the earlier check were still taken as valid, the load would go unreported and unrotated.
    run.machine.setReg(4, kCaseData + 1);
    ASSERT_EQ(run.machine.runUntil(board::kCoreClockHz), StopReason::SemihostingExit);
    EXPECT_EQ(run.unalignedWarnings(), 1u);
    EXPECT_EQ(run.machine.reg(2), 0x11443322u);
}

// The warning names the instruction as the firmware's author wrote it,
// and what it does at the address.
struct Named {
    const char* label;
    const char* words;
};

class UnalignedWarning : public ::testing::TestWithParam<Named> {};

TEST_P(UnalignedWarning, NamesTheKindOfInstruction) {
    CaseRun run(GetParam().label);
    ASSERT_EQ(run.machine.runUntil(board::kCoreClockHz), StopReason::SemihostingExit);
    // This also guards the next line: front() needs a warning to be there. It must be the first of
    // any kind, so an earlier warning about something else would fail the test.
    ASSERT_EQ(run.unalignedWarnings(), 1u);
    EXPECT_NE(run.machine.warnings().front().find(GetParam().words), std::string::npos)
        << run.machine.warnings().front();
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnalignedWarning,
                         ::testing::Values(Named{"stm_plus3", "the stm at "}, Named{"ldm_plus2", "the ldm at "},
                                           Named{"strh_odd", "the strh at "}, Named{"swp_plus1", "the swp at "},
                                           Named{"ldr_word_plus1", "the ldr at "}));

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
    const uint64_t before = run.machine.instructions();
    // The breakpoint is still set on this very address, so the step has to get past it and not
    // stop there again.
    ASSERT_EQ(run.machine.step(), StopReason::Step);
    EXPECT_EQ(run.machine.reg(15), address + 4);
    // Work the host does for the core still counts as one instruction, so counts agree with an
    // ordinary step.
    EXPECT_EQ(run.machine.instructions() - before, 1u);
    // Without a value of its own the case expects the PC read, the instruction's address + 12.
    EXPECT_EQ(run.machine.reg(2), r2.value_or(address + 12));
    run.machine.removeBreakpoint(address);
    ASSERT_EQ(run.machine.runUntil(board::kCoreClockHz), StopReason::SemihostingExit);
}

// One case for each reason to run on the host: an unaligned load, and a PC read as + 12.
INSTANTIATE_TEST_SUITE_P(ArmOnTheHost, HostRunUnderTheDebugger,
                         ::testing::Values(DebuggedCase{"ldr_word_plus1", "ldr_plus1_at", 0x11443322u},
                                           DebuggedCase{"mov_pc_lsl_register", "mov_pc_at", std::nullopt}));

}  // namespace
}  // namespace vostrel::emu
