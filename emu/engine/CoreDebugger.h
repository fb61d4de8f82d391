// CoreDebugger.h - the debugger's side of the core: breakpoints (a code
// hook at each address, nothing written into flash), watchpoints (a memory
// hook over SRAM while any is set), single steps, and the hook on every
// instruction that steps and watchpoints need. It reaches the Machine only
// through DebuggedCore and the stop the Machine is making, if any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "StopCause.h"

struct uc_struct;

namespace vostrel::emu {

// A data watchpoint: loads (onRead) or stores (onWrite) that touch any byte
// of [address, address + length), which must lie in SRAM.
struct Watch {
    uint32_t address, length;
    bool onRead, onWrite;
    bool operator==(const Watch&) const = default;
};

struct WatchHit {
    Watch watch;
    uint32_t address;  // the first byte of the access inside the watched range
    bool write;
};

// What the debugger asks of the core it debugs.
class DebuggedCore {
public:
    // The instruction count of `address` in the block running now.
    virtual uint64_t indexOf(uint32_t address) const = 0;
    // Stops the engine before the instruction at `address`.
    virtual void stopBefore(uint32_t address, StopCause cause) = 0;
    // The code the engine translated there, and the analysis of its blocks,
    // are out of date: a breakpoint came or went.
    virtual void forgetCodeAt(uint32_t address, uint32_t size) = 0;
    // The hook on every instruction came or went: all translated code must
    // get it or lose it.
    virtual void tracingChanged(bool on) = 0;

protected:
    ~DebuggedCore() = default;
};

class CoreDebugger {
public:
    static constexpr size_t kWatchSlots = 4;

    // `stopping`: the stop the core is making, if any, which comes first.
    CoreDebugger(uc_struct* uc, DebuggedCore& core, const StopCause& stopping)
        : uc_(uc), core_(core), stopping_(stopping) {}
    CoreDebugger(const CoreDebugger&) = delete;
    CoreDebugger& operator=(const CoreDebugger&) = delete;

    void addBreakpoint(uint32_t address);
    void removeBreakpoint(uint32_t address);
    bool hasBreakpoint(uint32_t address) const { return breakpoints_.contains(address); }
    // Whether any breakpoint lies in [address, address + size).
    bool breakpointIn(uint32_t address, uint32_t size) const {
        const auto it = breakpoints_.lower_bound(address);
        return it != breakpoints_.end() && it->first - address < size;
    }
    // The breakpoint at `address` is not stopped at before the instruction
    // there with count `at` has run.
    void passBreakpoint(uint32_t address, uint64_t at) { pass_ = Pass{address, at}; }
    // A code hook of the core's own at `address`, which the engine calls
    // before the breakpoint's: false when the breakpoint there is to stop
    // first; true when there is none, or it is being gone past (it is then
    // gone past).
    bool passesBreakpointAt(uint32_t address);

    bool addWatch(const Watch& watch);
    bool removeWatch(const Watch& watch);
    const std::optional<WatchHit>& watchHit() const { return watchHit_; }
    // A run stopped for the hit: the next instruction goes on.
    void watchReported() { watchPending_ = false; }
    // A load or store of SRAM that the engine's hooks do not see (the host
    // ran the instruction).
    void sramAccessed(bool write, uint32_t address, unsigned width) {
        if (!watches_.empty()) watchedAccess(write, address, width);
    }

    // Around the run of one step; the run stops before the instruction
    // after the first one run.
    void beginStep();
    void endStep() { stepping_ = false; }
    // The host ran an instruction in the engine's place.
    void ranOnHost() {
        if (stepping_) stepRan_ = true;
    }
    // Before a run: after the last step or watchpoint, the engine goes back
    // to running without a look at every instruction.
    void runStarts() {
        if (traceHook_ && !stepping_ && watches_.empty()) setTracing(false);
    }
    bool tracing() const { return traceHook_.has_value(); }
    // Every instruction, while tracing.
    void traced(uint32_t address);

private:
    void breakpointHit(uint32_t address);
    void watchedAccess(bool write, uint32_t address, unsigned size);
    void setTracing(bool on);
    bool stopping() const { return stopping_ != StopCause::None; }

    uc_struct* const uc_;
    DebuggedCore& core_;
    const StopCause& stopping_;
    // Breakpoint hooks by address; the one breakpoint a run goes past (at
    // that instruction count); watchpoints and their hook; the hook on
    // every instruction.
    std::map<uint32_t, size_t> breakpoints_;
    struct Pass {
        uint32_t address;
        uint64_t at;
    };
    std::optional<Pass> pass_;
    std::vector<Watch> watches_;
    std::optional<size_t> watchHook_;
    std::optional<WatchHit> watchHit_;
    bool watchPending_ = false;  // hit, to be reported before the next instruction
    std::optional<size_t> traceHook_;
    bool stepping_ = false, stepRan_ = false;
};

}  // namespace vostrel::emu
