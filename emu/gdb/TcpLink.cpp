// TcpLink.cpp - the socket side of a GDB session.
#include "TcpLink.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

namespace vostrel::gdb {

namespace {
constexpr std::chrono::milliseconds kPollInterval{1};
constexpr size_t kReadChunk = 4096;
}  // namespace

void TcpLink::send(std::string_view bytes) {
    while (!bytes.empty() && !closed_) {
        // MSG_NOSIGNAL: a debugger that has gone away must not raise SIGPIPE
        // and end the board.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // A signal interrupted the call before any byte was taken, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The unsent rest is dropped without an error to the caller, who finds out through
            // closed() or a false from the next poll().
            closed_ = true;
            return;
        }
        // The kernel may accept only part of the data; the loop goes on with what remains.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

bool TcpLink::poll(std::vector<uint8_t>& arrived) {
    if (closed_) return false;
    auto now = std::chrono::steady_clock::now();
    // True here means only that the link is not known to be closed; nothing was read.
    if (now - lastPoll_ < kPollInterval) return true;
    lastPoll_ = now;
    uint8_t buffer[kReadChunk];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            arrived.insert(arrived.end(), buffer, buffer + n);
            // A short read has most likely emptied the socket, which saves a further call. A full
            // 4096 bytes may have more behind it, so the loop reads again.
            if (static_cast<size_t>(n) < sizeof buffer) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // Reached on end of stream (n is 0) or a real error. Bytes appended by earlier passes stay
        // in arrived.
        closed_ = true;
        return false;
    }
}

std::vector<uint8_t> TcpLink::receive() {
    if (closed_) return {};
    uint8_t buffer[kReadChunk];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) return std::vector<uint8_t>(buffer, buffer + n);
        if (n < 0 && errno == EINTR) continue;
        closed_ = true;
        return {};
    }
}

}  // namespace vostrel::gdb
