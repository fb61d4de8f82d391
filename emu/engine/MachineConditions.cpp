// The outcome of each conditional instruction, for a block observer, at no
// cost to a run without one. Most come from the status register where a
// block starts and where it ends: the flags an instruction is tested on
// are those at the block's entry when nothing before it in the block may
// change them, and those at the block's end when nothing from it on may
// (BlockCondition). Only the few between two instructions that may change
// the flags (a compare, a conditional move, another compare, a conditional
// move) get a code hook that reads the flags there. Code in SRAM has a
// code hook on every instruction anyway, which sees every outcome.
#include "EngineRegisters.h"
#include "Machine.h"

namespace vostrel::emu {

void Machine::setBlockObserver(BlockObserver* observer) {
    const bool first = observer && !observer_;
    observer_ = observer;
    if (!first) return;
    // Blocks analysed before there was anyone to tell: their hooks now,
    // while the engine is stopped.
    for (const auto& entry : blocks_) planConditionHooks(entry.second);
    addInstructionHooks();
}

void Machine::observeBlock(const BlockInfo& info) {
    observed_ = &info;
    hookedOutcomes_.clear();
    // Those decided at the entry come first, if any.
    if (!info.conditions.empty() && info.conditions.front().flags == BlockCondition::Flags::AtEntry)
        observedEntryCpsr_ = readRegister(UC_ARM_REG_CPSR);
}

void Machine::planConditionHooks(const BlockInfo& info) {
    if (inSram(info.address)) return;  // all of SRAM has one
    for (const BlockCondition& c : info.conditions) {
        const uint32_t at = info.instructionAddress(c.index);
        if (c.flags == BlockCondition::Flags::AtInstruction && !instructionHooks_.contains(at))
            hooksToAdd_.push_back(at);
    }
}

// The code hook of a conditional instruction, just before it runs.
void Machine::conditionAt(uint32_t address, uint32_t condition, uint32_t cpsr) {
    if (!block_ || address - block_->address >= block_->size) return;
    const auto index = static_cast<uint16_t>((address - block_->address) / (block_->thumb ? 2 : 4));
    hookedOutcomes_.push_back({index, conditionPasses(condition, cpsr)});
}

// Of the block's first `count` instructions. A code hook's outcome, where
// one came, holds; else the flags where the block started or where it
// stopped decide (a block cut short stops where its last instruction
// left them). They are kept as the block's entry's, for the idle skip.
std::span<const ConditionOutcome> Machine::conditionOutcomes(const BlockInfo& info, uint32_t count) {
    std::vector<ConditionOutcome>& outcomes = recentOutcomes_[(entries_ - 1) % kMaxLoopBlocks];
    outcomes.clear();
    std::optional<uint32_t> exitCpsr;  // read once, if any needs it
    for (const BlockCondition& c : info.conditions) {
        if (c.index >= count) break;
        if (c.flags != BlockCondition::Flags::AtEntry && !exitCpsr) exitCpsr = readRegister(UC_ARM_REG_CPSR);
        bool passed = conditionPasses(c.condition, c.flags == BlockCondition::Flags::AtEntry ? observedEntryCpsr_ : *exitCpsr);
        for (const ConditionOutcome& hooked : hookedOutcomes_)
            if (hooked.index == c.index) passed = hooked.passed;
        outcomes.push_back({c.index, passed});
    }
    return outcomes;
}

}  // namespace vostrel::emu
