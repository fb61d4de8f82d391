// Register-window accesses: which instruction of the running block made
// each one, so that the board sees it at that instruction's time.
#include <algorithm>

#include "EngineRegisters.h"
#include "Machine.h"

namespace vostrel::emu {

// While an unaligned access waits for the host (HostRun.cpp), the engine's
// own accesses of that instruction do not reach the board.
uint32_t Machine::registerRead(uint32_t address, unsigned width) {
    if (hostRun_) return 0;
    return windowRead(address, width, locateAccess(address, width, false));
}

void Machine::registerWrite(uint32_t address, unsigned width, uint32_t value) {
    if (hostRun_) return;
    windowWrite(address, width, value, locateAccess(address, width, true));
}

// What the idle skips learn from the accesses: only they read it, and only
// within the engine run that made it (runUntil starts the history afresh
// each time it starts the engine, and idleSkip_ changes only between runs),
// so a run without them keeps none of it.
inline void Machine::readForSkips(uint32_t address, unsigned index) {
    if (block_) {
        if (CacheSlot* slot = cache_.slotOf(*block_)) slot->readsWindow = true;
    }
    if (history_.length()) {
        Entry& e = history_.latest();
        ++e.accesses;
        e.readAddress = address;
        e.readAt = e.lastAccessAt = blockStart_ + index;
        e.lastWasWrite = false;
    }
}

inline void Machine::wroteForSkips(unsigned index) {
    if (history_.length()) {
        Entry& e = history_.latest();
        ++e.accesses;
        e.wrote = e.lastWasWrite = true;
        e.lastAccessAt = blockStart_ + index;
    }
}

uint32_t Machine::windowRead(uint32_t address, unsigned width, unsigned index) {
    accessIndex_ = index;
    const uint32_t value = peripherals_.read(address, width, clock_.timeAt(blockStart_ + index));
    ++counters_.registerAccesses;
    if (idleSkip_) readForSkips(address, index);
    return value;
}

void Machine::windowWrite(uint32_t address, unsigned width, uint32_t value, unsigned index) {
    accessIndex_ = index;
    peripherals_.write(address, width, value, clock_.timeAt(blockStart_ + index));
    ++counters_.registerAccesses;
    if (idleSkip_) wroteForSkips(index);
}

uint32_t Machine::accessPc() const {
    return block_ ? block_->instructionAddress(accessIndex_) : readRegister(UC_ARM_REG_PC);
}

unsigned Machine::locateAccess(uint32_t address, unsigned width, bool write) {
    const BlockInfo* info = block_;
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
    const uint32_t flags = info->needsFlags ? readRegister(UC_ARM_REG_CPSR) : 0;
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
