// Where each block of code starts: the block hook, the blocks it looks up
// (BlockCache.h), the loops it hands to the idle skips (LoopSkipper.h) and
// the stops made before a block runs.
#include <string>

#include "EngineRegisters.h"
#include "Machine.h"

namespace vostrel::emu {

// The hook where each block starts: where time is counted, loops are
// found and stops are made.
void Machine::addBlockHook() {
    using Block = void (*)(uc_engine*, uint64_t, uint32_t, void*);
    const Block block = [](uc_engine*, uint64_t address, uint32_t size, void* self) {
        static_cast<Machine*>(self)->enterBlock(static_cast<uint32_t>(address), size);
    };
    uc_hook hook;
    checkEngine(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(block), this, 1, 0), "block hook");
}

// Before any instruction of the block runs. The engine does not always
// leave its PC there: with a code hook anywhere (a breakpoint) it can keep
// the start of the block before, so runUntil puts it right.
void Machine::stopAtBlock(uint32_t address, Cause cause) {
    blockStop_ = address;
    stopEngine(cause);
}

void Machine::finishObservedBlock() {
    conditions_.finish(static_cast<uint32_t>(clock_.instructions() - running_.start()));
}

void Machine::setBlockObserver(BlockObserver* observer) {
    if (!conditions_.setObserver(observer)) return;
    // Blocks analysed before there was anyone to tell: their hooks now,
    // while the engine is stopped.
    cache_.forEachBlock([&](const BlockInfo& info) { planConditionHooks(info); });
    addInstructionHooks();
}

void Machine::planConditionHooks(const BlockInfo& info) {
    ConditionRecorder::wantHooks(info, [&](uint32_t at) { hooks_.want(at); });
}

// The engine calls this before every block: the common case (a known
// block, no stop, no loop to look at) is kept short, the rest is out of line.
inline void Machine::enterBlock(uint32_t address, uint32_t size) {
    ++counters_.blocks;
    if (conditions_.observing()) [[unlikely]]
        finishObservedBlock();  // before the analysis of this one can overwrite it (SRAM)
    CacheSlot* slot = cache_.find(address, size);
    if (!slot) [[unlikely]] {
        slot = &missedSlot(address, size);
        if (hooks_.pending()) return stopAtBlock(address, Cause::NewHooks);
    }
    if (watchHandlerLoop_ && slot->selfBranch && lastException_) [[unlikely]]
        return handlerLoop(address);
    // A stop asked for comes before any time skipped.
    if (stopRequested_.load(std::memory_order_relaxed)) [[unlikely]]
        return stopAtBlock(address, Cause::Requested);
    // Only a block entered again within a loop's length can close a loop;
    // a loop's first iteration can also end a block before it.
    const uint64_t retired = clock_.instructions();
    BlockHistory& history = this->history();
    if (idleSkip_ && slot->pure && history.length() != 0) {
        if (slot->lastEntry > history.start() && history.entries() - slot->lastEntry < LoopSkipper::kMaxLoopBlocks) {
            const auto length = static_cast<unsigned>(history.entries() - slot->lastEntry) + 1;
            if (length > 1 || slot->selfRepeating) skipper_.trySkip(*slot, length);
        } else if (slot->selfRepeating) {
            const BlockEntry& before = history.back(1);
            if (before.address < address && before.address + before.size == address + size)
                skipper_.trySkipAfterTail(*slot);
        }
    }
    // A loop that does not repeat unchanged may still wait the same way
    // while what it reads changes (a timer count against a bound).
    if (slot->readsWindow && idleSkip_ && clock_.instructions() == retired && slot->lastEntry > history.start() &&
        history.entries() - slot->lastEntry < BlockHistory::kLength && history.entries() >= slot->pollRetry)
        [[unlikely]] {
        if (skipper_.trySkipPolling(*slot, static_cast<unsigned>(history.entries() - slot->lastEntry) + 1))
            return stopAtBlock(address, Cause::PollSkip);
    }
    if (clock_.atLimit()) [[unlikely]]
        return stopAtBlock(address, Cause::Limit);
    if (alignment_.byBlock() && !alignment_.alignedAtEntry(*slot->info)) [[unlikely]]
        return stopAtBlock(address, Cause::NewHooks);

    running_.enter(*slot->info, clock_.instructions());
    history.enter(address, size, *slot->info, clock_.instructions());
    slot->lastEntry = history.entries();
    clock_.advance(slot->count);
    if (conditions_.observing()) [[unlikely]]
        conditions_.entered(*slot->info, history.entries());
}

void Machine::handlerLoop(uint32_t address) {
    const uint32_t flashAddress = inFlashAlias(address) ? address + kFlashBase : address;
    std::string name = image_.symbolAt(address);
    if (name.empty()) name = image_.symbolAt(flashAddress);
    handlerStop_ = HandlerStop{*lastException_, address, name};
    stopAtBlock(address, Cause::HandlerLoop);
}

CacheSlot& Machine::missedSlot(uint32_t address, uint32_t size) {
    const bool thumb = readRegister(UC_ARM_REG_CPSR) & psr::kThumb;
    auto analyse = [&] {
        BlockInfo info = analyseBlock(address, size, thumb, [this](uint32_t at, unsigned bytes) { return fetch(at, bytes); });
        if (debugger_.breakpointIn(address, size)) info.pure = false;  // a loop through it must stop there
        return info;
    };
    return cache_.fill(address, size, thumb, analyse, [&](BlockInfo& info) {
        planHooks(info);
        if (conditions_.observing()) planConditionHooks(info);
    });
}

// The engine puts a hook only into code it translates after the hook came,
// and the block analysis knows which blocks hold a breakpoint: both forget
// the code around a breakpoint that comes or goes.
void Machine::forgetCodeAt(uint32_t address, uint32_t size) {
    // Only where the engine can have translated code: for any other
    // address it would go looking for code there first.
    const bool code = inFlashOrAlias(address, size) || (sramIsRam_ && inSram(address, size));
    if (code) uc_ctl_remove_cache(uc_, uint64_t{address}, uint64_t{address} + size);
    cache_.forget(address, size);
    running_.forget();
}

}  // namespace vostrel::emu
