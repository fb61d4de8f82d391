// PtyPort.h - the UART's far end on a pseudo-terminal: a terminal program
// (picocom, minicom, screen) opens the pty's path as it would a board's
// serial port.
//
// The pty starts raw (no echo, no line editing, no CR/LF translation), so
// the bytes are the UART's exactly, both ways; a client may set its own
// modes. Writes never block the run. A client that connects late first
// gets what the pty still holds from before. When nothing reads and the
// pty's buffer is full, up to kHeldLimit more bytes wait here, and bytes
// beyond that are dropped, as on a serial line that nobody listens to;
// dropped() counts them, for the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace vostrel::emu {

class PtyPort {
public:
    static constexpr size_t kHeldLimit = size_t{64} * 1024;

    // Throws std::runtime_error when no pty can be had.
    PtyPort();
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // The device a client opens ("/dev/pts/3").
    const std::string& path() const { return path_; }

    // A byte the UART sent: into the pty now if it takes it, else held.
    void send(uint8_t byte);
    // Moves held bytes into the pty, as far as it takes them.
    void flush();
    // What a client typed, without waiting; 0 when nothing is there or no
    // client is connected.
    size_t receive(uint8_t* buffer, size_t size);

    size_t held() const { return held_.size(); }
    uint64_t dropped() const { return dropped_; }
    // At the end: the bytes the pty took that no client has read, which
    // are lost with the pty. Takes them out of it, so call it once, last.
    uint64_t takeUnread();

private:
    int master_ = -1;
    std::string path_;
    std::deque<uint8_t> held_;
    uint64_t dropped_ = 0;
};

}  // namespace vostrel::emu
