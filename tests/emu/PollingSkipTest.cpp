// The polling skip on the core: timerpoll waits on a timer count that
// changes every few iterations and on a status bit, and whatever the skip
// leaves out, the firmware must see and do the same at the same times, and
// a stop anywhere must find the core as without the skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Machine.h"
#include "TestSupport.h"

namespace vostrel::emu {
namespace {

constexpr uint32_t kTimer = 0xFFFF0344;
constexpr uint32_t kData = 0xFFFF0700;
constexpr uint32_t kStatus = 0xFFFF0714;
constexpr Cycles kTick = 640;  // cycles per timer tick: a period of 1000 ticks is 640 000 cycles

// A timer that runs down from 0xFFFFFFF0 a tick every kTick cycles, and a
// receiver whose characters arrive at set times and wait (status bit 0)
// until the data register is read. It keeps every access.
class TimerAndReceiver final : public Peripherals {
public:
    explicit TimerAndReceiver(std::vector<std::pair<Cycles, uint32_t>> arrivals) : arrivals_(std::move(arrivals)) {}

    uint32_t read(uint32_t address, unsigned width, Cycles when) override {
        land(when);
        uint32_t value = 0;
        if (address == kTimer) value = count(when);
        if (address == kStatus) value = waiting_ ? 1 : 0;
        if (address == kData && waiting_) {
            value = *waiting_;
            waiting_.reset();
        }
        accesses.push_back({address, width, false, value, when});
        return value;
    }
    void write(uint32_t address, unsigned width, uint32_t value, Cycles when) override {
        land(when);
        accesses.push_back({address, width, true, value, when});
    }
    Cycles nextChangeOf(uint32_t address) const override {
        if (address == kTimer) return (last_ / kTick + 1) * kTick;
        if (address == kStatus) return next_ < arrivals_.size() ? arrivals_[next_].first : kNever;
        return kNever;
    }
    std::optional<ReadRange> readRange(uint32_t address, unsigned, Cycles from, Cycles until) const override {
        if (address == kTimer) return ReadRange{count(until), count(from)};
        if (address == kStatus && nextChangeOf(kStatus) > until) return ReadRange{waiting_ ? 1u : 0u, waiting_ ? 1u : 0u};
        return std::nullopt;  // a data read takes the character
    }

