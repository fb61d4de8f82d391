// BlockHistory.h - the last blocks the core entered, each with its
// register-window accesses, for the idle skips to find loops in. Only the
// blocks since the engine last started count: a loop is one run of the
// engine's.
#pragma once

#include <array>
#include <cstdint>

#include "BlockAnalysis.h"

namespace vostrel::emu {

// One block entered, and its register-window accesses so far.
struct BlockEntry {
    uint32_t address = 1, size = 0;
    const BlockInfo* info = nullptr;
    uint64_t start = 0;  // the instruction count at its entry
    unsigned accesses = 0;
    bool wrote = false;
    // Valid once accesses is not 0: the last access, and the last read.
    bool lastWasWrite = false;
    uint64_t lastAccessAt = 0;  // its instruction count
    uint32_t readAddress = 0;
    uint64_t readAt = 0;
};

class BlockHistory {
public:
    static constexpr unsigned kLength = 16;  // one iteration of the longest polling loop

    uint64_t entries() const { return entries_; }  // blocks entered in all
    uint64_t start() const { return start_; }      // entries() when the engine last started
    uint64_t length() const { return entries_ - start_; }
    void restart() { start_ = entries_; }
    // The block entered `k` entries ago (1: the latest).
    const BlockEntry& back(unsigned k) const { return ring_[(entries_ - k) % kLength]; }
    BlockEntry& latest() { return ring_[(entries_ - 1) % kLength]; }
    void enter(uint32_t address, uint32_t size, const BlockInfo& info, uint64_t start) {
        BlockEntry& e = ring_[entries_++ % kLength];
        e.address = address;
        e.size = size;
        e.info = &info;
        e.start = start;
        e.accesses = 0;
        e.wrote = false;
    }

private:
    std::array<BlockEntry, kLength> ring_;
    uint64_t entries_ = 0;
    uint64_t start_ = 0;
};

}  // namespace vostrel::emu
