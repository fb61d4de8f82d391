// LoopSkipper.h - the idle skips: a polling loop that repeats itself
// unchanged is jumped over up to the board's next change of what it reads
// (IdleSkip.h says when that is exact); a loop whose register-window reads
// change value as it waits is jumped over for as many iterations as a run
// of one iteration on the host shows to go the same way (LoopIteration.h).
// Both are looked for where a block starts, from the blocks entered before
// it; the Machine is reached only through SkippedCore.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "BlockCache.h"
#include "BlockHistory.h"
#include "BlockObserver.h"
#include "ConditionRecorder.h"
#include "CoreDebugger.h"
#include "LoopIteration.h"
#include "Peripherals.h"
#include "VirtualClock.h"

namespace vostrel::emu {

// What the skips ask of the core, between two of its blocks.
class SkippedCore {
public:
    // `bytes` little-endian bytes of flash, its alias or SRAM.
    virtual uint32_t fetch(uint32_t address, unsigned bytes) const = 0;
    virtual CoreState coreState() const = 0;
    virtual void setCoreState(const CoreState& state) = 0;

protected:
    ~SkippedCore() = default;
};

// The Machine's parts the skips read and move on.
struct SkipParts {
    VirtualClock& clock;
    BlockCache& cache;
    ConditionRecorder& conditions;
    const CoreDebugger& debugger;
    Peripherals& peripherals;
    uint64_t& skips;  // skips made, counted
};

class LoopSkipper {
public:
    static constexpr unsigned kMaxLoopBlocks = 4;  // of a loop that repeats unchanged
    static_assert(kMaxLoopBlocks <= ConditionRecorder::kRecentBlocks);

    LoopSkipper(SkippedCore& core, const SkipParts& parts)
        : core_(core), clock_(parts.clock), cache_(parts.cache),
          conditions_(parts.conditions), debugger_(parts.debugger), peripherals_(parts.peripherals),
          skips_(parts.skips) {}
    LoopSkipper(const LoopSkipper&) = delete;
    LoopSkipper& operator=(const LoopSkipper&) = delete;

    // The blocks the core entered, which the Machine records as it enters
    // and accesses them. Held here, not referred to: the skips look back
    // over it at every loop.
    BlockHistory& history() { return history_; }

    // The core is about to enter again the block it entered `length`
    // blocks ago: iterations of a loop that repeats unchanged, skipped now.
    void trySkip(const CacheSlot& head, unsigned length);
    // The block about to run repeats unchanged by itself, and the block
    // just run ended with its code.
    void trySkipAfterTail(const CacheSlot& loop);
    // The same for a loop whose reads change as it waits: true when a skip
    // is found, to be made once the engine has stopped (applyPollSkip).
    bool trySkipPolling(CacheSlot& head, unsigned length);
    void applyPollSkip();

private:
    struct PollSkip {
        uint64_t iterations, period;  // period: instructions per iteration
        CoreState end;                // the core after the last one
        std::array<const BlockInfo*, BlockHistory::kLength> blocks;
        unsigned length;
        std::vector<ConditionOutcome> outcomes;  // for a block observer: those the skip proved
    };
    class PollingMemory;

    void skipIterations(std::span<const BlockInfo* const> loop, uint64_t period, uint64_t readOffset,
                        const BlockEntry* read, unsigned firstIndex = 0);
    bool pollingMiss(CacheSlot& head);
    static std::vector<ConditionOutcome> provedOutcomes(const PollSkip& skip, std::span<const unsigned> failed);

    SkippedCore& core_;
    VirtualClock& clock_;
    BlockHistory history_;
    BlockCache& cache_;
    ConditionRecorder& conditions_;
    const CoreDebugger& debugger_;
    Peripherals& peripherals_;
    uint64_t& skips_;
    std::optional<PollSkip> pollSkip_;  // found where a block starts, made once the engine has stopped
};

}  // namespace vostrel::emu
