// GdbSession.h - one GDB connection's command handling, apart from any
// socket: bytes from the debugger go in through receive(), bytes for it
// go out through a GdbLink, and the DebugTarget is driven in between.
//
// All-stop, one thread, as GDB expects of a bare-metal stub. The target is
// halted except inside c/s/vCont; while it runs, the session polls the
// link for GDB's Ctrl-C (0x03) through the target's `interrupted`
// callback. Every malformed or oversized packet gets an error reply (or
// '-' for a bad checksum); nothing GDB sends can make the session hold more
// than a packet and a short queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DebugTarget.h"
#include "RspPacket.h"

namespace vostrel::gdb {

// How a session ended. After Detached or Disconnected the target is left
// halted with every breakpoint and watchpoint of the session removed; the
// board decides whether it then runs on.
// Terminated: the board itself is ending (SIGTERM, SIGHUP), GDB has been
// told the program ended.
enum class SessionEnd { Detached, Killed, Disconnected, Terminated };

class GdbLink {
public:
    virtual ~GdbLink() = default;
    virtual void send(std::string_view bytes) = 0;
    // Appends the bytes that have arrived since the last call, without
    // waiting. False once the connection has closed.
    virtual bool poll(std::vector<uint8_t>& arrived) = 0;
};

class GdbSession {
public:
    // Longest memory read one 'm' answers (its reply is twice as long in hex).
    static constexpr size_t kMaxMemoryRead = kMaxPacketPayload / 2;
    static constexpr size_t kMaxBreakpoints = 256;
    static constexpr size_t kMaxWatchpoints = 32;
    // Events that arrive while the target runs, other than Ctrl-C, wait
    // here until it stops; beyond this many they are dropped (GDB sends
    // nothing else while it waits for a stop).
    static constexpr size_t kMaxQueuedEvents = 64;

    GdbSession(DebugTarget& target, GdbLink& link);

    // Bytes from the debugger. Handles every whole packet among them and
    // those before; for c and s it runs the target and returns after the
    // stop reply has gone out.
    void receive(std::span<const uint8_t> bytes);
    // The connection closed under the session.
    void disconnected();
    // The board is ending: GDB hears that the program was terminated by
    // `signal` (unless it knows the program has ended already).
    void terminate(int signal);

    bool finished() const { return end_.has_value(); }
    std::optional<SessionEnd> end() const { return end_; }

private:
    struct Watch {
        uint32_t address, length;
        WatchKind kind;
    };
    using Reply = std::optional<std::string>;  // nullopt: send nothing

    void processQueue();
    void handle(RspEvent& event);
    void reply(std::string_view payload);
    void finish(SessionEnd how);
    bool pollWhileRunning();

    Reply dispatch(std::string_view packet);
    Reply resume(ResumeMode mode, std::string_view resumeAddress);
    Reply vCont(std::string_view actions);
    std::string readAllRegisters();
    std::string writeAllRegisters(std::string_view hex);
    std::string readOneRegister(std::string_view args);
    std::string writeOneRegister(std::string_view args);
    std::string readMemory(std::string_view args);
    std::string writeMemory(std::string_view args, bool binary);
    std::string breakOrWatch(std::string_view args, bool set);
    std::string setBreakpoint(std::set<uint32_t>& kind, uint32_t address, bool set);
    std::string setWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool set);
    std::string query(std::string_view packet);
    std::string supported(std::string_view features);
    std::string readFeatures(std::string_view args);
    std::string stopReply(const StopEvent& stop) const;

    DebugTarget& target_;
    GdbLink& link_;
    RspDecoder decoder_;
    std::deque<RspEvent> queue_;
    std::vector<RspEvent> fed_;
    std::vector<uint8_t> arrived_;
    std::string lastPacket_;  // framed, for a '-'
    std::string lastStop_ = "S05";  // halted before the first instruction
    bool processing_ = false;
    bool interruptRequested_ = false;
    bool linkClosed_ = false;
    bool programEnded_ = false;  // after a W or X stop reply
    bool gdbTakesSwbreak_ = false;
    bool gdbTakesHwbreak_ = false;
    std::set<uint32_t> softwareBreakpoints_;
    std::set<uint32_t> hardwareBreakpoints_;
    std::vector<Watch> watchpoints_;
    std::optional<SessionEnd> end_;
};

}  // namespace vostrel::gdb
