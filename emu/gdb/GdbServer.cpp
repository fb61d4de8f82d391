// GdbServer.cpp - the listening socket and the serve loop.
#include "GdbServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "TcpLink.h"

namespace vostrel::gdb {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Waits until fd is readable (true) or wakeFd is, or a signal came (false).
bool waitReadable(int fd, int wakeFd) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, -1);
    if (n < 0) return false;
    if (wakeFd >= 0 && fds[1].revents != 0) {
        // The wake-up has done its work; its cause is in the flags it came with.
        char buffer[64];
        while (::read(wakeFd, buffer, sizeof buffer) > 0) {
        }
    }
    return fds[0].revents != 0;
}

}  // namespace

GdbServer::~GdbServer() {
    closeFd(clientFd_);
    closeFd(listenFd_);
}

void GdbServer::listen(uint16_t port) {
    closeFd(listenFd_);
    const std::string where = "GDB server on 127.0.0.1:" + std::to_string(port);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) fail(where + ": socket");
    // A board restarted right after the last session can take the port
    // again while the old connection sits in TIME_WAIT.
    int one = 1;
    if (::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) fail(where + ": setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only: nobody else may drive the board
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        closeFd(listenFd_);
        errno = error;
        fail(where + ": bind");
    }
    if (::listen(listenFd_, 1) != 0) fail(where + ": listen");
    socklen_t length = sizeof address;
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail(where + ": getsockname");
    port_ = ntohs(address.sin_port);
}

void GdbServer::setWake(int wakeFd, std::function<int()> terminated) {
    wakeFd_ = wakeFd;
    terminated_ = std::move(terminated);
}

bool GdbServer::waitForClient() {
    if (listenFd_ < 0) throw std::logic_error("GdbServer::waitForClient before listen");
    closeFd(clientFd_);
    for (;;) {
        if (terminated_ && terminated_()) return false;
        if (!waitReadable(listenFd_, wakeFd_)) continue;
        clientFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (clientFd_ >= 0) break;
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
            fail("GDB server on 127.0.0.1:" + std::to_string(port_) + ": accept");
    }
    // Packets are small and each waits for an answer: send them at once.
    int one = 1;
    ::setsockopt(clientFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

SessionEnd GdbServer::serve(DebugTarget& target) {
    if (clientFd_ < 0) throw std::logic_error("GdbServer::serve without a client");
    TcpLink link(clientFd_);
    GdbSession session(target, link);
    const auto terminated = [&] { return terminated_ ? terminated_() : 0; };
    while (!session.finished()) {
        if (const int signal = terminated()) {
            session.terminate(signal);
            break;
        }
        if (!waitReadable(clientFd_, wakeFd_)) continue;
        std::vector<uint8_t> bytes = link.receive();
        if (bytes.empty()) break;
        session.receive(bytes);
        if (const int signal = terminated()) session.terminate(signal);
        if (link.closed()) break;
    }
    session.disconnected();
    closeFd(clientFd_);
    return *session.end();
}

}  // namespace vostrel::gdb
