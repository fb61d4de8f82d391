// The decoder finds the memory an instruction touches from the registers
// before it runs, and what it reads and writes; the block analysis tells
// loops that repeat unchanged from loops that make progress.
#include "InstructionEffects.h"

#include <gtest/gtest.h>

#include "BlockAnalysis.h"

namespace vostrel::emu {
namespace {

constexpr uint32_t kAt = 0x80100;  // where the instruction sits

struct AddressCase {
    const char* text;
    uint32_t word;
    bool load, store;
    uint32_t first, size;
};

class MemoryAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(MemoryAddresses, ComeFromTheRegistersBeforeTheInstruction) {
    const AddressCase& c = GetParam();
    uint32_t regs[16] = {};
    regs[3] = 0xFFFF0FFF;
    regs[4] = 0x10;
    regs[13] = 0x40200;
    const uint32_t cpsr = 1u << 29;  // C set, for RRX
    const InstructionEffects in = effectsOfArm(c.word, kAt);
    ASSERT_TRUE(in.known) << c.text;
    ASSERT_TRUE(in.memory) << c.text;
    EXPECT_EQ(in.memory->load, c.load) << c.text;
    EXPECT_EQ(in.memory->store, c.store) << c.text;
    const AddressRange range = addressesOf(*in.memory, kAt, false, regs, cpsr);
    EXPECT_EQ(range.first, c.first) << c.text;
    EXPECT_EQ(range.size, c.size) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Arm, MemoryAddresses,
    ::testing::Values(
        AddressCase{"ldr r2, [r3, #-2283]", 0xE51328EB, true, false, 0xFFFF0714, 4},
        AddressCase{"str r0, [r3, #-2303]", 0xE50308FF, false, true, 0xFFFF0700, 4},
        AddressCase{"ldr r2, [r3, r4, lsl #2]", 0xE7932104, true, false, 0xFFFF103F, 4},
        AddressCase{"ldr r2, [r3], #4", 0xE4932004, true, false, 0xFFFF0FFF, 4},
        AddressCase{"ldrb r2, [r3, #1]!", 0xE5F32001, true, false, 0xFFFF1000, 1},
        AddressCase{"ldrh r2, [r3, #2]", 0xE1D320B2, true, false, 0xFFFF1001, 2},
        AddressCase{"ldrsb r2, [r3, r4]", 0xE19320D4, true, false, 0xFFFF100F, 1},
        AddressCase{"strh r2, [r3, #-6]", 0xE14320B6, false, true, 0xFFFF0FF9, 2},
        AddressCase{"push {r4-r7, lr}", 0xE92D40F0, false, true, 0x40200 - 20, 20},
        AddressCase{"pop {r4-r7, pc}", 0xE8BD80F0, true, false, 0x40200, 20},
        AddressCase{"swp r2, r4, [r3]", 0xE1032094, true, true, 0xFFFF0FFF, 4},
        AddressCase{"ldr r1, [pc, #24]", 0xE59F1018, true, false, kAt + 8 + 24, 4},
        AddressCase{"ldmib r3, {r0, r1}", 0xE9930003, true, false, 0xFFFF1003, 8},
        AddressCase{"stmda r3!, {r0-r2}", 0xE8230007, false, true, 0xFFFF0FFF - 8, 12},
        AddressCase{"ldr r2, [r3, -r4, lsr #4]", 0xE7132224, true, false, 0xFFFF0FFE, 4},
        AddressCase{"ldr r2, [r3, r4, asr #32]", 0xE7932044, true, false, 0xFFFF0FFF, 4},
        AddressCase{"ldr r2, [r3, r4, rrx]", 0xE7932064, true, false, 0xFFFF0FFF + 0x80000008, 4},
        AddressCase{"ldrne r2, [r3]", 0x15932000, true, false, 0xFFFF0FFF, 4}));

TEST(InstructionEffects, ThumbTransfersAndPcRelativeLoadsFindTheirAddresses) {
    uint32_t regs[16] = {};
    regs[3] = 0xFFFF0324;
    regs[13] = 0x40100;
    struct Case {
        uint16_t half;
        uint32_t first, size;
        bool load;
    } cases[] = {
        {0x6819, 0xFFFF0324, 4, true},       // ldr r1, [r3]
        {0x6059, 0xFFFF0328, 4, false},      // str r1, [r3, #4]
        {0x4B01, ((kAt + 4) & ~3u) + 4, 4, true},  // ldr r3, [pc, #4]
        {0xB5F0, 0x40100 - 20, 20, false},   // push {r4-r7, lr}
        {0xBDF0, 0x40100, 20, true},         // pop {r4-r7, pc}
        {0x8859, 0xFFFF0326, 2, true},       // ldrh r1, [r3, #2]
    };
    for (const Case& c : cases) {
        const InstructionEffects in = effectsOfThumb(c.half, kAt);
        ASSERT_TRUE(in.memory) << std::hex << c.half;
        const AddressRange range = addressesOf(*in.memory, kAt, true, regs, 0);
        EXPECT_EQ(range.first, c.first) << std::hex << c.half;
        EXPECT_EQ(range.size, c.size) << std::hex << c.half;
        EXPECT_EQ(in.memory->load, c.load) << std::hex << c.half;
    }
    EXPECT_FALSE(effectsOfThumb(0x1C49, kAt).memory);  // adds r1, r1, #1
}

TEST(InstructionEffects, RegistersAndFlagsReadAndWritten) {
    struct Case {
        const char* text;
        uint32_t word;
        RegisterMask reads, writes;
    } cases[] = {
        {"tst r3, #0x40", 0xE3130040, reg(3), kFlagN | kFlagZ},
        {"tst r3, #0x40000000", 0xE3130101, reg(3), kFlagN | kFlagZ | kFlagC},  // rotated: C from the shifter
        {"adds r0, r0, #1", 0xE2900001, reg(0), reg(0) | kFlags},
        {"moveq r4, #1", 0x03A04001, kFlags, reg(4)},
        {"mov r0, r1, lsl r2", 0xE1A00211, reg(1) | reg(2), reg(0)},
        {"ands r0, r1, r2, lsl #3", 0xE0110182, reg(1) | reg(2), reg(0) | kFlagN | kFlagZ | kFlagC},
        {"mul r0, r1, r2", 0xE0000291, reg(1) | reg(2), reg(0)},
        {"ldr r2, [r3], #4", 0xE4932004, reg(3), reg(2) | reg(3)},
        {"bl .", 0xEBFFFFFE, 0, reg(14)},
    };
    for (const Case& c : cases) {
        const InstructionEffects in = effectsOfArm(c.word, kAt);
        EXPECT_TRUE(in.known) << c.text;
        EXPECT_EQ(in.reads, c.reads) << c.text;
        EXPECT_EQ(in.writes, c.writes) << c.text;
    }
    EXPECT_TRUE(effectsOfArm(0xE12FFF1E, kAt).writesPc);     // bx lr
    EXPECT_TRUE(effectsOfArm(0xE8BD80F0, kAt).writesPc);     // pop {..., pc}
    EXPECT_TRUE(effectsOfArm(0xE10F0000, kAt).sideEffects);  // mrs
    EXPECT_TRUE(effectsOfArm(0xEF123456, kAt).sideEffects);  // svc
    EXPECT_FALSE(effectsOfArm(0xE7F000F0, kAt).known);       // undefined
    const InstructionEffects branch = effectsOfArm(0xEAFFFFFE, kAt);
    EXPECT_TRUE(branch.branch);
    EXPECT_EQ(branch.target, kAt);
    EXPECT_EQ(effectsOfArm(0x0AFFFFFC, kAt).target, kAt - 8);  // beq .-8
}

TEST(InstructionEffects, ConditionsFollowTheFlags) {
    constexpr uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28;
    struct Case {
        uint32_t condition, cpsr;
        bool passes;
    } cases[] = {
        {0x0, Z, true},  {0x0, 0, false}, {0x1, 0, true},      {0x2, C, true},      {0x3, C, false},
        {0x4, N, true},  {0x5, N, false}, {0x6, V, true},      {0x7, V, false},     {0x8, C, true},
        {0x8, C | Z, false}, {0x9, Z, true}, {0xA, N | V, true}, {0xB, N, true},   {0xC, 0, true},
        {0xC, Z, false}, {0xD, N, true},  {0xE, 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(conditionPasses(c.condition, c.cpsr), c.passes) << c.condition;
}

TEST(InstructionEffects, AnAccessMatchesOnlyItsOwnAddressAndDirection) {
    const InstructionEffects ldm = effectsOfArm(0xE9930003, kAt);  // ldmib r3, {r0, r1}
    const AddressRange range{0x1000, 8};
    EXPECT_TRUE(accessMatches(*ldm.memory, range, 0x1000, 4, false));
    EXPECT_TRUE(accessMatches(*ldm.memory, range, 0x1004, 4, false));
    EXPECT_FALSE(accessMatches(*ldm.memory, range, 0x1008, 4, false));
    EXPECT_FALSE(accessMatches(*ldm.memory, range, 0x1002, 4, false));
    EXPECT_FALSE(accessMatches(*ldm.memory, range, 0x1000, 4, true));
    const InstructionEffects swp = effectsOfArm(0xE1032094, kAt);
    EXPECT_TRUE(accessMatches(*swp.memory, {0x2000, 4}, 0x2000, 4, false));
    EXPECT_TRUE(accessMatches(*swp.memory, {0x2000, 4}, 0x2000, 4, true));
}

// Blocks from ARM words placed at 0x80000.
BlockInfo block(std::vector<uint32_t> words, uint32_t address = 0x80000) {
    return analyseBlock(address, static_cast<uint32_t>(4 * words.size()), false,
                        [&](uint32_t at, unsigned) { return words.at((at - address) / 4); });
}

TEST(BlockAnalysis, TellsLoopsThatRepeatUnchangedFromLoopsThatMakeProgress) {
    struct Case {
        const char* text;
        std::vector<uint32_t> words;
        bool repeats;
    } cases[] = {
        // putchar's wait: ldr r2, [r3, #-2283]; tst r2, #64; beq .-8
        {"poll with the base set outside", {0xE51328EB, 0xE3120040, 0x0AFFFFFC}, true},
        // main's wait: mvn r4, #0xf000; ldr r3, [r4, #-703]; tst r3, #2; beq
        {"poll that sets its base itself", {0xE3E04A0F, 0xE51432BF, 0xE3130002, 0x0AFFFFFB}, true},
        {"b .", {0xEAFFFFFE}, true},
        // delay: subs r0, r0, #1; bne
        {"count down", {0xE2500001, 0x1AFFFFFD}, false},
        // ldr r2, [r3], #4; tst; beq: walks through memory
        {"post-indexed walk", {0xE4932004, 0xE3120040, 0x0AFFFFFC}, false},
        // str r0, [r3, #-2303]; b
        {"store", {0xE50308FF, 0xEAFFFFFD}, false},
        // ldr; tst; moveq r4, #1; beq: r4 may keep an old value
        {"conditional write", {0xE51328EB, 0xE3120040, 0x03A04001, 0x0AFFFFFB}, false},
        // ldr; tst; bx lr
        {"return", {0xE51328EB, 0xE3120040, 0xE12FFF1E}, false},
        // adds r0, r0, #1 keeps counting
        {"counter", {0xE2900001, 0xEAFFFFFD}, false},
    };
    for (const Case& c : cases) {
        const BlockInfo info = block(c.words);
        const BlockInfo* loop[] = {&info};
        EXPECT_EQ(repeatsUnchanged(loop, 1), c.repeats) << c.text;
    }
}

TEST(BlockAnalysis, ALoopSplitAcrossBlocksIsJudgedAsAWhole) {
    // ldr r2, [r3, #-2283]; tst r2, #64 | beq (the engine split it at a page)
    const BlockInfo first = block({0xE51328EB, 0xE3120040}, 0x807F8);
    const BlockInfo second = block({0x0AFFFFFC}, 0x80800);
    const BlockInfo* loop[] = {&first, &second};
    EXPECT_TRUE(repeatsUnchanged(loop, 2));
    // subs r0, r0, #1 | bne: progress, whichever block holds it
    const BlockInfo count = block({0xE2500001}, 0x807FC);
    const BlockInfo* counting[] = {&count, &second};
    EXPECT_FALSE(repeatsUnchanged(counting, 2));
}

TEST(BlockAnalysis, CountsInstructionsAndListsAccessesWithTheirIndex) {
    // ldr r3, [pc, #24]; mov r0, #1; ldr r1, [r3]; str r0, [r3, #4]; b .
    const BlockInfo info = block({0xE59F3018, 0xE3A00001, 0xE5931000, 0xE5830004, 0xEAFFFFFE});
    EXPECT_EQ(info.count, 5u);
    ASSERT_EQ(info.accesses.size(), 3u);
    EXPECT_EQ(info.accesses[0].index, 0);
    EXPECT_TRUE(info.accesses[0].literal);
    EXPECT_EQ(info.accesses[1].index, 2);
    EXPECT_EQ(info.accesses[2].index, 3);
    EXPECT_EQ(info.windowCandidates, 2u);
    EXPECT_EQ(info.firstWindowCandidate, 1u);
    EXPECT_TRUE(block({0xEAFFFFFE}).selfBranch);
    EXPECT_FALSE(block({0xEAFFFFFD}).selfBranch);
}

// Where the flags that decide each conditional instruction can be read:
// at the block's entry, at its end, or only at the instruction, between
// two instructions that may change them.
TEST(BlockAnalysis, TellsWhereEachConditionIsDecided) {
    using Flags = BlockCondition::Flags;
    struct Case {
        const char* text;
        std::vector<uint32_t> words;
        std::vector<BlockCondition> conditions;
    } cases[] = {
        // movne r1, #1; tst r4, #1; addne r5, r5, #1; cmp r4, #2; movge r6, #1; bl
        {"entry, between, end",
         {0x13A01001, 0xE3140001, 0x12855001, 0xE3540002, 0xA3A06001, 0xEBFFFFFE},
         {{0, 0x1, Flags::AtEntry}, {2, 0x1, Flags::AtInstruction}, {4, 0xA, Flags::AtExit}}},
        // cmp r4, r3; cmple r0, #43; addeq r4, r4, #5; beq: the conditional
        // compare may change the flags itself
        {"a conditional compare", {0xE1540003, 0xD350002B, 0x02844005, 0x0AFFFFFE},
         {{1, 0xD, Flags::AtInstruction}, {2, 0x0, Flags::AtExit}, {3, 0x0, Flags::AtExit}}},
        // msr cpsr_f, r0; moveq r0, #1; bx lr
        {"flags written from a register", {0xE128F000, 0x03A00001, 0xE12FFF1E}, {{1, 0x0, Flags::AtExit}}},
        // moveq r0, #1; msr cpsr_f, r0; moveq r0, #1; bx lr
        {"before and after a status write", {0x03A00001, 0xE128F000, 0x03A00001, 0xE12FFF1E},
         {{0, 0x0, Flags::AtEntry}, {2, 0x0, Flags::AtExit}}},
        {"none", {0xE3140001, 0xE12FFF1E}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const BlockInfo info = block(c.words);
        ASSERT_EQ(info.conditions.size(), c.conditions.size());
        for (size_t i = 0; i < c.conditions.size(); ++i) {
            EXPECT_EQ(info.conditions[i].index, c.conditions[i].index) << i;
            EXPECT_EQ(info.conditions[i].condition, c.conditions[i].condition) << i;
            EXPECT_EQ(info.conditions[i].flags, c.conditions[i].flags) << i;
        }
    }
}

// Thumb code: only a conditional branch (beq: 0xD0xx) has a condition.
TEST(BlockAnalysis, AThumbConditionalBranchIsDecidedAtTheBlocksEnd) {
    const std::vector<uint16_t> halves = {0x2800, 0xD0FD};  // cmp r0, #0; beq
    const BlockInfo info = analyseBlock(0x80000, 4, true, [&](uint32_t at, unsigned) { return halves.at((at - 0x80000) / 2); });
    ASSERT_EQ(info.conditions.size(), 1u);
    EXPECT_EQ(info.conditions[0].index, 1u);
    EXPECT_EQ(info.conditions[0].flags, BlockCondition::Flags::AtExit);
}

}  // namespace
}  // namespace vostrel::emu
