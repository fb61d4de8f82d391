/*
 * Checks a block's transfers for alignment as it starts. Planning leaves some to entry checks and
 * asks code hooks for the rest. When the plan's memo has no answer, the checks run, and the low
 * bits left known carry to the next block.
 */
#include "AlignmentChecker.h"

#include <bit>

#include "EngineRegisters.h"

namespace vostrel::emu {

void AlignmentChecker::plan(BlockInfo& info, const std::function<uint32_t(uint32_t, unsigned)>& fetch) {
    info.alignment = planAlignmentChecks(info.address, info.size, info.thumb, fetch);
    for (uint16_t index : info.alignment.hooked) hooks_.want(info.instructionAddress(index));
    dropHooked(info);
}

void AlignmentChecker::dropHooked(BlockInfo& info) const {
    std::erase_if(info.alignment.checks,
                  [&](const AlignmentCheck& check) { return hooks_.has(info.instructionAddress(check.index)); });
}

// The checks made, with a read of the registers whose low bits are not
// known, and what the block leaves known worked out.
bool AlignmentChecker::checkAtEntry(const BlockInfo& info) {
    const AlignmentPlan& plan = info.alignment;
    const EntryLowBits before = entryLowBits_;
    uint32_t entry[16];
    RegisterMask read = 0;
    if (!plan.checks.empty()) {
        // If r0's low bits are known and r1's are not, only r1 is read. An index shifted other
        // than by LSL brings higher bits down, so whole values are needed.
        read = plan.lowBitsSuffice ? plan.entryRegisters & ~entryLowBits_.known() : plan.entryRegisters;
        readRegisterSet(uc_, read, entry);
        for (RegisterMask m = read; m; m &= m - 1) {
            const auto r = static_cast<unsigned>(std::countr_zero(m));
            entryLowBits_.learn(r, entry[r]);
        }
        if (plan.lowBitsSuffice)
            for (RegisterMask m = plan.entryRegisters; m; m &= m - 1) {
                const auto r = static_cast<unsigned>(std::countr_zero(m));
                entry[r] = entryLowBits_.low(r);
            }
        bool aligned = true;
        for (const AlignmentCheck& check : plan.checks) {
            // No early exit, so one pass requests hooks for all failing transfers.
            if (!failsAtEntry(check, entry)) continue;
            hooks_.request(info.instructionAddress(check.index));
            aligned = false;
        }
        if (!aligned) return false;
    }
    entryLowBits_.leave(plan);
    // After a read, the outcome depends on the values read, not just on what was known before, so
    // it is not remembered.
    if (read == 0) plan.memo.add(before.only(plan.uses), entryLowBits_.without(plan.exitKeptMask));
    return true;
}

}  // namespace vostrel::emu
