// AlignmentChecker.h - unaligned transfers found where each block starts:
// its transfers checked from the registers then (AlignmentChecks.h), and
// the few whose address the block itself computes given a code hook of
// their own. What is known of the registers' low bits follows the code
// from block to block, so most blocks are let through without a read of
// any register.
#pragma once

#include <cstdint>
#include <functional>

#include "AlignmentChecks.h"
#include "BlockAnalysis.h"
#include "InstructionHooks.h"

struct uc_struct;

namespace vostrel::emu {

class AlignmentChecker {
public:
    // `byBlock` false: the checks are not made here (a memory hook looks at
    // every access instead, or nothing does).
    AlignmentChecker(uc_struct* uc, InstructionHooks& hooks, bool byBlock)
        : uc_(uc), hooks_(hooks), byBlock_(byBlock) {}

    bool byBlock() const { return byBlock_; }
    // A block seen for the first time: its checks planned, and code hooks
    // asked for the transfers they cannot cover.
    void plan(BlockInfo& info, const std::function<uint32_t(uint32_t, unsigned)>& fetch);
    // The checks that code hooks now make needless, dropped.
    void dropHooked(BlockInfo& info) const;
    // Called as every block starts: whether the block's transfers checked
    // there are aligned; those that are not get code hooks asked for.
    // Inline, in the block hook: most blocks are entered knowing of the
    // registers they use what they knew at one of their last two entries.
    bool alignedAtEntry(const BlockInfo& info) {
        if (!lowBitsCarried_) entryLowBits_.forget();
        lowBitsCarried_ = true;
        const AlignmentPlan& plan = info.alignment;
        if (const EntryLowBits* set = plan.memo.find(entryLowBits_.only(plan.uses))) [[likely]] {
            entryLowBits_ = entryLowBits_.only(plan.exitKeptMask) | *set;
            return true;
        }
        return checkAtEntry(info);
    }
    // What the block entered last leaves known of the registers holds for
    // the next block only when that follows it in the same run of the
    // engine with no register written from outside the code in between.
    void forgetLowBits() { lowBitsCarried_ = false; }

private:
    bool checkAtEntry(const BlockInfo& info);

    uc_struct* const uc_;
    InstructionHooks& hooks_;
    const bool byBlock_;
    EntryLowBits entryLowBits_;
    bool lowBitsCarried_ = false;
};

}  // namespace vostrel::emu
