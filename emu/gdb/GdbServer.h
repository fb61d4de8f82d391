// GdbServer.h - the board's GDB remote server: a TCP socket on 127.0.0.1
// (never any other address) and one GdbSession per connection.
//
//     GdbServer server;
//     server.listen(port);         // before the first instruction
//     server.waitForClient();
//     SessionEnd end = server.serve(target);
//
// serve() returns when GDB detaches, kills or goes away; the target is
// halted then, with the session's breakpoints and watchpoints removed.
// Errors from the socket calls are thrown as std::system_error, whose
// message names the call and the address.
#pragma once

#include <cstdint>
#include <functional>

#include "DebugTarget.h"
#include "GdbSession.h"

namespace vostrel::gdb {

class GdbServer {
public:
    GdbServer() = default;
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Binds 127.0.0.1:port; port 0 takes any free one (see port()).
    void listen(uint16_t port);
    uint16_t port() const { return port_; }
    // What ends the server's waits early: `wakeFd` becomes readable, and
    // then `terminated` gives a signal number (0: go on waiting).
    void setWake(int wakeFd, std::function<int()> terminated);

    // Blocks until a debugger connects; false when a termination came first.
    bool waitForClient();
    // Serves the connected debugger until the session ends (a termination
    // ends it too, see setWake), then closes the connection. The listening socket stays open for another waitForClient().
    SessionEnd serve(DebugTarget& target);

private:
    int listenFd_ = -1;
    int clientFd_ = -1;
    uint16_t port_ = 0;
    int wakeFd_ = -1;
    std::function<int()> terminated_;
};

}  // namespace vostrel::gdb
