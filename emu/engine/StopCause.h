// StopCause.h - why the engine stopped inside a run: the Machine's parts
// say it, and the run loop does what it asks (Machine::runUntil).
#pragma once

namespace vostrel::emu {

enum class StopCause {
    None, Limit, Requested, Breakpoint, Watchpoint, Step, Exit, HandlerLoop, Exception, SramCode, HostRun,
    NewHooks,  // instructions of the block about to run need code hooks first
    PollSkip   // a polling loop's iterations are to be skipped (LoopSkipper::applyPollSkip)
};

}  // namespace vostrel::emu
