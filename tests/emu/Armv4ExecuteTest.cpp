// The host's ARMv4 instructions on their own, against a core that is just
// registers and a few words of memory: the shifter's carry, the flags, and
// where unaligned and aborting transfers leave the registers.
#include "Armv4Execute.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace vostrel::emu {
namespace {

constexpr uint32_t kSupervisor = 0x13, kC = 1u << 29;

class FakeCore final : public Armv4Core {
public:
    uint32_t reg(unsigned n) const override { return regs[n]; }
    void setReg(unsigned n, uint32_t value) override { regs[n] = value; }
    uint32_t userReg(unsigned n) const override { return regs[n]; }
    void setUserReg(unsigned n, uint32_t value) override { regs[n] = value; }
    void setPc(uint32_t value) override { pc = value; }
    uint32_t cpsr() const override { return status; }
    void setCpsr(uint32_t value) override { status = value; }
    std::optional<uint32_t> spsr() const override { return saved; }
    std::optional<uint32_t> load(uint32_t address, unsigned width) override {
        auto it = memory.find(address & ~3u);
        if (it == memory.end()) return std::nullopt;
        const uint32_t shifted = it->second >> (8 * (address & 3));
        return width == 4 ? shifted : shifted & ((1u << (8 * width)) - 1);
    }
    bool store(uint32_t address, unsigned width, uint32_t value) override {
        auto it = memory.find(address & ~3u);
        if (it == memory.end()) return false;
        const uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1) << (8 * (address & 3));
        it->second = (it->second & ~mask) | ((value << (8 * (address & 3))) & mask);
        return true;
    }

    std::array<uint32_t, 15> regs{};
    uint32_t status = kSupervisor;
    std::optional<uint32_t> saved;
    std::optional<uint32_t> pc;
    std::map<uint32_t, uint32_t> memory;
};

struct ShiftCase {
    uint32_t word;  // r0 = r1 <shift> r2, with S
    uint32_t r1, r2;
    bool carryIn;
    uint32_t result;
    bool carryOut;
};

class ShiftByRegister : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftByRegister, GivesTheValueAndTheCarryOut) {
    const ShiftCase& c = GetParam();
    FakeCore core;
    core.regs[1] = c.r1;
    core.regs[2] = c.r2;
    core.status = kSupervisor | (c.carryIn ? kC : 0);
    ASSERT_EQ(executeArm(c.word, 0x80000, core).kind, Armv4Outcome::Kind::Done);
    EXPECT_EQ(core.regs[0], c.result);
    EXPECT_EQ((core.status & kC) != 0, c.carryOut);
}

constexpr uint32_t kMovsLsl = 0xE1B00211, kMovsLsr = 0xE1B00231, kMovsAsr = 0xE1B00251, kMovsRor = 0xE1B00271;

INSTANTIATE_TEST_SUITE_P(
    Executor, ShiftByRegister,
    ::testing::Values(ShiftCase{kMovsLsl, 0x80000001, 0, true, 0x80000001, true},  // by 0: C stays
                      ShiftCase{kMovsLsl, 0x80000001, 1, false, 0x00000002, true},
                      ShiftCase{kMovsLsl, 0x00000001, 32, false, 0, true},
                      ShiftCase{kMovsLsl, 0xFFFFFFFF, 33, true, 0, false},
                      ShiftCase{kMovsLsr, 0x80000000, 32, false, 0, true},
                      ShiftCase{kMovsLsr, 0x80000000, 0x100, true, 0x80000000, true},  // only the bottom byte counts
                      ShiftCase{kMovsAsr, 0x80000000, 40, false, 0xFFFFFFFF, true},
                      ShiftCase{kMovsRor, 0x80000001, 32, false, 0x80000001, true},
                      ShiftCase{kMovsRor, 0x00000003, 1, false, 0x80000001, true}));

TEST(Executor, ArithmeticSetsCarryAndOverflowAndTheCompareFormReturnsFromTheSpsr) {
    FakeCore core;
    core.regs[1] = 0x7FFFFFFF;
    core.regs[2] = 1;
    ASSERT_EQ(executeArm(0xE0910002, 0x80000, core).kind, Armv4Outcome::Kind::Done);  // adds r0, r1, r2
    EXPECT_EQ(core.regs[0], 0x80000000u);
    EXPECT_EQ(core.status >> 28, 0x9u);  // N and V
    core.saved = 0x200000D1;              // FIQ mode, C
    ASSERT_EQ(executeArm(0xE15FF000, 0x80000, core).kind, Armv4Outcome::Kind::Done);  // cmp pc, r0 with Rd = 15
    EXPECT_EQ(core.status, 0x200000D1u);
    EXPECT_FALSE(core.pc);
}

TEST(Executor, AnAbortedLoadWritesItsBaseBackAndKeepsItsDestination) {
    FakeCore core;
    core.regs[1] = 0x40001;  // unaligned and outside the memory
    core.regs[2] = 0x1234;
    const Armv4Outcome out = executeArm(0xE4912004, 0x80000, core);  // ldr r2, [r1], #4
    EXPECT_EQ(out.kind, Armv4Outcome::Kind::DataAbort);
    EXPECT_EQ(out.address, 0x40001u);
    EXPECT_EQ(core.regs[1], 0x40005u);
    EXPECT_EQ(core.regs[2], 0x1234u);
    EXPECT_EQ(abortedBaseWrite(0xE4912004, core)->value, 0x40009u);  // from the base as it stands now
}

TEST(Executor, StmWithTheBaseInTheListStoresItsOldValueOnlyWhenItComesFirst) {
    FakeCore core;
    core.memory = {{0x40000, 0}, {0x40004, 0}};
    core.regs[0] = 7;
    core.regs[1] = 0x40000;
    ASSERT_EQ(executeArm(0xE8A10003, 0x80000, core).kind, Armv4Outcome::Kind::Done);  // stmia r1!, {r0, r1}
    EXPECT_EQ(core.memory[0x40004], 0x40008u);  // the base came second: its new value
    core.regs[1] = 0x40000;
    ASSERT_EQ(executeArm(0xE8A10006, 0x80000, core).kind, Armv4Outcome::Kind::Done);  // stmia r1!, {r1, r2}
    EXPECT_EQ(core.memory[0x40000], 0x40000u);  // first: its old value
    EXPECT_EQ(core.regs[1], 0x40008u);
}

TEST(Executor, OnlyTheInstructionsTheEngineMisrunsAreFlagged) {
    EXPECT_TRUE(engineMisruns(0xEE100F10));   // mrc p15, 0, r0, c0, c0, 0
    EXPECT_TRUE(engineMisruns(0xE1A0011F));   // mov r0, pc, lsl r1
    EXPECT_TRUE(engineMisruns(0xE58CF000));   // str pc, [r12]
    EXPECT_TRUE(engineMisruns(0xE8B00000));   // ldmia r0!, {}
    EXPECT_FALSE(engineMisruns(0xE1A0F00E));  // mov pc, lr
    EXPECT_FALSE(engineMisruns(0xE08F0001));  // add r0, pc, r1: + 8 is right
    EXPECT_FALSE(engineMisruns(0xE12FFF1E));  // bx lr
    EXPECT_FALSE(engineMisruns(0xE59F0004));  // ldr r0, [pc, #4]
    EXPECT_FALSE(engineMisruns(0xEF123456));  // svc
}

}  // namespace
}  // namespace vostrel::emu
