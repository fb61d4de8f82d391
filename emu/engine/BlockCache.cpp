/*
 * Builds lookup slots from block analyses, and drops analyses and slots together for an address
 * range.
 */
#include "BlockCache.h"

namespace vostrel::emu {

CacheSlot CacheSlot::of(uint32_t address, uint32_t size, const BlockInfo& info) {
    CacheSlot slot;
    slot.address = address;
    slot.size = size;
    slot.count = info.count;
    slot.pure = info.pure;
    slot.selfRepeating = (info.pure && (info.liveIn & info.defined) == 0);
    slot.selfBranch = info.selfBranch;
    slot.info = &info;
    return slot;
}

void BlockCache::forget(uint32_t address, uint32_t size) {
    std::erase_if(blocks_, [&](const auto& entry) {
        const auto start = static_cast<uint32_t>(entry.first >> 32);
        const auto length = static_cast<uint32_t>(entry.first >> 1) & 0x7FFFFFFF;
        // Unsigned differences wrap, so each compare tests both bounds: block 0x100 of 0x20 bytes
        // meets address 0x110, as 0x10 < 0x20.
        return address - start < length || start - address < size;
    });
    // Slots point into the entries erased above; one left would dangle.
    for (CacheSlot& slot : slots_)
        if (address - slot.address < slot.size || slot.address - address < size) slot = CacheSlot{};
}

}  // namespace vostrel::emu
