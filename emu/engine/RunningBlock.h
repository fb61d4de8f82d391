// RunningBlock.h - the block of code the engine runs now: its analysis,
// the instruction count where it started, and which of its instructions
// made each access the engine reports (the engine tells an access's
// address, not the instruction making it).
#pragma once

#include <cstdint>

#include "BlockAnalysis.h"

struct uc_struct;

namespace vostrel::emu {

class RunningBlock {
public:
    // It reads the registers an access's address is made of from the engine.
    explicit RunningBlock(uc_struct* uc) : uc_(uc) {}

    // Inline: the block hook enters every block.
    void enter(const BlockInfo& info, uint64_t start) {
        info_ = &info;
        start_ = start;
        cursor_ = cursorWords_ = 0;
    }
    // None known from now on (its analysis may be gone); start() stays.
    void forget() { info_ = nullptr; }
    const BlockInfo* info() const { return info_; }
    uint64_t start() const { return start_; }
    // The instruction count of `address` when the block holds it, else
    // `otherwise`.
    uint64_t indexOf(uint32_t address, uint64_t otherwise) const {
        if (info_ && address - info_->address < info_->size)
            return start_ + (address - info_->address) / (info_->thumb ? 2 : 4);
        return otherwise;
    }
    // The block's instruction that makes this access (0 with no block).
    unsigned locate(uint32_t address, unsigned width, bool write);
    // The instruction of the register-window access in progress.
    void setAccessIndex(unsigned index) { accessIndex_ = index; }
    unsigned accessIndex() const { return accessIndex_; }

private:
    uc_struct* const uc_;
    const BlockInfo* info_ = nullptr;
    uint64_t start_ = 0;
    // The next of info_->accesses to look at, and the words of a multiple
    // transfer there already seen.
    unsigned cursor_ = 0, cursorWords_ = 0;
    unsigned accessIndex_ = 0;
};

}  // namespace vostrel::emu
