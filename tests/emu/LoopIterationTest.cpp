// One iteration of a waiting loop over ranges of read values: it must
// speak for every iteration only when each of them goes the same way and
// leaves what the next one reads as it was.
#include "LoopIteration.h"

#include <gtest/gtest.h>

#include <map>

#include "MemoryMap.h"
#include "TestSupport.h"

namespace vostrel::emu {
namespace {

constexpr uint32_t kRegister = 0xFFFF0344;
constexpr uint32_t kStack = 0x40200;

// The program's code, SRAM as a map of words, and one window register
// whose reads give `range` (none: they cannot be skipped).
class Memory final : public LoopMemory {
public:
    Memory() : image_(test::program("loops")) {}
    uint32_t symbol(const char* name) const { return image_.symbolAddress(name).value(); }

    const arm::Instruction* code(uint32_t address) const override {
        const std::optional<uint32_t> w = word(address);
        if (!w) return nullptr;
        return &code_.at(address, [&] { return *w; });
    }
    std::optional<uint32_t> load(uint32_t address, unsigned width) const override {
        std::optional<uint32_t> w = word(address & ~3u);
        if (inSram(address, width)) {
            const auto it = sram.find(address & ~3u);
            w = it == sram.end() ? kSramFillPattern : it->second;
        }
        if (!w || width == 4) return w;
        return (*w >> (8 * (address & 3))) & ((1u << (8 * width)) - 1);
    }
    std::optional<ReadRange> windowRead(uint32_t address, unsigned, unsigned) const override {
        if (address != kRegister) return std::nullopt;
        return range;
    }

