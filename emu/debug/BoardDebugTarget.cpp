#include "BoardDebugTarget.h"

#include <algorithm>
#include <stdexcept>

#include "MemoryMap.h"

namespace vostrel::emu {
namespace {

using gdb::ArmRegister;
using gdb::StopEvent;
using gdb::WatchKind;

// GDB's numbers (its own, not the host's) for the signals a fault shows as.
constexpr int kSigill = 4;    // undefined instruction
constexpr int kSigabrt = 6;   // the emulator could not go on
constexpr int kSigsegv = 11;  // prefetch or data abort
constexpr int kSigsys = 12;   // an SVC that no handler takes

int signalFor(Exception exception) {
    switch (exception) {
    case Exception::Undefined: return kSigill;
    case Exception::SoftwareInterrupt: return kSigsys;
    default: return kSigsegv;
    }
}

bool inWindow(uint32_t address, size_t length) {
    return address >= kRegisterWindowBase && length <= uint64_t{1} << 32 && uint64_t{address} + length <= uint64_t{1} << 32;
}

Watch watchOf(uint32_t address, uint32_t length, WatchKind kind) {
    return Watch{address, length, kind != WatchKind::Write, kind != WatchKind::Read};
}

}  // namespace

BoardDebugTarget::BoardDebugTarget(BoardRun& run, Host host) : run_(run), host_(std::move(host)) {}

uint32_t BoardDebugTarget::readRegister(ArmRegister reg) {
    const Machine& machine = run_.machine();
    if (reg == ArmRegister::Cpsr) return machine.cpsr();
    return machine.reg(static_cast<unsigned>(reg));
}

void BoardDebugTarget::writeRegister(ArmRegister reg, uint32_t value) {
    Machine& machine = run_.machine();
    if (reg != ArmRegister::Cpsr) return machine.setReg(static_cast<unsigned>(reg), value);
    try {
        machine.setCpsr(value);
    } catch (const std::invalid_argument&) {
        // A mode the core does not have: GDB reads back the value that stays.
    }
}

bool BoardDebugTarget::readMemory(uint32_t address, std::span<uint8_t> out) {
    if (!inWindow(address, out.size())) return run_.machine().peek(address, out);
    // The board answers for whole words; each is peeked once.
    const board::Board& board = run_.board();
    for (size_t i = 0; i < out.size();) {
        const auto at = static_cast<uint32_t>(address + i);
        const uint32_t word = board.peek(at & ~3u);
        for (uint32_t lane = at & 3; lane < 4 && i < out.size(); ++lane, ++i)
            out[i] = static_cast<uint8_t>(word >> (8 * lane));
    }
    return true;
}

bool BoardDebugTarget::writeMemory(uint32_t address, std::span<const uint8_t> data) {
    if (!inWindow(address, data.size())) return run_.machine().pokeSram(address, data);
    // As the core's stores would: the widest aligned access that fits.
    catchUpBoard();
    board::Board& board = run_.board();
    for (size_t i = 0; i < data.size();) {
        const auto at = static_cast<uint32_t>(address + i);
        const size_t left = data.size() - i;
        const unsigned width = (at % 4 == 0 && left >= 4) ? 4 : (at % 2 == 0 && left >= 2) ? 2 : 1;
        uint32_t value = 0;
        for (unsigned b = 0; b < width; ++b) value |= uint32_t{data[i + b]} << (8 * b);
        board.write(at, width, value);
        i += width;
    }
    return true;
}

bool BoardDebugTarget::setBreakpoint(uint32_t address, bool set) {
    try {
        if (set) run_.machine().addBreakpoint(address);
        else run_.machine().removeBreakpoint(address);
        return true;
    } catch (const std::runtime_error&) {
        return false;  // the engine took no hook for it
    }
}

bool BoardDebugTarget::setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool set) {
    const Watch watch = watchOf(address, length, kind);
    try {
        return set ? run_.machine().addWatch(watch) : run_.machine().removeWatch(watch);
    } catch (const std::runtime_error&) {
        return false;
    }
}

StopEvent BoardDebugTarget::resume(gdb::ResumeMode mode, const std::function<bool()>& interrupted) {
    run_.machine().passBreakpointAtPc();
    if (host_.resumed) host_.resumed();
    const StopEvent stop = mode == gdb::ResumeMode::Step ? step() : proceed(interrupted);
    if (host_.halted) host_.halted();
    return stop;
}

