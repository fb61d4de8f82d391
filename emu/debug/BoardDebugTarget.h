// BoardDebugTarget.h - the emulated board as GDB's target: the core's
// registers, its memory as the core sees it, runs, steps, breakpoints and
// SRAM watchpoints, on a BoardRun.
//
// Virtual time moves only inside resume(); while GDB looks at the halted
// core the board stands still. Reads of the register window are peeks:
// they leave every peripheral as it was (COMRX keeps its character,
// ADC0DAT its new-result flag). Writes go to SRAM, or through the board to
// the register window at the current time, as the core's own stores would;
// flash cannot be written. A status register with a mode the core does not
// have is refused (the old value stays).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "BoardRun.h"
#include "DebugTarget.h"
#include "GdbServer.h"

namespace vostrel::emu {

class BoardDebugTarget final : public gdb::DebugTarget {
public:
    // What the host does around the core while GDB lets it run.
    struct Host {
        // Called between slices of at most `slice` virtual time, as in a run
        // without GDB: pacing, host input, output flushes.
        Cycles slice = BoardRun::kDefaultSlice;
        std::function<void()> betweenSlices;
        std::function<void()> resumed;  // the core is about to run after a halt
        std::function<void()> halted;   // and has stopped again
        // A resume that ended the program or left the core in a fault.
        std::function<void(RunEnd)> ended;
        // The board itself is ending: a signal number, else 0. A run stops
        // at once and GDB hears that the program was terminated.
        std::function<int()> terminated;
    };
    // The run must outlive the target.
    BoardDebugTarget(BoardRun& run, Host host);

    uint32_t readRegister(gdb::ArmRegister reg) override;
    void writeRegister(gdb::ArmRegister reg, uint32_t value) override;
    bool readMemory(uint32_t address, std::span<uint8_t> out) override;
    bool writeMemory(uint32_t address, std::span<const uint8_t> data) override;
    gdb::StopEvent resume(gdb::ResumeMode mode, const std::function<bool()>& interrupted) override;
    bool setBreakpoint(uint32_t address, bool set) override;
    bool setWatchpoint(uint32_t address, uint32_t length, gdb::WatchKind kind, bool set) override;
    void kill() override { killed_ = true; }

    // What GDB hears of a run that ended so: a breakpoint, a watchpoint,
    // an interruption (RunEnd::Requested), or the program's end.
    gdb::StopEvent stopAfter(RunEnd end);

    bool killed() const { return killed_; }
    // How the program ended while GDB ran it (its exit, or the run's time
    // or line limit), if it did: then the run has nothing more to do.
    std::optional<RunEnd> programEnd() const { return programEnd_; }

    // Interrupt checks come at least this often in virtual time, a few
    // thousand instructions at full clock.
    static constexpr Cycles kPollSlice = board::kCoreClockHz / 1000;

private:
    gdb::StopEvent step();
    gdb::StopEvent proceed(const std::function<bool()>& interrupted);
    gdb::StopEvent watchpointStop() const;
    gdb::StopEvent endStop(RunEnd end);
    void catchUpBoard();

    BoardRun& run_;
    Host host_;
    bool killed_ = false;
    std::optional<RunEnd> programEnd_;
};

// The board under GDB, with a debugger connected to `server`: serves it
// until it detaches, kills or goes away.
struct GdbOutcome {
    gdb::SessionEnd end;
    std::optional<RunEnd> programEnd;  // see BoardDebugTarget::programEnd
};
GdbOutcome serveGdb(gdb::GdbServer& server, BoardRun& run, BoardDebugTarget::Host host);

}  // namespace vostrel::emu
