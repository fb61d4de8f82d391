#include "PtyPort.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vostrel::emu {
namespace {

std::runtime_error failure(const char* what) {
    return std::runtime_error(std::string("cannot open a pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

}  // namespace

PtyPort::PtyPort() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) throw failure("posix_openpt");
    try {
        if (grantpt(master_) != 0) throw failure("grantpt");
        if (unlockpt(master_) != 0) throw failure("unlockpt");
        const char* name = ptsname(master_);
        if (!name) throw failure("ptsname");
        path_ = name;
        // The settings belong to the pty, not to an open file: set on the
        // master they hold for the client too. Raw, or the pty would echo
        // what the UART sends back as received characters, and turn LF into
        // CR LF.
        termios modes{};
        if (tcgetattr(master_, &modes) != 0) throw failure("tcgetattr");
        cfmakeraw(&modes);
        if (tcsetattr(master_, TCSANOW, &modes) != 0) throw failure("tcsetattr");
        const int flags = fcntl(master_, F_GETFL);
        if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) throw failure("fcntl");
    } catch (...) {
        close(master_);
        throw;
    }
}

PtyPort::~PtyPort() { close(master_); }

void PtyPort::send(uint8_t byte) {
    if (held_.empty()) {
        const ssize_t n = write(master_, &byte, 1);
        if (n == 1) return;
    }
    if (held_.size() < kHeldLimit) {
        held_.push_back(byte);
    } else {
        ++dropped_;
    }
}

void PtyPort::flush() {
    uint8_t chunk[4096];
    while (!held_.empty()) {
        size_t n = 0;
        for (auto it = held_.begin(); it != held_.end() && n < sizeof chunk; ++it) chunk[n++] = *it;
        const ssize_t written = write(master_, chunk, n);
        if (written <= 0) return;  // full (EAGAIN), or interrupted: later
        held_.erase(held_.begin(), held_.begin() + written);
    }
}

uint64_t PtyPort::takeUnread() {
    const int client = ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (client < 0) return 0;
    uint64_t unread = 0;
    uint8_t chunk[4096];
    // The pty moves what it holds towards the reader's side in steps:
    // read until nothing more comes for a moment.
    for (int quiet = 0; quiet < 3;) {
        const ssize_t got = ::read(client, chunk, sizeof chunk);
        if (got > 0) {
            unread += static_cast<uint64_t>(got);
            quiet = 0;
        } else if (got < 0 && errno == EAGAIN) {
            ++quiet;
            ::usleep(1000);
        } else {
            break;
        }
    }
    ::close(client);
    return unread;
}

size_t PtyPort::receive(uint8_t* buffer, size_t size) {
    const ssize_t got = read(master_, buffer, size);
    // EAGAIN: nothing typed; EIO: no client has the pty open now. Neither
    // ends the port: a client may come (back) at any time.
    return got > 0 ? static_cast<size_t>(got) : 0;
}

}  // namespace vostrel::emu
