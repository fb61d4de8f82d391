// ConditionRecorder.h - the outcome of each conditional instruction, for a
// block observer, at no cost to a run without one. Most come from the
// status register where a block starts and where it ends: the flags an
// instruction is tested on are those at the block's entry when nothing
// before it in the block may change them, and those at the block's end
// when nothing from it on may (BlockCondition). Only the few between two
// instructions that may change the flags (a compare, a conditional move,
// another compare, a conditional move) get a code hook that reads the
// flags there (wantHooks). Code in SRAM has a code hook on every
// instruction anyway, which sees every outcome.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "BlockAnalysis.h"
#include "BlockObserver.h"
#include "MemoryMap.h"

struct uc_struct;

namespace vostrel::emu {

class ConditionRecorder {
public:
    // The most blocks a loop whose iterations are repeated may have.
    static constexpr unsigned kRecentBlocks = 4;

    // It reads the status register from the engine.
    explicit ConditionRecorder(uc_struct* uc) : uc_(uc) {}
    ConditionRecorder(const ConditionRecorder&) = delete;
    ConditionRecorder& operator=(const ConditionRecorder&) = delete;

    bool observing() const { return observer_ != nullptr; }
    // True when there was none before: the blocks known then need their
    // code hooks now.
    bool setObserver(BlockObserver* observer) {
        const bool first = observer && !observer_;
        observer_ = observer;
        return first;
    }
    // The instructions of `info` whose outcome only a code hook of their
    // own can see, each given to `want`.
    template <class Want>
    static void wantHooks(const BlockInfo& info, Want&& want) {
        if (inSram(info.address)) return;  // all of SRAM has one
        for (const BlockCondition& c : info.conditions)
            if (c.flags == BlockCondition::Flags::AtInstruction) want(info.instructionAddress(c.index));
    }

    // While observing: the block the core enters as its `entry`-th; it is
    // told to the observer once over (finish).
    void entered(const BlockInfo& info, uint64_t entry);
    // The block entered last, if not yet told, ran its first `count`
    // instructions.
    void finish(uint32_t count) {
        if (observed_) finishObserved(count);
    }
    // The code hook of a conditional instruction of `running` (null: none
    // known), just before it runs.
    void conditionAt(const BlockInfo* running, uint32_t address, uint32_t condition, uint32_t cpsr);
    // A skip jumped `iterations` of the loop of the last loop.size() blocks
    // entered, each deciding its conditions as the last iteration run did;
    // that iteration began at instruction `firstIndex` of the first of them.
    void repeated(std::span<const BlockInfo* const> loop, uint64_t iterations, unsigned firstIndex);
    // Or with the outcomes the skip proved.
    void skipped(std::span<const BlockInfo* const> loop, uint64_t iterations,
                 std::span<const ConditionOutcome> outcomes) {
        observer_->skipped(loop, iterations, outcomes);
    }

private:
    void finishObserved(uint32_t count);
    std::span<const ConditionOutcome> outcomesOf(const BlockInfo& info, uint32_t count);
    // Those of the block entered `k` entries ago (1: the latest).
    std::span<const ConditionOutcome> outcomesBack(unsigned k) const {
        return recent_[(entry_ - k) % kRecentBlocks];
    }
    uint32_t readCpsr() const;

    uc_struct* const uc_;
    BlockObserver* observer_ = nullptr;
    const BlockInfo* observed_ = nullptr;  // entered, not yet told to observer_
    uint64_t entry_ = 0;                   // its number among the blocks entered
    // Of the block observed: the status register at its entry, and the
    // outcomes its code hooks saw (instruction number, passed).
    uint32_t entryCpsr_ = 0;
    std::vector<ConditionOutcome> hooked_;
    // The outcomes of the last blocks observed, by entry (see outcomesBack),
    // and those of the iterations a skip jumps.
    std::array<std::vector<ConditionOutcome>, kRecentBlocks> recent_;
    std::vector<ConditionOutcome> skipOutcomes_;
};

}  // namespace vostrel::emu