StopEvent BoardDebugTarget::step() {
    const StopReason reason = run_.machine().step();
    catchUpBoard();
    switch (reason) {
    case StopReason::Step:
    case StopReason::Breakpoint:
    case StopReason::TimeLimit: return StopEvent{StopEvent::Reason::Step};
    case StopReason::Watchpoint: return watchpointStop();
    case StopReason::Requested: return StopEvent{StopEvent::Reason::Interrupted};
    case StopReason::SemihostingExit: return endStop(RunEnd::SemihostingExit);
    case StopReason::HandlerLoop: return endStop(RunEnd::HandlerLoop);
    case StopReason::EngineFailure: return endStop(RunEnd::EngineFailure);
    }
    return endStop(RunEnd::EngineFailure);
}

StopEvent BoardDebugTarget::proceed(const std::function<bool()>& interrupted) {
    if (interrupted()) return StopEvent{StopEvent::Reason::Interrupted};
    const auto terminated = [&] { return host_.terminated ? host_.terminated() : 0; };
    const RunEnd end = run_.run(std::min(host_.slice, kPollSlice), [&] {
        if (host_.betweenSlices) host_.betweenSlices();
        if (interrupted() || terminated()) run_.requestStop();
    });
    if (const int signal = terminated(); signal && end == RunEnd::Requested) {
        StopEvent stop{StopEvent::Reason::Terminated};
        stop.signal = signal;
        return stop;
    }
    return stopAfter(end);
}

StopEvent BoardDebugTarget::stopAfter(RunEnd end) {
    switch (end) {
    case RunEnd::Breakpoint: {
        StopEvent stop{StopEvent::Reason::Breakpoint};
        stop.address = run_.machine().reg(15);
        return stop;
    }
    case RunEnd::Watchpoint: return watchpointStop();
    // GDB's Ctrl-C, or the board's own (its terminal, SIGINT): either way
    // GDB has the halted core.
    case RunEnd::Requested: return StopEvent{StopEvent::Reason::Interrupted};
    case RunEnd::TimeLimit:
    case RunEnd::Lines:
    case RunEnd::SemihostingExit:
    case RunEnd::HandlerLoop:
    case RunEnd::EngineFailure: return endStop(end);
    }
    return endStop(RunEnd::EngineFailure);
}

StopEvent BoardDebugTarget::watchpointStop() const {
    StopEvent stop{StopEvent::Reason::Watchpoint};
    const WatchHit hit = run_.machine().watchHit().value();
    stop.address = hit.address;
    stop.watchKind = hit.watch.onRead && hit.watch.onWrite ? WatchKind::Access
                     : hit.watch.onWrite                   ? WatchKind::Write
                                                           : WatchKind::Read;
    return stop;
}

StopEvent BoardDebugTarget::endStop(RunEnd end) {
    if (host_.ended) host_.ended(end);
    const Machine& machine = run_.machine();
    StopEvent stop;
    switch (end) {
    case RunEnd::HandlerLoop: {
        // The core sits in a default handler and can still be looked at.
        stop.reason = StopEvent::Reason::Fault;
        stop.signal = signalFor(machine.handlerStop().value().cause.exception);
        return stop;
    }
    case RunEnd::EngineFailure:
        stop.reason = StopEvent::Reason::Fault;
        stop.signal = kSigabrt;
        return stop;
    case RunEnd::SemihostingExit: {
        // The application's exit status, as far as one byte holds it;
        // another exit reason is a failure.
        const ExitReport report = machine.exitReport().value_or(ExitReport{0, 1, 0});
        stop.reason = StopEvent::Reason::Exited;
        stop.exitCode = report.reason == semihosting::kApplicationExit ? static_cast<int>(std::min(report.subcode, 255u)) : 1;
        programEnd_ = end;
        return stop;
    }
    default:
        // The run's own limit: the program has run as long as it was to.
        stop.reason = StopEvent::Reason::Exited;
        stop.exitCode = 0;
        programEnd_ = end;
        return stop;
    }
}

void BoardDebugTarget::catchUpBoard() {
    // What is due by now happens now, as after every slice of a run.
    if (run_.now() > run_.board().now()) run_.board().advanceTo(run_.now());
}

GdbOutcome serveGdb(gdb::GdbServer& server, BoardRun& run, BoardDebugTarget::Host host) {
    BoardDebugTarget target(run, std::move(host));
    const gdb::SessionEnd end = server.serve(target);
    return GdbOutcome{end, target.programEnd()};
}

}  // namespace vostrel::emu
