// BlockObserver.h - a listener to every block of code the core runs, for
// coverage and profiles: which instructions retired and in which order,
// whether each conditional one passed its condition, and the iterations
// that the idle skips jump over.
#pragma once

#include <cstdint>
#include <span>

#include "BlockAnalysis.h"

namespace vostrel::emu {

// Whether the block's instruction `index` (one of BlockInfo::conditions)
// passed its condition: one that failed retired without doing anything.
struct ConditionOutcome {
    uint16_t index;
    bool passed;
};

class BlockObserver {
public:
    virtual ~BlockObserver() = default;
    // The first `count` instructions of `block` retired: all of them, or
    // fewer where an exception or a stop came inside the block (an aborted
    // or undefined instruction counts, as in the core's instruction count).
    // `outcomes` holds the block's conditions among them, in order.
    // Blocks come in the order they ran, each once it is over, before the
    // next one starts. `block` and `outcomes` live only for the call.
    virtual void ran(const BlockInfo& block, uint32_t count, std::span<const ConditionOutcome> outcomes) = 0;
    // A skip jumped `iterations` whole iterations of the loop made of these
    // blocks, each run in full each time at the same addresses. `outcomes`
    // holds, block after block, each block's conditions in order, as every
    // one of the iterations decided them. It comes after the ran() of the
    // loop's last block and before the ran() of its first; `outcomes`
    // lives only for the call.
    virtual void skipped(std::span<const BlockInfo* const> loop, uint64_t iterations,
                         std::span<const ConditionOutcome> outcomes) = 0;
};

}  // namespace vostrel::emu
