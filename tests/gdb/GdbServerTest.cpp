// GdbServerTest.cpp - the socket: where it listens, and a session carried
// over TCP, Ctrl-C included, against the fake target.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "FakeTarget.h"
#include "GdbServer.h"
#include "RspHex.h"
#include "RspPacket.h"

namespace vostrel::gdb {
namespace {

using test::FakeTarget;

// The local address of the listening TCP socket on `port`, from the
// kernel's own table ("0100007F" is 127.0.0.1); empty if none listens.
std::string listeningAddressOf(uint16_t port) {
    // Both tables are searched, since a socket listening on an IPv6 address appears only in the
    // second. Its address has 32 digits and so cannot equal the IPv4 text the test expects.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            size_t colon = local.find(':');
            if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
            // The port follows the colon in hex: for "0100007F:1F90" the digits 1F90 are port
            // 8080, and the part before the colon is returned.
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return local.substr(0, colon);
        }
    }
    return {};
}

// A plain blocking TCP client that plays the debugger from the test's thread while the server runs
// in another. It knows nothing of packets; the tests hand it finished frames.
class Client {
public:
    // The kernel completes the connection for a listening socket by itself, so this works before
    // the server thread has reached waitForClient(). Failure is only recorded, because gtest's
    // ASSERT macros cannot be used in a constructor; tests check connected().
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Makes a second call harmless, so a test can close early and the destructor still runs.
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test process. The ASSERT leaves only this function, so the test itself goes
    // on.
    void write(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // Reads until `expected` bytes have come or 5 s pass.
    std::string read(size_t expected) {
        std::string got;
        while (got.size() < expected) {
            pollfd p{fd_, POLLIN, 0};
            // The 5 s start again with each wait. A timeout, an error or a closed connection ends
            // the loop, and the caller gets the bytes so far, which then fail its comparison.
            if (::poll(&p, 1, 5000) <= 0) break;
            char buffer[4096];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            // Bytes beyond the expected count that came in the same chunk are kept, so the
            // caller's comparison sees them too.
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(GdbServer, ListensOnLoopbackOnly) {
    GdbServer server;
    server.listen(0);
    ASSERT_NE(server.port(), 0);
    // A socket open to other machines would show the wildcard address 00000000 here.
    EXPECT_EQ(listeningAddressOf(server.port()), "0100007F");
}

TEST(GdbServer, PortInUseIsAClearError) {
    GdbServer first;
    first.listen(0);
    GdbServer second;
    try {
        // The first server is still in scope and holds its port, so this call has to throw.
        second.listen(first.port());
        FAIL() << "a second server took the same port";
    } catch (const std::system_error& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("127.0.0.1:" + std::to_string(first.port())), std::string::npos) << message;
        EXPECT_NE(message.find("bind"), std::string::npos) << message;
        // The code is compared with a portable error condition, so the operating system's own
        // number for it matches.
        EXPECT_EQ(e.code(), std::errc::address_in_use);
    }
}

TEST(GdbServer, ServesASessionOverTcpWithCtrlC) {
    GdbServer server;
    server.listen(0);
    FakeTarget target;
    target.instructionBudget = UINT64_MAX;  // runs round flash for ever; only Ctrl-C stops it
    std::atomic<bool> running{false};
    target.onContinue = [&] { running = true; };
    std::optional<SessionEnd> end;
    std::thread serving([&] {
        server.waitForClient();
        end = server.serve(target);
    });

    Client gdb(server.port());
    ASSERT_TRUE(gdb.connected());
    // The checksum is the sum of the payload bytes modulo 256, here just the code of '?', 0x3f.
    // Frames written out by hand check the server without relying on encodePacket.
    gdb.write("$?#3f");
    EXPECT_EQ(gdb.read(7), "+$S05#b8");
    gdb.write(encodePacket("m80000,4"));
    std::string flashHex;
    appendHexWordLe(flashHex, FakeTarget::initialFlashWord(0x80000));
    std::string expected = "+";
    expected += encodePacket(flashHex);
    EXPECT_EQ(gdb.read(expected.size()), expected);

    gdb.write("$c#63");
    // Only the acknowledgement can come now; the stop reply has to wait until the core stops.
    EXPECT_EQ(gdb.read(1), "+");
    for (int i = 0; i < 5000 && !running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(running);
    // Gives the core time to run some instructions, as the count is checked to be above zero
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gdb.write("\x03");
    // S02 is a stop with signal 2, SIGINT. Its checksum is 0x53 + 0x30 + 0x32 = 0xb5.
    EXPECT_EQ(gdb.read(7), "$S02#b5");
    EXPECT_GT(target.instructionsRun, 0u);

    gdb.write("$k#6b");
    EXPECT_EQ(gdb.read(1), "+");
    gdb.close();  // so that a server still running (a failure) sees the end
    serving.join();
    EXPECT_EQ(end, SessionEnd::Killed);
    EXPECT_TRUE(target.killed);
}

TEST(GdbServer, ClientGoingAwayEndsTheSession) {
    GdbServer server;
    server.listen(0);
    FakeTarget target;
    std::optional<SessionEnd> end;
    std::thread serving([&] {
        server.waitForClient();
        end = server.serve(target);
    });
    {
        Client gdb(server.port());
        ASSERT_TRUE(gdb.connected());
        gdb.write(encodePacket("Z0,80100,4"));
        // Reading the reply before hanging up makes sure the breakpoint was really set, so the
        // empty set checked later shows that the session removed it.
        EXPECT_EQ(gdb.read(7), "+$OK#9a");
    }
    serving.join();
    EXPECT_EQ(end, SessionEnd::Disconnected);
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_FALSE(target.killed);

    // The listening socket stays for the next debugger.
    std::thread again([&] {
        server.waitForClient();
        end = server.serve(target);
    });
    // No second listen() is called. Until this session ends, end still holds Disconnected, so the
    // Detached checked below must come from it.
    Client second(server.port());
    ASSERT_TRUE(second.connected());
    second.write("$D#44");
    EXPECT_EQ(second.read(7), "+$OK#9a");
    again.join();
    EXPECT_EQ(end, SessionEnd::Detached);
}

}  // namespace
}  // namespace vostrel::gdb
