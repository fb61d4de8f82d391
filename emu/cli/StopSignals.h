// StopSignals.h - the signals that ask the board program to stop: SIGINT
// (Ctrl-C when the terminal is not raw) stops the run or halts the core
// under GDB; SIGTERM and SIGHUP end the program in every state. SIGPIPE is
// ignored, so that a reader that goes away shows as a failed write, which
// the program reports, rather than killing it silently.
//
// Each signal is a request that is taken exactly once. A handler only
// sets flags, asks the running core (if any) to stop and wakes whoever
// waits on wakeFd(); everything else happens outside it.
#pragma once

namespace vostrel::emu {

class BoardRun;

class StopSignals {
public:
    // Installs the handlers (without SA_RESTART: a blocking call returns
    // EINTR) and ignores SIGPIPE. Once, at the start of the program.
    static void install();

    // What a handler asks to stop now: the core, while it runs. Null while
    // nothing runs; then a SIGINT only waits to be taken.
    static void setRunning(BoardRun* run);

    // A SIGINT that arrived since the last call, taken.
    static bool takeInterrupt();
    // Whether one has arrived and is not taken yet; it stays to be taken.
    static bool interruptWaiting();
    // SIGTERM or SIGHUP, once either has arrived (it stays); else 0.
    static int termination();
    // Readable once any of the three has arrived, for poll().
    static int wakeFd();

    static const char* name(int signal);
};

}  // namespace vostrel::emu
