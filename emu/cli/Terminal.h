// Terminal.h - the user's terminal as the UART's far end: keystrokes go to
// the firmware one by one, unechoed, with Ctrl-C as a byte. The terminal's
// settings come back on every way out: the destructor, exit(), and the
// signals that end the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vostrel::emu {

class RawTerminal {
public:
    // Puts fd into raw input mode if it is a terminal; otherwise does nothing.
    explicit RawTerminal(int fd);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool active() const { return active_; }

private:
    bool active_ = false;
};

// Reads what fd has ready, without waiting; 0 when nothing is there. Sets
// `ended` at the end of the input (or on an error, which also ends it).
size_t readReady(int fd, uint8_t* buffer, size_t size, bool& ended);

}  // namespace vostrel::emu
