#include "ConditionRecorder.h"

#include <optional>

#include "EngineRegisters.h"

namespace vostrel::emu {

uint32_t ConditionRecorder::readCpsr() const {
    uint32_t value = 0;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &value);
    return value;
}

void ConditionRecorder::entered(const BlockInfo& info, uint64_t entry) {
    observed_ = &info;
    entry_ = entry;
    hooked_.clear();
    // Those decided at the entry come first, if any.
    if (!info.conditions.empty() && info.conditions.front().flags == BlockCondition::Flags::AtEntry)
        entryCpsr_ = readCpsr();
}

void ConditionRecorder::finishObserved(uint32_t count) {
    observer_->ran(*observed_, count, outcomesOf(*observed_, count));
    observed_ = nullptr;
}

void ConditionRecorder::conditionAt(const BlockInfo* running, uint32_t address, uint32_t condition, uint32_t cpsr) {
    if (!running || address - running->address >= running->size) return;
    const auto index = static_cast<uint16_t>((address - running->address) / (running->thumb ? 2 : 4));
    hooked_.push_back({index, conditionPasses(condition, cpsr)});
}

// Of the block's first `count` instructions. A code hook's outcome, where
// one came, holds; else the flags where the block started or where it
// stopped decide (a block cut short stops where its last instruction
// left them). They are kept as the block's entry's, for the skips.
std::span<const ConditionOutcome> ConditionRecorder::outcomesOf(const BlockInfo& info, uint32_t count) {
    std::vector<ConditionOutcome>& outcomes = recent_[(entry_ - 1) % kRecentBlocks];
    outcomes.clear();
    std::optional<uint32_t> exitCpsr;  // read once, if any needs it
    for (const BlockCondition& c : info.conditions) {
        if (c.index >= count) break;
        if (c.flags != BlockCondition::Flags::AtEntry && !exitCpsr) exitCpsr = readCpsr();
        bool passed = conditionPasses(c.condition, c.flags == BlockCondition::Flags::AtEntry ? entryCpsr_ : *exitCpsr);
        for (const ConditionOutcome& hooked : hooked_)
            if (hooked.index == c.index) passed = hooked.passed;
        outcomes.push_back({c.index, passed});
    }
    return outcomes;
}

// Every iteration skipped decides each condition as the one run last did.
// The loop writes no register or flag that it reads before writing it, so
// each iteration finds them as that one did; it stores nothing, so flash
// and SRAM are as that one found them; and its one register read, if any,
// returns what that one's did: the board promised no change of that
// register from that read on until after the last iteration skipped reads
// it. What an iteration computes, its conditions too, follows from those.
// They are taken block by block, not by address: a loop can run one
// instruction in two of its blocks (one the end of the other) and decide
// it otherwise in each.
void ConditionRecorder::repeated(std::span<const BlockInfo* const> loop, uint64_t iterations, unsigned firstIndex) {
    skipOutcomes_.clear();
    for (auto k = static_cast<unsigned>(loop.size()); k >= 1; --k) {
        for (const ConditionOutcome& o : outcomesBack(k))
            if (o.index >= firstIndex) skipOutcomes_.push_back({static_cast<uint16_t>(o.index - firstIndex), o.passed});
        firstIndex = 0;
    }
    observer_->skipped(loop, iterations, skipOutcomes_);
}

}  // namespace vostrel::emu
