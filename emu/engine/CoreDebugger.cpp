/*
 * Turns engine hooks into debugger stops. Breakpoint hooks and the every-instruction hook run
 * before an instruction and may stop the core there; the memory hook runs during one, so it only
 * records a hit, and the next instruction's hook makes the stop. A stop already under way wins
 * over any of these. Adding or removing a code hook is followed by a call to the core, so that
 * code translated earlier picks up the change.
 */
#include "CoreDebugger.h"

#include <algorithm>

#include "EngineRegisters.h"
#include "MemoryMap.h"

namespace vostrel::emu {

void CoreDebugger::breakpointHit(uint32_t address) {
    // Already stopping here for another hook, or stepping: a step's own
    // instruction always runs and the step ends before the next anyway.
    if (stopping() || stepping_) return;
    const uint64_t at = core_.indexOf(address);
    // A pass holds for one address at one instruction count and is used up here, so a loop that
    // returns to the address with a higher count stops again.
    if (pass_ && pass_->address == address && pass_->at == at) {
        pass_.reset();
        return;
    }
    // The watchpoint hit belongs to the instruction before, so it is reported first. No pass is
    // recorded, which leaves this breakpoint still to be stopped at when the run goes on.
    if (watchPending_) return core_.stopBefore(address, StopCause::Watchpoint);
    // Recorded before stopping, so that resuming at this same instruction and count goes past the
    // breakpoint instead of stopping again.
    pass_ = Pass{address, at};
    core_.stopBefore(address, StopCause::Breakpoint);
}

bool CoreDebugger::passesBreakpointAt(uint32_t address) {
    if (!breakpoints_.contains(address)) return true;
    // A pass for another address or count is left in place; only a matching one is used up.
    if (!pass_ || pass_->address != address || pass_->at != core_.indexOf(address)) return false;
    pass_.reset();
    return true;
}

void CoreDebugger::traced(uint32_t address) {
    if (stopping()) return;
    if (watchPending_) return core_.stopBefore(address, StopCause::Watchpoint);
    if (!stepping_) return;
    // In a step from A to B, the call at A sets stepRan_ and the call at B stops before B runs.
    // ranOnHost sets the flag too, for an instruction that never gets here.
    if (stepRan_) return core_.stopBefore(address, StopCause::Step);
    stepRan_ = true;
}

void CoreDebugger::watchedAccess(bool write, uint32_t address, unsigned size) {
    if (watchPending_) return;  // the first access of the instruction is the one reported
    for (const Watch& w : watches_) {
        if (!(write ? w.onWrite : w.onRead)) continue;
        // Two half-open ranges overlap, with the ends in 64 bits so they cannot wrap. A 4-byte
        // load at offset 4 touches a 2-byte watch at offset 6, since 4 < 8 and 6 < 8, and the
        // address reported is the larger start, 6.
        if (address < uint64_t{w.address} + w.length && w.address < uint64_t{address} + size) {
            watchHit_ = WatchHit{w, std::max(address, w.address), write};
            watchPending_ = true;
            return;
        }
    }
}

void CoreDebugger::addBreakpoint(uint32_t address) {
    if (breakpoints_.contains(address)) return;
    using Code = void (*)(uc_engine*, uint64_t, uint32_t, void*);
    const Code code = [](uc_engine*, uint64_t at, uint32_t, void* self) {
        static_cast<CoreDebugger*>(self)->breakpointHit(static_cast<uint32_t>(at));
    };
    uc_hook hook;
    // Equal begin and end limit the hook to this one address. checkEngine throws on failure,
    // before the map records anything.
    checkEngine(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(code), this, address, address),
                "breakpoint");
    breakpoints_.emplace(address, hook);
    core_.forgetCodeAt(address, 4);
}

void CoreDebugger::removeBreakpoint(uint32_t address) {
    auto it = breakpoints_.find(address);
    if (it == breakpoints_.end()) return;
    uc_hook_del(uc_, it->second);
    breakpoints_.erase(it);
    core_.forgetCodeAt(address, 4);
}

// A hook on every instruction, for steps and watchpoints only: it costs a
// call per instruction, and the idle skip would jump over accesses.
void CoreDebugger::setTracing(bool on) {
    // Makes repeated calls harmless: beginStep and addWatch both ask for tracing without checking,
    // and a second hook would overwrite the handle of the first.
    if (on == traceHook_.has_value()) return;
    if (on) {
        using Code = void (*)(uc_engine*, uint64_t, uint32_t, void*);
        const Code trace = [](uc_engine*, uint64_t address, uint32_t, void* self) {
            static_cast<CoreDebugger*>(self)->traced(static_cast<uint32_t>(address));
        };
        uc_hook hook;
        // A begin above the end (1, 0) is the engine's way of saying every address.
        checkEngine(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(trace), this, 1, 0),
                    "instruction hook");
        traceHook_ = hook;
    } else {
        uc_hook_del(uc_, *traceHook_);
        traceHook_.reset();
    }
    core_.tracingChanged(on);
}

void CoreDebugger::beginStep() {
    setTracing(true);
    stepping_ = true;
    stepRan_ = false;
}

bool CoreDebugger::addWatch(const Watch& watch) {
    if (watch.length == 0 || !inSram(watch.address, watch.length) || (!watch.onRead && !watch.onWrite) ||
        watches_.size() >= kWatchSlots)
        return false;
    // One hook over the whole of SRAM serves all watches; watchedAccess sorts out which of them an
    // access touches.
    if (!watchHook_) {
        using Access = void (*)(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*);
        const Access access = [](uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
            static_cast<CoreDebugger*>(self)->watchedAccess(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                                                            static_cast<unsigned>(size));
        };
        uc_hook hook;
        checkEngine(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(access),
                                this, kSramBase, kSramBase + kSramSize - 1),
                    "watchpoint hook");
        watchHook_ = hook;
    }
    watches_.push_back(watch);
    setTracing(true);
    return true;
}

bool CoreDebugger::removeWatch(const Watch& watch) {
    auto it = std::find(watches_.begin(), watches_.end(), watch);
    if (it == watches_.end()) return false;
    watches_.erase(it);
    // The memory hook goes with the last watch, and a hit not yet reported is dropped. Tracing
    // stays on until runStarts finds no step or watch that needs it.
    if (watches_.empty() && watchHook_) {
        uc_hook_del(uc_, *watchHook_);
        watchHook_.reset();
        watchPending_ = false;
    }
    return true;
}

}  // namespace vostrel::emu