    std::optional<ReadRange> range;
    std::map<uint32_t, uint32_t> sram;

private:
    std::optional<uint32_t> word(uint32_t address) const {
        for (const LoadSegment& s : image_.segments())
            if (address >= s.loadAddress && address + 4 <= s.loadAddress + s.bytes.size()) {
                const uint8_t* b = &s.bytes[address - s.loadAddress];
                return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
            }
        return std::nullopt;
    }
    ElfImage image_;
    mutable LoopCode code_;
};

CoreState startState() {
    CoreState s;
    s.regs[4] = kRegister;
    s.regs[13] = kStack;
    s.cpsr = 0x1F;  // System mode, flags clear
    return s;
}

// The countdown loop with a count of 1000 read against a bound of 100.
CoreState countdownState() {
    CoreState s = startState();
    s.regs[5] = 1000;
    s.regs[8] = 100;
    return s;
}

TEST(LoopIteration, SpeaksForTheLoopOnlyWhenEveryValueGoesTheSameWay) {
    struct Case {
        const char* loop;
        ReadRange range;
        std::map<unsigned, uint32_t> regs;
        bool proven;
    } cases[] = {
        // r5 - count stays below r8, reaches it, or wraps below zero
        {"countdown", {950, 1000}, {{5, 1000}, {8, 100}}, true},
        {"countdown", {901, 1000}, {{5, 1000}, {8, 100}}, true},
        {"countdown", {900, 1000}, {{5, 1000}, {8, 100}}, false},
        {"countdown", {999, 1001}, {{5, 1000}, {8, 100}}, false},
        // a signed bound: every value negative, or some on either side of the sign
        {"signed_wait", {0x80000000, 0xFFFFFFFF}, {{8, 0}}, true},
        {"signed_wait", {0x7FFFFFF0, 0x80000010}, {{8, 0}}, false},
        {"signed_wait", {0x80000000, 0x80000010}, {{8, 0x80000011}}, true},
        {"signed_wait", {0x80000000, 0x80000011}, {{8, 0x80000011}}, false},
        // a sum that grows changes what the next iteration reads; adding 0 does not
        {"accumulate", {1, 1}, {{8, 1000}}, false},
        {"accumulate", {0, 0}, {{8, 1000}}, true},
        {"accumulate", {0, 3}, {{8, 1000}}, false},
        // a bit of a value that is a range is not known; of a single value it is
        {"bit_test", {3, 3}, {}, true},
        {"bit_test", {0, 3}, {}, false},
        {"bit_test", {4, 4}, {}, false},  // leaves the loop
        // a call that saves registers on the stack, below
        {"with_call", {10, 20}, {{8, 100}}, true},
        {"with_call", {10, 200}, {{8, 100}}, false},
        // a write to the window is no wait, a store whose condition fails is none
        {"window_store", {10, 20}, {{8, 100}}, false},
        {"skipped_store", {10, 20}, {{1, 4}, {8, 100}}, true},
        {"skipped_store", {10, 20}, {{1, 5}, {8, 100}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loop << " [" << c.range.low << ", " << c.range.high << "]");
        Memory memory;
        memory.range = c.range;
        CoreState state = startState();
        for (const auto& [r, v] : c.regs) state.regs[r] = v;
        const uint32_t head = memory.symbol(c.loop);
        // what a call pushes is on the stack from the iteration before
        memory.sram[kStack - 8] = state.regs[4];
        memory.sram[kStack - 4] = memory.symbol("with_call") + 4;
        state.regs[14] = memory.symbol("with_call") + 4;
        const auto it = runLoopIteration(head, state, memory, 64);
        EXPECT_EQ(it.has_value(), c.proven);
        if (it) {
            EXPECT_EQ(it->path.front(), head);
        }
    }
}

TEST(LoopIteration, AStoreOfAnythingButWhatMemoryHoldsIsRefused) {
    Memory memory;
    memory.range = ReadRange{10, 20};
    CoreState state = startState();
    state.regs[8] = 100;
    state.regs[14] = memory.symbol("with_call") + 4;
    memory.sram[kStack - 8] = state.regs[4];  // r4 is there, lr is not
    EXPECT_FALSE(runLoopIteration(memory.symbol("with_call"), state, memory, 64));
    memory.sram[kStack - 4] = state.regs[14];
    EXPECT_TRUE(runLoopIteration(memory.symbol("with_call"), state, memory, 64));
}

TEST(LoopIteration, WithSingleValuesItGivesTheStateAfterTheIteration) {
    Memory memory;
    memory.range = ReadRange{990, 990};
    CoreState state = countdownState();
    const uint32_t head = memory.symbol("countdown");
    const auto it = runLoopIteration(head, state, memory, 64);
    ASSERT_TRUE(it);
    EXPECT_EQ(it->instructions, 4u);
    EXPECT_EQ(it->path, (std::vector<uint32_t>{head, head + 4, head + 8, head + 12}));
    ASSERT_TRUE(it->end);
    CoreState expected = state;
    expected.regs[0] = 10;
    expected.cpsr = 0x1F | 1u << 31;  // 10 - 100: negative, a borrow (C clear), no overflow
    EXPECT_EQ(*it->end, expected);
    // A range gives no end state, though it proves the loop.
    memory.range = ReadRange{980, 990};
    const auto ranged = runLoopIteration(head, state, memory, 64);
    ASSERT_TRUE(ranged);
    EXPECT_FALSE(ranged->end);
}

// What a block observer is told of the iterations skipped: the failed
// store, not the conditional branch back that passes.
TEST(LoopIteration, ItNamesTheInstructionsWhoseConditionFailed) {
    Memory memory;
    memory.range = ReadRange{10, 20};
    CoreState state = startState();
    state.regs[1] = 4;
    state.regs[8] = 100;
    const auto it = runLoopIteration(memory.symbol("skipped_store"), state, memory, 64);
    ASSERT_TRUE(it);
    EXPECT_EQ(it->failed, (std::vector<unsigned>{2}));
    memory.range = ReadRange{950, 1000};
    const auto countdown = runLoopIteration(memory.symbol("countdown"), countdownState(), memory, 64);
    ASSERT_TRUE(countdown);
    EXPECT_TRUE(countdown->failed.empty());
}

TEST(LoopIteration, WhatItCannotFollowEndsTheRun) {
    Memory memory;
    memory.range = ReadRange{950, 1000};
    CoreState state = countdownState();
    const uint32_t head = memory.symbol("countdown");
    EXPECT_TRUE(runLoopIteration(head, state, memory, 4));
    EXPECT_FALSE(runLoopIteration(head, state, memory, 3));  // longer than allowed
    memory.range.reset();                                   // a read that cannot be skipped
    EXPECT_FALSE(runLoopIteration(head, state, memory, 64));
    memory.range = ReadRange{950, 1000};
    state.cpsr |= 1u << 5;  // Thumb state
    EXPECT_FALSE(runLoopIteration(head, state, memory, 64));
    state.cpsr &= ~(1u << 5);
    state.regs[4] = kRegister + 2;  // unaligned: the host's to run the ARMv4 way
    EXPECT_FALSE(runLoopIteration(head, state, memory, 64));
}

}  // namespace
}  // namespace vostrel::emu
