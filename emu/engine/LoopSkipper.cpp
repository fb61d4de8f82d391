// The idle skip: a polling loop that repeats itself unchanged is jumped
// over up to the board's next change of what it reads (IdleSkip.h says
// when that is exact).
#include "IdleSkip.h"
#include "LoopSkipper.h"

namespace vostrel::emu {

// The core is about to enter again the block it entered `length` blocks
// ago. When those blocks form a loop that repeats unchanged (it writes no
// register it reads first), the iteration just run shows what every
// later one does as long as its register read, if any, returns the same:
// the iterations whose read comes before the board's next change of that
// register are skipped whole.
void LoopSkipper::trySkip(const CacheSlot& head, unsigned length) {
    if (length > history_.length()) return;
    const BlockInfo* blocks[kMaxLoopBlocks] = {};
    for (unsigned i = 0; i < length; ++i) blocks[i] = history_.back(length - i).info;
    if (length == 1) {
        if (!head.selfRepeating) return;
    } else {
        // Whether blocks repeat unchanged depends on them alone: a sequence
        // found not to is remembered (by a hash of it: a collision only
        // leaves a loop unskipped).
        uint64_t sequence = length;
        for (unsigned i = 1; i < length; ++i) sequence = sequence * 0x9E3779B97F4A7C15u + history_.back(i).address;
        sequence |= 1;
        uint64_t& known = cache_.notRepeating(head.address);
        if (known == sequence) return;
        if (!repeatsUnchanged(blocks, length)) {
            known = sequence;
            return;
        }
    }
    unsigned accesses = 0;
    const BlockEntry* read = nullptr;
    for (unsigned i = 1; i <= length; ++i) {
        const BlockEntry& e = history_.back(i);
        if (e.wrote) return;
        accesses += e.accesses;
        if (e.accesses && !read) read = &e;
    }
    if (accesses > 1) return;
    const uint64_t start = history_.back(length).start;
    skipIterations({blocks, length}, clock_.instructions() - start, read ? read->readAt - start : 0, read);
}

// The block about to run repeats unchanged by itself, and the block just
// run ended with the same code (the compiler put the loop's first
// iteration at the end of the code before it, as in a store followed by a
// wait): that end was the loop's first iteration. The loop block has a
// single memory instruction, so the iteration made at most that one read.
void LoopSkipper::trySkipAfterTail(const CacheSlot& loop) {
    const BlockEntry& before = history_.back(1);
    if (before.info->thumb) return;
    const BlockInfo& info = *loop.info;
    if (info.accesses.size() != 1) return;
    const uint64_t tailStart = before.start + (loop.address - before.address) / 4;
    const bool tailRead = before.accesses && before.lastAccessAt >= tailStart;
    if (tailRead && before.lastWasWrite) return;
    const BlockInfo* const blocks[] = {loop.info};
    skipIterations(blocks, loop.count, tailRead ? before.readAt - tailStart : 0, tailRead ? &before : nullptr,
                   (loop.address - before.address) / 4);
}

// Iterations of the loop, `period` instructions from now, their read
// (from `read`, or none) `readOffset` instructions into each. The
// iteration run last began at instruction `firstIndex` of the first of the
// loop.size() blocks entered last (a tail, or the loop itself).
void LoopSkipper::skipIterations(std::span<const BlockInfo* const> loop, uint64_t period, uint64_t readOffset,
                             const BlockEntry* read, unsigned firstIndex) {
    Cycles change = kNever;  // a loop that reads no register can only end at the horizon
    if (read) change = peripherals_.nextChangeOf(read->readAddress);
    const uint64_t iterations = iterationsToSkip(clock_.now(), clock_.cyclesOf(period), clock_.cyclesOf(readOffset),
                                                 change, clock_.limit());
    clock_.skip(iterations * period);
    if (iterations) ++skips_;
    if (iterations && conditions_.observing()) conditions_.repeated(loop, iterations, firstIndex);
}

}  // namespace vostrel::emu
