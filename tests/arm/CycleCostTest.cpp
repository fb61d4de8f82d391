// The cycle table: each instruction class, ARM and Thumb, with the cycles
// the ARM7TDMI's tables give it, counted here by hand from those rules;
// the multiplier's early termination; wait states charged per access.
// The words are what arm-none-eabi-as makes of the text.
#include "CycleCost.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vostrel::arm {

// Prints a CycleCost for GoogleTest when a comparison below fails; it stays outside the unnamed
// namespace, beside the type, so that argument-dependent lookup finds it. The tests follow a cost
// through its stages: a word is decoded, cycleCost gives the part known from the instruction
// alone, multiplierCost adds what depends on the multiplier's value, and clockCycles turns the
// counts into clocks with wait states. Code and data accesses, sequential and not, are counted
// apart until that last stage because each can have its own wait.
void PrintTo(const CycleCost& c, std::ostream* os) {
    *os << "{codeS " << c.codeS << ", codeN " << c.codeN << ", dataS " << c.dataS << ", dataN " << c.dataN
        << ", I " << c.internal << "}";
}

namespace {

// An instruction as the board reads it: an ARM word, or a Thumb halfword
// with the one after it.
struct Code {
    bool thumb;
    uint32_t word;
    // Matters only in Thumb, where a BL is a pair of halfwords. The default 0 is not a second half
    // of BL, so a first half given without it is decoded on its own.
    uint16_t next = 0;
    // Chooses the decoder by the thumb flag. The halfword is narrowed from the 32-bit word, and
    // next is ignored for an ARM instruction.
    Instruction decoded() const {
        return thumb ? decodeThumb(static_cast<uint16_t>(word), next) : decodeArm(word);
    }
};
constexpr Code arm(uint32_t word) { return {false, word}; }
constexpr Code thumb(uint16_t half, uint16_t next = 0) { return {true, half, next}; }

struct CostCase {
    const char* text;
    Code code;
    CycleCost want;
};

class InstructionCost : public ::testing::TestWithParam<CostCase> {};

// cycleCost does not weigh the condition: addne pc and add pc expect the same cost. The cost of a
// failed condition is the separate constant kConditionFailed, so a caller has to choose between
// the two.
TEST_P(InstructionCost, IsTheTablesWhenItsConditionPasses) {
    EXPECT_EQ(cycleCost(GetParam().code.decoded()), GetParam().want) << GetParam().text;
}

// The base is one sequential fetch. A shift by a register adds an internal cycle, and writing the
// pc adds one sequential and one non-sequential fetch to refill the pipeline. Both add up: add pc,
// r0, r1, lsl r2 is 1S, plus 1I, plus 1S and 1N, which gives codeS 2, codeN 1 and internal 1.
INSTANTIATE_TEST_SUITE_P(
    DataProcessing, InstructionCost,
    ::testing::Values(
        CostCase{"add r0, r1, #1", arm(0xE2810001), {.codeS = 1}},
        CostCase{"cmp r0, r1", arm(0xE1500001), {.codeS = 1}},
        CostCase{"lsls r0, r1, r2: Rs read in an internal cycle", arm(0xE1B00211), {.codeS = 1, .internal = 1}},
        CostCase{"mov pc, lr: the pipeline refilled", arm(0xE1A0F00E), {.codeS = 2, .codeN = 1}},
        CostCase{"movs pc, lr", arm(0xE1B0F00E), {.codeS = 2, .codeN = 1}},
        CostCase{"add pc, r0, r1, lsl r2", arm(0xE080F211), {.codeS = 2, .codeN = 1, .internal = 1}},
        CostCase{"addne pc, r0, r1, lsl r2", arm(0x1080F211), {.codeS = 2, .codeN = 1, .internal = 1}},
        CostCase{"mrs r0, cpsr", arm(0xE10F0000), {.codeS = 1}},
        CostCase{"msr cpsr_c, r0", arm(0xE121F000), {.codeS = 1}},
        CostCase{"msr cpsr_f, #0xf0000000", arm(0xE328F20F), {.codeS = 1}}));

// A load costs 1S of code, 1N of data and an internal cycle to bring the value into its register;
// loading the pc adds the refill. A store has no internal cycle, and its code fetch counts as
// non-sequential because the data access breaks the run of fetches. Width, sign and indexing make
// no difference. A swap makes two data accesses, both non-sequential.
INSTANTIATE_TEST_SUITE_P(
    SingleTransfers, InstructionCost,
    ::testing::Values(
        CostCase{"ldr r0, [r1]", arm(0xE5910000), {.codeS = 1, .dataN = 1, .internal = 1}},
        CostCase{"ldrb r0, [r1, r2, lsl #2]", arm(0xE7D10102), {.codeS = 1, .dataN = 1, .internal = 1}},
        CostCase{"ldr pc, [sp], #4", arm(0xE49DF004), {.codeS = 2, .codeN = 1, .dataN = 1, .internal = 1}},
        CostCase{"ldrne pc, [sp], #4", arm(0x149DF004), {.codeS = 2, .codeN = 1, .dataN = 1, .internal = 1}},
        CostCase{"str r0, [r1, #4]!", arm(0xE5A10004), {.codeN = 1, .dataN = 1}},
        CostCase{"strb r0, [r1]", arm(0xE5C10000), {.codeN = 1, .dataN = 1}},
        CostCase{"strcs r0, [r1]", arm(0x25810000), {.codeN = 1, .dataN = 1}},
        CostCase{"ldrh r0, [r1, #2]", arm(0xE1D100B2), {.codeS = 1, .dataN = 1, .internal = 1}},
        CostCase{"ldrsb r0, [r1]", arm(0xE1D100D0), {.codeS = 1, .dataN = 1, .internal = 1}},
        CostCase{"ldrsh r0, [r1, -r2]", arm(0xE11100F2), {.codeS = 1, .dataN = 1, .internal = 1}},
        CostCase{"strh r0, [r1]", arm(0xE1C100B0), {.codeN = 1, .dataN = 1}},
        CostCase{"swp r0, r1, [r2]", arm(0xE1020091), {.codeS = 1, .dataN = 2, .internal = 1}},
        CostCase{"swpb r0, r1, [r2]", arm(0xE1420091), {.codeS = 1, .dataN = 2, .internal = 1}}));

// For n registers the first data access is non-sequential and the other n - 1 are sequential. r4
// to r11 with pc is nine registers, so dataS is 8 and dataN is 1; a single register leaves dataS
// at 0. Loads keep their internal cycle and stores their non-sequential code fetch, and only a
// load with the pc in its list adds the refill.
INSTANTIATE_TEST_SUITE_P(
    BlockTransfers, InstructionCost,
    ::testing::Values(
        CostCase{"ldmia r0, {r1}", arm(0xE8900002), {.codeS = 1, .dataN = 1, .internal = 1}},
        CostCase{"ldmia r0, {r0-r14}", arm(0xE8907FFF), {.codeS = 1, .dataS = 14, .dataN = 1, .internal = 1}},
        CostCase{"ldmia sp, {r0-r15}", arm(0xE89DFFFF),
                 {.codeS = 2, .codeN = 1, .dataS = 15, .dataN = 1, .internal = 1}},
        CostCase{"ldmfd sp!, {r4, pc}", arm(0xE8BD8010),
                 {.codeS = 2, .codeN = 1, .dataS = 1, .dataN = 1, .internal = 1}},
        CostCase{"ldmeqfd sp!, {r4-r11, pc}", arm(0x08BD8FF0),
                 {.codeS = 2, .codeN = 1, .dataS = 8, .dataN = 1, .internal = 1}},
        CostCase{"stmia r0, {r1}", arm(0xE8800002), {.codeN = 1, .dataN = 1}},
        CostCase{"stmdb r0, {r0-r15}", arm(0xE900FFFF), {.codeN = 1, .dataS = 15, .dataN = 1}},
        CostCase{"stmfd sp!, {r4, lr}", arm(0xE92D4010), {.codeN = 1, .dataS = 1, .dataN = 1}}));

// Every case here ends in a refill, so all have 2S and 1N of code. Words that take the undefined
// instruction trap, including a coprocessor access that nobody answers, cost one internal cycle
// more than swi.
INSTANTIATE_TEST_SUITE_P(
    FlowAndExceptions, InstructionCost,
    ::testing::Values(
        CostCase{"b .", arm(0xEAFFFFFE), {.codeS = 2, .codeN = 1}},
        CostCase{"bl .", arm(0xEBFFFFFE), {.codeS = 2, .codeN = 1}},
        CostCase{"blgt .", arm(0xCBFFFFFE), {.codeS = 2, .codeN = 1}},
        CostCase{"bx lr", arm(0xE12FFF1E), {.codeS = 2, .codeN = 1}},
        CostCase{"swi 0", arm(0xEF000000), {.codeS = 2, .codeN = 1}},
        CostCase{"an undefined instruction", arm(0xE7F000F0), {.codeS = 2, .codeN = 1, .internal = 1}},
        CostCase{"mrc p15, 0, r0, c1, c0, 0 (no coprocessor answers)", arm(0xEE110F10),
                 {.codeS = 2, .codeN = 1, .internal = 1}},
        CostCase{"the unconditional space", arm(0xF5D1F000), {.codeS = 2, .codeN = 1, .internal = 1}}));

// The costs follow the same rules as ARM's, with push counted as a block store and pop as a block
// load. push {r0-r7, lr} is nine registers, hence dataS 8 and dataN 1. A BL decoded as a pair
// costs 3S and 1N: 1S for the first half, which only prepares lr, and 2S and 1N for the second,
// which branches.
INSTANTIATE_TEST_SUITE_P(
    Thumb, InstructionCost,
    ::testing::Values(
        CostCase{"adds r0, r1, r2", thumb(0x1888), {.codeS = 1}},
        CostCase{"lsls r1, r2 (by a register)", thumb(0x4091), {.codeS = 1, .internal = 1}},
        CostCase{"rors r1, r2", thumb(0x41D1), {.codeS = 1, .internal = 1}},
        CostCase{"add r2, pc, #8", thumb(0xA202), {.codeS = 1}},
        CostCase{"sub sp, #16", thumb(0xB084), {.codeS = 1}},
        CostCase{"mov pc, lr", thumb(0x46F7), {.codeS = 2, .codeN = 1}},
        CostCase{"add pc, r1", thumb(0x448F), {.codeS = 2, .codeN = 1}},
        CostCase{"ldr r3, [pc, #4]", thumb(0x4B01), {.codeS = 1, .dataN = 1, .internal = 1}},
        CostCase{"ldrsh r1, [r2, r3]", thumb(0x5ED1), {.codeS = 1, .dataN = 1, .internal = 1}},
        CostCase{"str r1, [r3, #4]", thumb(0x6059), {.codeN = 1, .dataN = 1}},
        CostCase{"strh r1, [r2, #2]", thumb(0x8051), {.codeN = 1, .dataN = 1}},
        CostCase{"stmia r2!, {r0, r1}", thumb(0xC203), {.codeN = 1, .dataS = 1, .dataN = 1}},
        CostCase{"ldmia r0!, {r1-r7}", thumb(0xC8FE), {.codeS = 1, .dataS = 6, .dataN = 1, .internal = 1}},
        CostCase{"push {r0}", thumb(0xB401), {.codeN = 1, .dataN = 1}},
        CostCase{"push {lr}", thumb(0xB500), {.codeN = 1, .dataN = 1}},
        CostCase{"push {r4-r7, lr}", thumb(0xB5F0), {.codeN = 1, .dataS = 4, .dataN = 1}},
        CostCase{"push {r0-r7, lr}", thumb(0xB5FF), {.codeN = 1, .dataS = 8, .dataN = 1}},
        CostCase{"pop {r0}", thumb(0xBC01), {.codeS = 1, .dataN = 1, .internal = 1}},
        CostCase{"pop {pc}", thumb(0xBD00), {.codeS = 2, .codeN = 1, .dataN = 1, .internal = 1}},
        CostCase{"pop {r4-r7, pc}", thumb(0xBDF0), {.codeS = 2, .codeN = 1, .dataS = 4, .dataN = 1, .internal = 1}},
        CostCase{"pop {r0-r7, pc}", thumb(0xBDFF), {.codeS = 2, .codeN = 1, .dataS = 8, .dataN = 1, .internal = 1}},
        CostCase{"bx lr", thumb(0x4770), {.codeS = 2, .codeN = 1}},
        CostCase{"b .+6", thumb(0xE001), {.codeS = 2, .codeN = 1}},
        CostCase{"beq . taken", thumb(0xD0FE), {.codeS = 2, .codeN = 1}},
        CostCase{"bne . taken", thumb(0xD1FE), {.codeS = 2, .codeN = 1}},
        CostCase{"swi 0xab", thumb(0xDFAB), {.codeS = 2, .codeN = 1}},
        CostCase{"bl .+0x1004, both halves", thumb(0xF001, 0xF800), {.codeS = 3, .codeN = 1}},
        CostCase{"bl's first half alone", thumb(0xF001), {.codeS = 1}},
        CostCase{"bl's second half alone", thumb(0xF800), {.codeS = 2, .codeN = 1}},
        CostCase{"the undefined conditional branch", thumb(0xDE00), {.codeS = 2, .codeN = 1, .internal = 1}}));

// Keeps the total independent of how the pair is decoded, as one instruction or as two separate
// halves.
TEST(BlPair, CostsItsTwoHalves) {
    EXPECT_EQ(cycleCost(decodeThumb(0xF001, 0xF800)), cycleCost(decodeThumb(0xF001)) + cycleCost(decodeThumb(0xF800)));
}

// Taken, a conditional branch refills the pipeline; not taken, it costs
// what any instruction whose condition fails costs: the fetch after it.
TEST(ConditionalThumbBranch, RefillsWhenTakenAndOnlyFetchesWhenNot) {
    const Instruction beq = decodeThumb(0xD0FE);
    // Fatal on failure, since the cost below is also that of an unconditional branch and would
    // prove nothing about a conditional one.
    ASSERT_EQ(beq.condition, 0);  // EQ: the flags decide
    EXPECT_EQ(cycleCost(beq), (CycleCost{.codeS = 2, .codeN = 1}));
    EXPECT_EQ(kConditionFailed, (CycleCost{.codeS = 1}));
}

// Exception entry other than SWI's, as the engine performs it.
TEST(ExceptionEntry, BranchesToTheVector) { EXPECT_EQ(kExceptionEntry, (CycleCost{.codeS = 2, .codeN = 1})); }

// One multiplier with the internal cycles it takes in each reading. The two counts differ only
// when the top bits are ones, since a signed multiply can stop there and an unsigned one cannot.
struct TerminationCase {
    uint32_t multiplier;
    unsigned signedM;    // MUL, MLA, SMULL, SMLAL
    unsigned unsignedM;  // UMULL, UMLAL
};

class EarlyTermination : public ::testing::TestWithParam<TerminationCase> {};

TEST_P(EarlyTermination, StopsOnceTheBitsLeftAreAllSign) {
    const TerminationCase& c = GetParam();
    // The second argument is true for an unsigned multiplier.
    EXPECT_EQ(multiplierCycles(c.multiplier, false), c.signedM) << std::hex << "0x" << c.multiplier;
    EXPECT_EQ(multiplierCycles(c.multiplier, true), c.unsignedM) << std::hex << "0x" << c.multiplier;
}

// The count is 1 if bits 8 to 31 are all alike, 2 if bits 16 to 31 are, 3 if bits 24 to 31 are,
// and otherwise 4; unsigned, alike means zeros only. The low bits do not count: 0xFFFFFF00 takes 1
// cycle signed although its low byte is 0. 0xFFFFFEFF has a zero in bit 8 but ones from bit 16 up,
// so it takes 2 signed and 4 unsigned. The values sit on both sides of each boundary.
INSTANTIATE_TEST_SUITE_P(
    Multipliers, EarlyTermination,
    ::testing::Values(TerminationCase{0x00000000, 1, 1}, TerminationCase{0x000000FF, 1, 1},
                      TerminationCase{0x00000100, 2, 2}, TerminationCase{0x0000FFFF, 2, 2},
                      TerminationCase{0x00010000, 3, 3}, TerminationCase{0x00FFFFFF, 3, 3},
                      TerminationCase{0x01000000, 4, 4}, TerminationCase{0x7FFFFFFF, 4, 4},
                      TerminationCase{0x80000000, 4, 4}, TerminationCase{0xFFFFFFFF, 1, 4},
                      TerminationCase{0xFFFFFF00, 1, 4}, TerminationCase{0xFFFFFF80, 1, 4},
                      TerminationCase{0xFFFFFEFF, 2, 4}, TerminationCase{0xFFFF0000, 2, 4},
                      TerminationCase{0xFFFF00FF, 2, 4}, TerminationCase{0xFFFEFFFF, 3, 4},
                      TerminationCase{0xFF000000, 3, 4}, TerminationCase{0xFEFFFFFF, 4, 4}));

struct MultiplyCase {
    const char* text;
    Code code;
    // The value held in Rs, given apart because the instruction word names only the register.
    uint32_t multiplier;
    CycleCost want;
};

class MultiplyCost : public ::testing::TestWithParam<MultiplyCase> {};

TEST_P(MultiplyCost, AddsTheMultipliersCyclesToTheStaticCost) {
    const MultiplyCase& c = GetParam();
    const Instruction in = c.code.decoded();
    // The sum must be complete: cycleCost leaves out the multiplier's cycles, so a caller that
    // skips multiplierCost charges a multiply too little.
    EXPECT_EQ(cycleCost(in) + multiplierCost(in, c.multiplier), c.want)
        << c.text << std::hex << ", Rs 0x" << c.multiplier;
}

// With m the cycles from early termination, the internal count is m for mul, m + 1 for mla and for
// the long multiplies, and m + 2 for the long accumulating ones. umlal with 0xFFFFFF00 has m = 4
// as an unsigned multiplier and so 6, whereas smull with 0xFFFF8000 has m = 2 and so 3. The last
// case has a large multiplier value but no multiply, and must add nothing.
INSTANTIATE_TEST_SUITE_P(
    Multiplies, MultiplyCost,
    ::testing::Values(
        MultiplyCase{"mul r0, r1, r2", arm(0xE0000291), 0x00000000, {.codeS = 1, .internal = 1}},
        MultiplyCase{"mul r0, r1, r2", arm(0xE0000291), 0x00000100, {.codeS = 1, .internal = 2}},
        MultiplyCase{"mul r0, r1, r2", arm(0xE0000291), 0xFFFFFF00, {.codeS = 1, .internal = 1}},
        MultiplyCase{"mul r0, r1, r2", arm(0xE0000291), 0x00FFFFFF, {.codeS = 1, .internal = 3}},
        MultiplyCase{"mulne r0, r1, r2", arm(0x10000291), 0x80000000, {.codeS = 1, .internal = 4}},
        MultiplyCase{"mla r0, r1, r2, r3", arm(0xE0203291), 0x000000FF, {.codeS = 1, .internal = 2}},
        MultiplyCase{"mla r0, r1, r2, r3", arm(0xE0203291), 0x80000000, {.codeS = 1, .internal = 5}},
        MultiplyCase{"umull r0, r1, r2, r3", arm(0xE0810392), 0x00000000, {.codeS = 1, .internal = 2}},
        MultiplyCase{"umull r0, r1, r2, r3", arm(0xE0810392), 0xFFFFFFFF, {.codeS = 1, .internal = 5}},
        MultiplyCase{"smull r0, r1, r2, r3", arm(0xE0C10392), 0xFFFFFFFF, {.codeS = 1, .internal = 2}},
        MultiplyCase{"smull r0, r1, r2, r3", arm(0xE0C10392), 0xFFFF8000, {.codeS = 1, .internal = 3}},
        MultiplyCase{"umlal r0, r1, r2, r3", arm(0xE0A10392), 0x00000100, {.codeS = 1, .internal = 4}},
        MultiplyCase{"umlal r0, r1, r2, r3", arm(0xE0A10392), 0xFFFFFF00, {.codeS = 1, .internal = 6}},
        MultiplyCase{"smlal r0, r1, r2, r3", arm(0xE0E10392), 0xFFFFFF80, {.codeS = 1, .internal = 3}},
        MultiplyCase{"smlal r0, r1, r2, r3", arm(0xE0E10392), 0x7FFFFFFF, {.codeS = 1, .internal = 6}},
        MultiplyCase{"muls r1, r2 (Thumb)", thumb(0x4351), 0x00010000, {.codeS = 1, .internal = 3}},
        MultiplyCase{"add r0, r1, r2: no multiplier", arm(0xE0810002), 0x80000000, {.codeS = 1}}));

// Counts of accesses with the clocks they take, first without waits and then with them. atSlow is
// atZero plus each count times its own wait.
struct WaitCase {
    const char* text;
    CycleCost cost;
    uint64_t atZero;
    uint64_t atSlow;  // with kSlow's wait states
};

// Each kind of access a different wait, so that one charged at another's
// shows: code S 1, code N 2, data S 3, data N 5.
constexpr WaitStates kSlow{.codeS = 1, .codeN = 2, .dataS = 3, .dataN = 5};

class WaitStateArithmetic : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitStateArithmetic, ChargesEachAccessItsRegionsWaits) {
    const WaitCase& c = GetParam();
    EXPECT_EQ(clockCycles(c.cost, WaitStates{}), c.atZero) << c.text;
    // Without waits each access and each internal cycle is one clock, so total() and clockCycles
    // must agree.
    EXPECT_EQ(c.cost.total(), c.atZero) << c.text;
    EXPECT_EQ(clockCycles(c.cost, kSlow), c.atSlow) << c.text;
}