    std::vector<test::Access> accesses;

private:
    static uint32_t count(Cycles when) { return 0xFFFFFFF0u - static_cast<uint32_t>(when / kTick); }
    void land(Cycles when) {
        last_ = when;
        while (next_ < arrivals_.size() && arrivals_[next_].first <= when) waiting_ = arrivals_[next_++].second;
    }
    std::vector<std::pair<Cycles, uint32_t>> arrivals_;
    size_t next_ = 0;
    std::optional<uint32_t> waiting_;
    Cycles last_ = 0;
};

struct Outcome {
    std::vector<test::Access> accesses;
    StopReason reason;
    uint64_t instructions, skipped, skips;
    std::array<uint32_t, 16> regs;
    uint32_t cpsr;
    std::vector<uint8_t> sram;
};

Outcome run(bool idleSkip, Cycles limit, uint32_t periods = 3,
            std::vector<std::pair<Cycles, uint32_t>> arrivals = {{700'000, 'a'}, {700'500, 'b'}, {1'500'003, 'c'}},
            const char* program = "timerpoll") {
    const ElfImage image = test::program(program);
    TimerAndReceiver board(std::move(arrivals));
    MachineConfig config;
    config.idleSkip = idleSkip;
    Machine machine(image, board, config);
    machine.setReg(9, periods);
    Outcome o{};
    o.reason = machine.runUntil(limit);
    o.accesses = board.accesses;
    o.instructions = machine.instructions();
    o.skipped = machine.skippedInstructions();
    o.skips = machine.counters().skips;
    for (unsigned r = 0; r < 16; ++r) o.regs[r] = machine.reg(r);
    o.cpsr = machine.cpsr();
    o.sram.assign(machine.sram().begin(), machine.sram().end());
    return o;
}

std::vector<test::Access> writes(const std::vector<test::Access>& accesses) {
    std::vector<test::Access> w;
    std::copy_if(accesses.begin(), accesses.end(), std::back_inserter(w), [](const test::Access& a) { return a.write; });
    return w;
}

TEST(PollingSkip, TheFirmwareDoesTheSameAtTheSameTimes) {
    const Outcome slow = run(false, Cycles{10} * board::kCoreClockHz);
    const Outcome fast = run(true, Cycles{10} * board::kCoreClockHz);
    ASSERT_EQ(slow.reason, StopReason::SemihostingExit);
    ASSERT_EQ(fast.reason, StopReason::SemihostingExit);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_EQ(fast.regs, slow.regs);
    EXPECT_EQ(fast.sram, slow.sram);
    // The timer's start, the three echoes and the three periods, at the same times.
    EXPECT_EQ(writes(fast.accesses).size(), 8u);
    EXPECT_EQ(writes(fast.accesses), writes(slow.accesses));
    // Every read made with the skip is one the loop made without it.
    for (const test::Access& access : fast.accesses)
        EXPECT_NE(std::find(slow.accesses.begin(), slow.accesses.end(), access), slow.accesses.end())
            << std::hex << access.address << " at " << std::dec << access.when;
    // Most of the waiting is skipped, in a few dozen looks at the loop.
    EXPECT_GT(fast.skipped, fast.instructions * 9 / 10);
    EXPECT_LT(fast.accesses.size(), slow.accesses.size() / 100);
}

// Inside a wait, right after a character, at a period's end and past it,
// at each cycle of a few iterations' time, so that some stops come right
// after a skip: the core, its stack and what it did so far are as without
// the skip.
TEST(PollingSkip, AStopAnywhereFindsTheCoreAsWithoutTheSkip) {
    std::vector<Cycles> limits;
    for (Cycles around : {Cycles{300'000}, Cycles{700'040}, Cycles{1'279'990}})
        for (Cycles k = 0; k < 32; ++k) limits.push_back(around + k);  // an iteration is 24 cycles
    for (Cycles limit : limits) {
        SCOPED_TRACE(limit);
        const Outcome slow = run(false, limit);
        const Outcome fast = run(true, limit);
        ASSERT_EQ(slow.reason, StopReason::TimeLimit);
        ASSERT_EQ(fast.reason, StopReason::TimeLimit);
        EXPECT_EQ(fast.instructions, slow.instructions);
        EXPECT_EQ(fast.regs, slow.regs);
        EXPECT_EQ(fast.cpsr, slow.cpsr);
        EXPECT_EQ(fast.sram, slow.sram);
        EXPECT_EQ(writes(fast.accesses), writes(slow.accesses));
    }
}

// With characters arriving faster than the loop can wait in between, and
// none at all, the skip still changes nothing.
TEST(PollingSkip, BusyAndQuietInputsChangeNothingEither) {
    std::vector<std::pair<Cycles, uint32_t>> burst;
    for (Cycles t = 100'000; t < 110'000; t += 97) burst.emplace_back(t, 'x');
    for (const auto& arrivals : {burst, std::vector<std::pair<Cycles, uint32_t>>{}}) {
        const Outcome slow = run(false, Cycles{10} * board::kCoreClockHz, 2, arrivals);
        const Outcome fast = run(true, Cycles{10} * board::kCoreClockHz, 2, arrivals);
        ASSERT_EQ(fast.reason, StopReason::SemihostingExit);
        EXPECT_EQ(fast.instructions, slow.instructions);
        EXPECT_EQ(fast.regs, slow.regs);
        EXPECT_EQ(writes(fast.accesses), writes(slow.accesses));
        EXPECT_GT(fast.skips, 0u);
    }
}

// While a watchpoint looks at every instruction there is no skip, and the
// accesses made then are kept for none: once it is gone, the skip finds the
// loop again from what the engine runs from then on, and the firmware still
// does the same at the same times.
TEST(PollingSkip, ComesBackOnceEveryInstructionIsNoLongerLookedAt) {
    constexpr Cycles kWatched = 300'000;
    const Outcome slow = run(false, Cycles{10} * board::kCoreClockHz);
    const ElfImage image = test::program("timerpoll");
    TimerAndReceiver board({{700'000, 'a'}, {700'500, 'b'}, {1'500'003, 'c'}});
    Machine machine(image, board);
    machine.setReg(9, 3);
    const Watch unwritten{kSramBase + kSramSize / 2, 4, false, true};
    ASSERT_TRUE(machine.addWatch(unwritten));
    ASSERT_EQ(machine.runUntil(kWatched), StopReason::TimeLimit);
    EXPECT_EQ(machine.skippedInstructions(), 0u);
    ASSERT_TRUE(machine.removeWatch(unwritten));
    ASSERT_EQ(machine.runUntil(Cycles{10} * board::kCoreClockHz), StopReason::SemihostingExit);
    EXPECT_EQ(machine.instructions(), slow.instructions);
    EXPECT_GT(machine.skippedInstructions(), (slow.instructions - kWatched / kCyclesPerInstruction) * 9 / 10);
    for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(machine.reg(r), slow.regs[r]) << "r" << r;
    EXPECT_EQ(writes(board.accesses), writes(slow.accesses));
}

// mixedpoll's iterations compute from the count with most kinds of
// instruction: the core the skip leaves at each stop must be the one the
// engine's own run of every iteration leaves.
TEST(PollingSkip, TheCoreAfterASkipIsTheEnginesToEveryInstruction) {
    const Outcome whole = run(true, Cycles{10} * board::kCoreClockHz, 0, {}, "mixedpoll");
    ASSERT_EQ(whole.reason, StopReason::SemihostingExit);
    EXPECT_GT(whole.skipped, whole.instructions / 2);
    // At each cycle of an iteration's time (the loop is one block, and a
    // stop comes where a block starts), so that some stops come right after
    // a skip, before the engine has run an iteration again.
    std::vector<Cycles> limits;
    for (Cycles around : {20 * kTick, 101 * kTick + 5, 170 * kTick})
        for (Cycles k = 0; k < 56; ++k) limits.push_back(around + k);  // an iteration is 52 cycles
    for (Cycles limit : limits) {
        SCOPED_TRACE(limit);
        const Outcome slow = run(false, limit, 0, {}, "mixedpoll");
        const Outcome fast = run(true, limit, 0, {}, "mixedpoll");
        ASSERT_EQ(fast.reason, StopReason::TimeLimit);
        EXPECT_EQ(fast.instructions, slow.instructions);
        EXPECT_EQ(fast.regs, slow.regs);
        EXPECT_EQ(fast.cpsr, slow.cpsr);
        EXPECT_EQ(fast.sram, slow.sram);
    }
}

}  // namespace
}  // namespace vostrel::emu
