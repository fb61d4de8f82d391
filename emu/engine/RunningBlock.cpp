#include "RunningBlock.h"

#include <algorithm>

#include "EngineRegisters.h"
#include "MemoryMap.h"

namespace vostrel::emu {

unsigned RunningBlock::locate(uint32_t address, unsigned width, bool write) {
    const BlockInfo* info = info_;
    if (!info || info->accesses.empty()) return 0;
    const auto& accesses = info->accesses;
    if (accesses.size() == 1) return accesses.front().index;
    const bool window = inRegisterWindow(address);
    if (window) {
        if (info->windowCandidates == 1) return accesses[info->firstWindowCandidate].index;
        if (write ? info->windowStores == 1 : info->windowLoads == 1)
            return accesses[write ? info->firstWindowStore : info->firstWindowLoad].index;
    }

    uint32_t values[16] = {};
    readRegisterSet(uc_, info->accessRegisters & 0x7FFF, values);
    uint32_t flags = 0;
    if (info->needsFlags) uc_reg_read(uc_, UC_ARM_REG_CPSR, &flags);
    for (unsigned k = cursor_; k < accesses.size(); ++k) {
        const BlockAccess& access = accesses[k];
        if (window && access.literal) continue;
        if (access.condition != 0xE && !conditionPasses(access.condition, flags)) continue;
        const AddressRange range =
            addressesOf(access.op, info->instructionAddress(access.index), info->thumb, values, flags);
        if (!accessMatches(access.op, range, address, width, write)) continue;
        // A multiple transfer makes several accesses, a swap a read and a
        // write; the next access may come from the same instruction.
        if (k != cursor_) cursorWords_ = 0;
        if (access.op.form == MemoryOp::Form::Multiple) {
            cursor_ = ++cursorWords_ < access.op.count ? k : k + 1;
        } else {
            cursor_ = access.op.load && access.op.store && !write ? k : k + 1;
        }
        if (cursor_ != k) cursorWords_ = 0;
        return access.index;
    }
    return accesses[std::min<size_t>(cursor_, accesses.size() - 1)].index;
}

}  // namespace vostrel::emu
