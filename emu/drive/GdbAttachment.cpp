#include "GdbAttachment.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace vostrel::drive {

namespace {
constexpr int kSigterm = 15;  // what GDB hears when the board goes while it is attached
constexpr std::chrono::milliseconds kLook{10};
}  // namespace

// The board as GDB sees it: all but a continue as the board program's own
// target does it; a continue hands the board to the program until it stops
// for GDB.
class GdbAttachment::Target final : public gdb::DebugTarget {
public:
    explicit Target(GdbAttachment& owner) : owner_(owner), inner_(owner.run_, {}) {}

    uint32_t readRegister(gdb::ArmRegister reg) override { return inner_.readRegister(reg); }
    void writeRegister(gdb::ArmRegister reg, uint32_t value) override { inner_.writeRegister(reg, value); }
    bool readMemory(uint32_t address, std::span<uint8_t> out) override { return inner_.readMemory(address, out); }
    bool writeMemory(uint32_t address, std::span<const uint8_t> data) override {
        return inner_.writeMemory(address, data);
    }
    bool setBreakpoint(uint32_t address, bool set) override { return inner_.setBreakpoint(address, set); }
    bool setWatchpoint(uint32_t address, uint32_t length, gdb::WatchKind kind, bool set) override {
        return inner_.setWatchpoint(address, length, kind, set);
    }
    void kill() override { inner_.kill(); }

    gdb::StopEvent resume(gdb::ResumeMode mode, const std::function<bool()>& interrupted) override {
        if (mode == gdb::ResumeMode::Step) return inner_.resume(mode, interrupted);
        owner_.run_.machine().passBreakpointAtPc();
        owner_.handTo(Holder::Program);
        std::unique_lock lock(owner_.mutex_);
        for (;;) {
            if (owner_.ending_) {
                // The program that exited is waiting for this thread to end.
                if (owner_.how_ == End::Exited) return inner_.stopAfter(emu::RunEnd::SemihostingExit);
                gdb::StopEvent stop{gdb::StopEvent::Reason::Terminated};
                stop.signal = kSigterm;
                return stop;
            }
            if (owner_.holder_ == Holder::Gdb) return inner_.stopAfter(owner_.why_.value());
            lock.unlock();
            if (!owner_.stopAsked_ && interrupted()) {
                owner_.stopAsked_ = true;
                owner_.run_.requestStop();  // the program's run, or its next, stops for GDB
            }
            lock.lock();
            owner_.changed_.wait_for(lock, kLook);
        }
    }

private:
    GdbAttachment& owner_;
    emu::BoardDebugTarget inner_;
};

GdbAttachment::GdbAttachment(emu::BoardRun& run, uint16_t port) : run_(run) {
    server_.listen(port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    server_.setWake(wake_[0], [this] { return ending_ ? kSigterm : 0; });
    thread_ = std::thread([this] { serve(); });
}

GdbAttachment::~GdbAttachment() {
    end(End::Terminated);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void GdbAttachment::end(End how) {
    if (!thread_.joinable()) return;
    how_ = how;
    ending_ = true;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], "x", 1);  // the pipe is empty: it fits
    changed_.notify_all();
    thread_.join();
}

void GdbAttachment::serve() {
    try {
        if (server_.waitForClient()) {
            Target target(*this);
            server_.serve(target);
        }
    } catch (const std::exception&) {
        // The connection failed: GDB is gone, the board goes on without it.
    }
    handTo(Holder::Nobody);
}

void GdbAttachment::handTo(Holder holder, std::optional<emu::RunEnd> why) {
    {
        const std::lock_guard lock(mutex_);
        if (holder_ == Holder::Nobody) return;  // for good
        holder_ = holder;
        why_ = why;
    }
    changed_.notify_all();
}

bool GdbAttachment::waitWhileHeld(const std::function<bool()>& interrupted) {
    std::unique_lock lock(mutex_);
    while (holder_ == Holder::Gdb) {
        lock.unlock();
        if (interrupted && interrupted()) return false;
        lock.lock();
        changed_.wait_for(lock, kLook);
    }
    return true;
}

bool GdbAttachment::takeStop(emu::RunEnd end) {
    const bool forGdb = end == emu::RunEnd::Breakpoint || end == emu::RunEnd::Watchpoint ||
                        (end == emu::RunEnd::Requested && stopAsked_);
    if (!forGdb) return false;
    stopAsked_ = false;
    {
        const std::lock_guard lock(mutex_);
        if (holder_ == Holder::Nobody) {
            // A breakpoint that a killed session left: the run goes past it.
            run_.machine().passBreakpointAtPc();
            return false;
        }
    }
    handTo(Holder::Gdb, end);
    return true;
}

}  // namespace vostrel::drive
