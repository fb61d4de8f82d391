// GdbServer.cpp - the listening socket and the serve loop.
#include "GdbServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

void GdbServer::waitForClient() {
    if (listenFd_ < 0) throw std::logic_error("GdbServer::waitForClient before listen");
    closeFd(clientFd_);
    for (;;) {
        clientFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (clientFd_ >= 0) break;
        if (errno != EINTR && errno != ECONNABORTED) fail("GDB server on 127.0.0.1:" + std::to_string(port_) + ": accept");
    }
    // Packets are small and each waits for an answer: send them at once.
    int one = 1;
    ::setsockopt(clientFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

SessionEnd GdbServer::serve(DebugTarget& target) {
    if (clientFd_ < 0) throw std::logic_error("GdbServer::serve without a client");
    TcpLink link(clientFd_);
    GdbSession session(target, link);
    while (!session.finished()) {
        std::vector<uint8_t> bytes = link.receive();
        if (bytes.empty()) break;
        session.receive(bytes);
        if (link.closed()) break;
    }
    session.disconnected();
    closeFd(clientFd_);
    return *session.end();
}

}  // namespace vostrel::gdb