// The expected sums are left unfolded to show each term. For ldm of 16 registers the 20 cycles
// gain 2 x 1 and 1 x 2 for code, then 15 x 3 and 1 x 5 for data; the internal cycle gains nothing.
// In the last case 0x80000000 cycles with one wait each make 0x100000000, which a 32-bit product
// or sum would lose.
INSTANTIATE_TEST_SUITE_P(
    Costs, WaitStateArithmetic,
    ::testing::Values(
        WaitCase{"add: 1S code", {.codeS = 1}, 1, 1 + 1},
        WaitCase{"ldr: 1S code, 1N data, 1I", {.codeS = 1, .dataN = 1, .internal = 1}, 3, 3 + 1 + 5},
        WaitCase{"str: 1N code, 1N data", {.codeN = 1, .dataN = 1}, 2, 2 + 2 + 5},
        WaitCase{"b: 2S 1N code", {.codeS = 2, .codeN = 1}, 3, 3 + 2 + 2},
        WaitCase{"swp: 1S code, 2N data, 1I", {.codeS = 1, .dataN = 2, .internal = 1}, 4, 4 + 1 + 10},
        WaitCase{"ldm of 16 with the pc", {.codeS = 2, .codeN = 1, .dataS = 15, .dataN = 1, .internal = 1}, 20,
                 20 + 2 + 2 + 45 + 5},
        WaitCase{"stm of 16", {.codeN = 1, .dataS = 15, .dataN = 1}, 17, 17 + 2 + 45 + 5},
        WaitCase{"a long run's sum, past 32 bits once waited", {.codeS = 0x80000000}, 0x80000000,
                 0x100000000}));

// A block's cost summed once, then waited, is what its instructions cost one by one.
TEST(BlockSum, WaitsAsItsInstructionsDo) {
    const Instruction block[] = {decodeArm(0xE5910000), decodeArm(0xE0810002), decodeArm(0xE92D4010),
                                 decodeArm(0xE1020091), decodeArm(0xE1A0F00E)};  // ldr, add, stmfd, swp, mov pc
    // Relies on a new CycleCost starting with all its counts at zero.
    CycleCost sum;
    uint64_t oneByOne = 0;
    for (const Instruction& in : block) {
        sum += cycleCost(in);
        oneByOne += clockCycles(cycleCost(in), kSlow);
    }
    EXPECT_EQ(sum, (CycleCost{.codeS = 5, .codeN = 2, .dataS = 1, .dataN = 4, .internal = 2}));
    // Holds because waiting is linear in the counts. The instructions take 9, 2, 13, 15 and 7
    // clocks with kSlow, 46 in all, and the block's sum gives 14 cycles plus 5 + 4 + 3 + 20 of
    // waits, also 46. A rounding or a fixed charge per call in clockCycles would break this.
    EXPECT_EQ(clockCycles(sum, kSlow), oneByOne);
}

}  // namespace
}  // namespace vostrel::arm
