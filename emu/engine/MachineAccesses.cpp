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
    return windowRead(address, width, running_.locate(address, width, false));
}

void Machine::registerWrite(uint32_t address, unsigned width, uint32_t value) {
    if (hostRun_) return;
    windowWrite(address, width, value, running_.locate(address, width, true));
}

// What the idle skips learn from the accesses: only they read it, and only
// within the engine run that made it (runUntil starts the history afresh
// each time it starts the engine, and idleSkip_ changes only between runs),
// so a run without them keeps none of it.
inline void Machine::readForSkips(uint32_t address, unsigned index) {
    if (const BlockInfo* block = running_.info()) {
        if (CacheSlot* slot = cache_.slotOf(*block)) slot->readsWindow = true;
    }
    if (history().length()) {
        BlockEntry& e = history().latest();
        ++e.accesses;
        e.readAddress = address;
        e.readAt = e.lastAccessAt = running_.start() + index;
        e.lastWasWrite = false;
    }
}

inline void Machine::wroteForSkips(unsigned index) {
    if (history().length()) {
        BlockEntry& e = history().latest();
        ++e.accesses;
        e.wrote = e.lastWasWrite = true;
        e.lastAccessAt = running_.start() + index;
    }
}

uint32_t Machine::windowRead(uint32_t address, unsigned width, unsigned index) {
    running_.setAccessIndex(index);
    const uint32_t value = peripherals_.read(address, width, clock_.timeAt(running_.start() + index));
    ++counters_.registerAccesses;
    if (idleSkip_) readForSkips(address, index);
    return value;
}

void Machine::windowWrite(uint32_t address, unsigned width, uint32_t value, unsigned index) {
    running_.setAccessIndex(index);
    peripherals_.write(address, width, value, clock_.timeAt(running_.start() + index));
    ++counters_.registerAccesses;
    if (idleSkip_) wroteForSkips(index);
}

uint32_t Machine::accessPc() const { return pcOf(running_.accessIndex()); }

// Outside any block the engine has told of (the instruction at the engine's
// PC), the PC itself.
uint32_t Machine::pcOf(unsigned index) const {
    const BlockInfo* block = running_.info();
    return block ? block->instructionAddress(index) : readRegister(UC_ARM_REG_PC);
}

}  // namespace vostrel::emu
