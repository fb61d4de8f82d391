// GdbAttachment.h - GDB attached to a board that a program drives: the
// program runs the board (its waits and runs), and GDB gets it whenever it
// stops for GDB (a breakpoint, a watchpoint, GDB's Ctrl-C) until GDB lets
// it go on.
//
// The GDB session has a thread of its own. The board belongs to one of the
// two at a time, handed over under a lock: GDB holds it from reset until
// its first continue, and after each stop for it; the program holds it in
// between. A step is run by GDB's thread while the program waits. When GDB
// detaches, kills or goes away, or the program ends the session (end()),
// the board is the program's for good.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "BoardDebugTarget.h"
#include "BoardRun.h"
#include "GdbServer.h"

namespace vostrel::drive {

class GdbAttachment {
public:
    // Listens on 127.0.0.1:port and waits there for GDB, in its own
    // thread. Throws std::system_error naming the address.
    GdbAttachment(emu::BoardRun& run, uint16_t port);
    // Ends the session with end(End::Terminated).
    ~GdbAttachment();
    GdbAttachment(const GdbAttachment&) = delete;
    GdbAttachment& operator=(const GdbAttachment&) = delete;

    // Waits while GDB holds the board. False when `interrupted` said so
    // first (asked every few milliseconds); GDB holds it still then.
    bool waitWhileHeld(const std::function<bool()>& interrupted);
    // The run stopped with `end`: a stop for GDB (true), handed to it,
    // or none of its business (false). A stop the program asked for
    // (Requested) is GDB's only while GDB's Ctrl-C has not been taken yet.
    bool takeStop(emu::RunEnd end);

    // How the program ended, as GDB hears it: the firmware's exit through
    // semihosting (GDB's "exited with code N"), or the board closed under it
    // (terminated by SIGTERM).
    enum class End { Exited, Terminated };
    // Ends the session at once and for good: a GDB still attached hears
    // `how` (unless it has heard of the program's end already), the
    // connection closes, and the board is the program's. Returns once the
    // session's thread has ended; later calls do nothing.
    void end(End how);

private:
    class Target;
    enum class Holder { Gdb, Program, Nobody };  // Nobody: the session is over

    void serve();
    void handTo(Holder holder, std::optional<emu::RunEnd> why = std::nullopt);

    emu::BoardRun& run_;
    gdb::GdbServer server_;
    int wake_[2] = {-1, -1};  // written once, when the attachment ends
    std::atomic<bool> ending_ = false;
    std::atomic<End> how_ = End::Terminated;  // set before ending_
    std::atomic<bool> stopAsked_ = false;  // GDB's Ctrl-C came, and no stop has been handed to it yet
    std::mutex mutex_;
    std::condition_variable changed_;
    Holder holder_ = Holder::Gdb;
    std::optional<emu::RunEnd> why_;  // why the program handed the board back
    std::thread thread_;              // last: it starts once all else is there
};

}  // namespace vostrel::drive
