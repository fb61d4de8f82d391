// DebugTarget.h - what the GDB server needs from the thing it debugs: the
// core's registers, its memory, running and stepping, address breakpoints
// and data watchpoints. The emulated board implements it; tests use a fake.
//
// The server calls it only while the core is halted, from one thread. All
// calls but resume() leave virtual time where it is: time moves only while
// resume() runs the core.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace vostrel::gdb {

// The registers GDB sees, in the target's own dense numbering. GDB's
// numbers for them come from the target description (ArmTargetDescription.h).
enum class ArmRegister : unsigned {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
    Sp,    // r13 of the current mode
    Lr,    // r14 of the current mode
    Pc,    // the address of the next instruction to run
    Cpsr,  // writing it may change the mode, and with it sp and lr
};
constexpr unsigned kArmRegisterCount = 17;

enum class WatchKind { Write, Read, Access };

enum class ResumeMode { Continue, Step };

struct StopEvent {
    enum class Reason {
        Breakpoint,   // the core reached a breakpoint address; address = pc
        Watchpoint,   // a load or store touched a watched range
        Step,         // one instruction done (ResumeMode::Step)
        Interrupted,  // `interrupted` returned true
        Fault,        // the core cannot go on here (abort, undefined
                      // instruction, engine failure) but can be inspected
        Exited,       // the program ended (semihosting SYS_EXIT): exitCode
        Terminated,   // the program was ended by a fault: signal
    };
    Reason reason = Reason::Step;
    // Breakpoint: the breakpoint's address. Watchpoint: the data address
    // the access touched (within the watched range).
    uint32_t address = 0;
    WatchKind watchKind = WatchKind::Write;  // Watchpoint: the kind that matched
    int exitCode = 0;                        // Exited
    int signal = 11;                         // Fault, Terminated: a POSIX signal number (11 SIGSEGV, 4 SIGILL)
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    virtual uint32_t readRegister(ArmRegister reg) = 0;
    virtual void writeRegister(ArmRegister reg, uint32_t value) = 0;

    // Any address and length; the server never asks for a range that wraps
    // past 0xFFFFFFFF. False when any byte of the range is not there: the
    // server then answers with an error or a shorter read. Reads of the
    // register window must be peeks, with no effect on the peripherals.
    virtual bool readMemory(uint32_t address, std::span<uint8_t> out) = 0;
    // Writes from the debugger. False when any byte cannot be written.
    virtual bool writeMemory(uint32_t address, std::span<const uint8_t> data) = 0;

    // Runs the core from pc until one of the stops above. A breakpoint at
    // the pc it resumes from does not stop it before that first instruction
    // (that is how GDB steps off a breakpoint). A step that lands on a
    // breakpoint reports Step. `interrupted` polls the connection for
    // GDB's Ctrl-C without waiting: call it every few thousand instructions
    // (and at least every few milliseconds of host time); once it returns
    // true, stop as soon as possible and return Interrupted.
    virtual StopEvent resume(ResumeMode mode, const std::function<bool()>& interrupted) = 0;

    // Breakpoints are addresses the target checks before each instruction;
    // nothing is written into memory, so flash stays as the image left it.
    // Setting one that is set, or clearing one that is not, is harmless.
    // False when the target has no room for another.
    virtual bool setBreakpoint(uint32_t address, bool set) = 0;

    // A watched range [address, address + length). False when the target
    // cannot watch it (no free slot, a range it does not support) or, when
    // clearing, has no such watchpoint.
    virtual bool setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool set) = 0;

    // GDB's kill: the debugged program ends here; the board exits.
    virtual void kill() = 0;
};

}  // namespace vostrel::gdb
