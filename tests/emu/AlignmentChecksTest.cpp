// Which transfers of a block are checked where the block starts, from which
// entry register and offset, and which need a code hook of their own.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "AlignmentChecks.h"

namespace vostrel::emu {
namespace {

constexpr uint32_t kBlock = 0x80100;

AlignmentPlan plan(const std::vector<uint32_t>& code, bool thumb = false, std::map<uint32_t, uint32_t> flash = {}) {
    const unsigned step = thumb ? 2 : 4;
    return planAlignmentChecks(kBlock, static_cast<uint32_t>(code.size() * step), thumb,
                               [&](uint32_t at, unsigned bytes) -> uint32_t {
                                   if (at >= kBlock && at < kBlock + code.size() * step)
                                       return code[(at - kBlock) / step] & (bytes == 2 ? 0xFFFF : 0xFFFFFFFF);
                                   return flash.contains(at) ? flash[at] : 0;
                               });
}

struct Expected {
    unsigned index;
    uint8_t reg;
    uint32_t add;
};

struct Case {
    const char* name;
    std::vector<uint32_t> code;
    bool thumb;
    std::vector<Expected> checks;
    std::vector<uint16_t> hooked;
};

class Planned : public ::testing::TestWithParam<Case> {};

TEST_P(Planned, ChecksAtEntryOrHooks) {
    const Case& c = GetParam();
    const AlignmentPlan p = plan(c.code, c.thumb);
    ASSERT_EQ(p.checks.size(), c.checks.size());
    for (size_t i = 0; i < c.checks.size(); ++i) {
        EXPECT_EQ(p.checks[i].index, c.checks[i].index) << i;
        EXPECT_EQ(p.checks[i].base.reg, c.checks[i].reg) << i;
        EXPECT_EQ(p.checks[i].base.add, c.checks[i].add) << i;
    }
    EXPECT_EQ(p.hooked, c.hooked);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Planned,
    ::testing::Values(
        Case{"offset", {0xE5901004}, false, {{0, 0, 4}}, {}},                    // ldr r1, [r0, #4]
        Case{"moved_by_add", {0xE2800002, 0xE5901000}, false, {{1, 0, 2}}, {}},  // add r0, r0, #2; ldr r1, [r0]
        Case{"base_loaded", {0xE5920000, 0xE5903000}, false, {{0, 2, 0}}, {1}},  // ldr r0, [r2]; ldr r3, [r0]
        Case{"post_indexed_byte_then_word", {0xE4D01001, 0xE5902000}, false, {{1, 0, 1}}, {}},
        Case{"write_back_multiple", {0xE8B00006, 0xE5903000}, false, {{0, 0, 0}, {1, 0, 8}}, {}},
        // mvn r3, #0 then the register window at an aligned and an unaligned constant
        Case{"constant_aligned", {0xE3E03000, 0xE51308EB}, false, {}, {}},
        Case{"constant_unaligned", {0xE3E03000, 0xE5130002}, false, {}, {1}},
        Case{"conditional_write", {0x12800001, 0xE5901000}, false, {}, {1}},  // addne r0, r0, #1
        Case{"halfword", {0xE1D010B2}, false, {{0, 0, 2}}, {}},                 // ldrh r1, [r0, #2]
        Case{"mode_change", {0xE121F000, 0xE59D1000}, false, {}, {1}},          // msr cpsr_c, r0; ldr r1, [sp]
        // lsl r0, r0, #5 (a table index), sub r0, r0, #0xFC00: aligned whatever r0 held
        Case{"shifted_index", {0xE1A00280, 0xE2400B3F, 0xE51030D8}, false, {}, {}},
        Case{"shifted_index_unaligned_offset", {0xE1A00280, 0xE5901002}, false, {}, {1}},
        Case{"shifted_by_one", {0xE1A00080, 0xE5901000}, false, {}, {1}},
        Case{"shifted_index_as_index", {0xE1A00280, 0xE7912000}, false, {}, {1}},  // ldr r2, [r1, r0]
        // ldr r5, [r2]; str r3, [r5]; then through r5 again: past the hook
        // of the first, r5 is aligned.
        Case{"second_through_loaded_base", {0xE5925000, 0xE5853000, 0xE5852004}, false, {{0, 2, 0}}, {1}},
        Case{"second_through_loaded_base_plus2", {0xE5925000, 0xE5853000, 0xE5852002}, false, {{0, 2, 0}}, {1, 2}},
        Case{"after_a_halfword_hook", {0xE5925000, 0xE1D530B0, 0xE5952000}, false, {{0, 2, 0}}, {1, 2}},
        Case{"after_a_conditional_hook", {0xE5925000, 0x15853000, 0xE5852004}, false, {{0, 2, 0}}, {1, 2}},
        Case{"thumb_offset", {0x6841}, true, {{0, 0, 4}}, {}},                  // ldr r1, [r0, #4]
        Case{"thumb_after_add", {0x3001, 0x6801}, true, {}, {1}},              // add r0, #1; ldr r1, [r0]
        Case{"thumb_after_move", {0x2500, 0x6801}, true, {{1, 0, 0}}, {}}),    // movs r5, #0; ldr r1, [r0]
    [](const auto& info) { return std::string(info.param.name); });

// What a block leaves known of the registers' low bits for the block after
// it, from what was known at its entry.
struct Carried {
    const char* name;
    std::vector<uint32_t> code;
    bool thumb;
    std::vector<std::pair<unsigned, uint32_t>> entry;                // registers known at entry
    std::vector<std::pair<unsigned, std::optional<uint32_t>>> exit;  // low bits at exit; nullopt: unknown
};

class CarriedOver : public ::testing::TestWithParam<Carried> {};

TEST_P(CarriedOver, ToTheBlockAfter) {
    const Carried& c = GetParam();
    EntryLowBits bits;
    for (const auto& [r, value] : c.entry) bits.learn(r, value);
    bits.leave(plan(c.code, c.thumb));
    for (const auto& [r, low] : c.exit) {
        EXPECT_EQ((bits.known() >> r) & 1, low ? 1u : 0u) << "r" << r;
        if (low) {
            EXPECT_EQ(bits.low(r), *low) << "r" << r;
        }
    }
}

constexpr unsigned kSp = 13, kLr = 14;

INSTANTIATE_TEST_SUITE_P(
    Blocks, CarriedOver,
    ::testing::Values(
        Carried{"moved_by_constant", {0xE2800001}, false, {{0, 0x40100}, {5, 2}}, {{0, 1}, {1, std::nullopt}, {5, 2}}},
        // ldr r4, [r6], #4
        Carried{"loaded", {0xE4964004}, false, {{4, 0}, {6, 1}}, {{4, std::nullopt}, {6, 1}}},
        // mov r2, r0; mov r0, r1; mov r1, r2
        Carried{"swapped", {0xE1A02000, 0xE1A00001, 0xE1A01002}, false, {{0, 1}, {1, 2}}, {{0, 2}, {1, 1}, {2, 1}}},
        // push {r4, lr}; sub sp, sp, #6
        Carried{"stack", {0xE92D4010, 0xE24DD006}, false, {{kSp, 0x40FFC}, {kLr, 1}}, {{kSp, 2}, {kLr, 1}}},
        Carried{"shifted", {0xE1A03101}, false, {}, {{3, 0}, {1, std::nullopt}}},  // mov r3, r1, lsl #2
        Carried{"call", {0xEB000000}, false, {{kLr, 0}, {0, 0}}, {{kLr, std::nullopt}, {0, 0}}},
        Carried{"conditional", {0x12800001}, false, {{0, 0}}, {{0, std::nullopt}}},  // addne r0, r0, #1
        Carried{"software_interrupt", {0xEF123456}, false, {{0, 0}, {kSp, 0}}, {{0, std::nullopt}, {kSp, std::nullopt}}},
        Carried{"mode_change", {0xE121F000}, false, {{kSp, 0}, {kLr, 0}}, {{kSp, std::nullopt}, {kLr, std::nullopt}}},
        Carried{"thumb_add", {0x3001}, true, {{0, 0}, {5, 0}}, {{0, std::nullopt}, {5, 0}}}),  // add r0, #1
    [](const auto& info) { return std::string(info.param.name); });

TEST(AlignmentChecks, ALiteralFromFlashIsAConstant) {
    // ldr r3, [pc, #0] reads the word at kBlock + 8; then ldr r0, [r3, #2].
    EXPECT_EQ(plan({0xE59F3000, 0xE5930002}, false, {{kBlock + 8, 0x40100}}).hooked, std::vector<uint16_t>{1});
    EXPECT_TRUE(plan({0xE59F3000, 0xE5930004}, false, {{kBlock + 8, 0x40100}}).hooked.empty());
}

TEST(AlignmentChecks, EntryRegistersDecide) {
    const AlignmentPlan p = plan({0xE7901102});  // ldr r1, [r0, r2, lsl #2]
    ASSERT_EQ(p.checks.size(), 1u);
    EXPECT_EQ(p.entryRegisters, (1u << 0) | (1u << 2));
    uint32_t regs[16] = {};
    regs[0] = 0x40100;
    regs[2] = 7;
    EXPECT_FALSE(failsAtEntry(p.checks[0], regs));
    regs[0] = 0x40102;
    EXPECT_TRUE(failsAtEntry(p.checks[0], regs));
}

// The code hook's look at an instruction as it runs: decoded once, then
// its address from the registers of the moment.
std::optional<uint32_t> unalignedTransfer(uint32_t code, uint32_t address, bool thumb, const uint32_t* regs,
                                          uint32_t cpsr) {
    const std::optional<HookedTransfer> transfer = hookedTransfer(code, address, thumb);
    if (!transfer) return std::nullopt;
    return unalignedAddress(*transfer, address, regs, cpsr);
}

TEST(AlignmentChecks, TheInstructionAsItRuns) {
    uint32_t regs[16] = {};
    regs[0] = 0x40101;
    EXPECT_EQ(unalignedTransfer(0xE5901000, kBlock, false, regs, 0), 0x40101u);               // ldr r1, [r0]
    EXPECT_EQ(unalignedTransfer(0x15901000, kBlock, false, regs, 1u << 30), std::nullopt);  // ldrne, Z set
    EXPECT_EQ(unalignedTransfer(0xE5D01000, kBlock, false, regs, 0), std::nullopt);         // ldrb
    regs[0] = 0x40100;
    EXPECT_EQ(unalignedTransfer(0xE5901000, kBlock, false, regs, 0), std::nullopt);
}

TEST(AlignmentChecks, NamesTheKindOfTransfer) {
    EXPECT_STREQ(transferName(0xE5901000), "ldr");
    EXPECT_STREQ(transferName(0xE1C020B0), "strh");
    EXPECT_STREQ(transferName(0xE1D020F7), "ldrsh");
    EXPECT_STREQ(transferName(0xE8930003), "ldm");
    EXPECT_STREQ(transferName(0xE8830003), "stm");
    EXPECT_STREQ(transferName(0xE1042093), "swp");
}

}  // namespace
}  // namespace vostrel::emu
