// BlockCache.h - what the analysis found in each block of code, kept by
// the block's address, size and state, and the slots the block hook looks
// a block up in: the block's hot fields copied out of its BlockInfo, one
// slot per word address (modulo their number). Code in SRAM, which may be
// rewritten, is analysed afresh each time into a scratch block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "BlockAnalysis.h"
#include "MemoryMap.h"

namespace vostrel::emu {

struct CacheSlot {
    uint32_t address = 1, size = 0;
    uint32_t count = 0;  // instructions
    bool pure = false;
    bool selfRepeating = false;  // pure, and writes no register it reads first
    bool selfBranch = false;
    const BlockInfo* info = nullptr;
    uint64_t lastEntry = 0;    // the block entries when the block was last entered
    bool readsWindow = false;  // it has read the register window: a polling loop's head
    // The polling skip found no loop to skip through this block lately:
    // it looks again once the entries reach pollRetry, later after each miss.
    uint64_t pollRetry = 0;
    unsigned pollMisses = 0;
    static CacheSlot of(uint32_t address, uint32_t size, const BlockInfo& info);
};

class BlockCache {
public:
    static constexpr size_t kSlots = 4096;

    BlockCache() : slots_(kSlots), notRepeating_(kSlots) {}
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // The slot holding that block, or null.
    CacheSlot* find(uint32_t address, uint32_t size) {
        CacheSlot& slot = slots_[index(address)];
        return slot.address == address && slot.size == size ? &slot : nullptr;
    }
    // The slot holding the block `info` is of, or null.
    CacheSlot* slotOf(const BlockInfo& info) {
        CacheSlot& slot = slots_[index(info.address)];
        return slot.info == &info ? &slot : nullptr;
    }
    // A block not in its slot: put there, analysed by `analyse()` (a
    // BlockInfo) unless known, and handed to `planned` when new.
    template <class Analyse, class Planned>
    CacheSlot& fill(uint32_t address, uint32_t size, bool thumb, Analyse&& analyse, Planned&& planned);
    // Every block that holds a byte of [address, address + size) is
    // forgotten.
    void forget(uint32_t address, uint32_t size);
    // By slot: the last loop through the slot's block found not to repeat,
    // kept apart to keep the slots small.
    uint64_t& notRepeating(uint32_t address) { return notRepeating_[index(address)]; }

    template <class Visit>
    void forEachBlock(Visit&& visit) {
        for (auto& entry : blocks_) visit(entry.second);
    }

private:
    static size_t index(uint32_t address) { return (address >> 2) & (kSlots - 1); }

    std::unordered_map<uint64_t, BlockInfo> blocks_;  // by address << 32 | size << 1 | Thumb
    std::vector<CacheSlot> slots_;
    std::vector<uint64_t> notRepeating_;
    BlockInfo scratchBlock_;  // blocks in SRAM, which code may rewrite
    CacheSlot scratchSlot_;
};

template <class Analyse, class Planned>
CacheSlot& BlockCache::fill(uint32_t address, uint32_t size, bool thumb, Analyse&& analyse, Planned&& planned) {
    if (inSram(address)) {  // code there may be rewritten: look at it afresh each time
        scratchBlock_ = analyse();
        scratchSlot_ = CacheSlot::of(address, size, scratchBlock_);
        scratchSlot_.selfRepeating = false;  // nor is the loop skipped
        return scratchSlot_;
    }
    const uint64_t key = (uint64_t{address} << 32) | (uint64_t{size} << 1) | (thumb ? 1 : 0);
    auto [it, inserted] = blocks_.try_emplace(key);
    if (inserted) {
        it->second = analyse();
        planned(it->second);
    }
    CacheSlot& slot = slots_[index(address)];
    slot = CacheSlot::of(address, size, it->second);
    notRepeating_[index(address)] = 0;
    return slot;
}

}  // namespace vostrel::emu
