// The pty under the UART: raw both ways, never blocking, and what happens
// to bytes that nobody reads.
#include "PtyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace vostrel::emu {
namespace {

// A client that leaves the pty's modes as it finds them, as `cat` would.
struct PlainClient {
    explicit PlainClient(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~PlainClient() {
        if (fd >= 0) close(fd);
    }
    // What arrives within a short wait after the last byte.
    std::string drain() {
        std::string got;
        char buffer[8192];
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) return got;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return got;
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    int fd;
};

std::string receiveAll(PtyPort& port) {
    std::string got;
    for (int tries = 0; tries < 20; ++tries) {
        uint8_t buffer[256];
        const size_t n = port.receive(buffer, sizeof buffer);
        got.append(reinterpret_cast<const char*>(buffer), n);
        if (n == 0) usleep(5'000);
    }
    return got;
}

uint8_t patternByte(size_t i) { return static_cast<uint8_t>(i % 251); }

TEST(PtyPort, CarriesBytesUnchangedBothWays) {
    PtyPort port;
    ASSERT_EQ(port.path().rfind("/dev/pts/", 0), 0u) << port.path();
    PlainClient client(port.path());
    ASSERT_GE(client.fd, 0);
    termios modes{};
    ASSERT_EQ(tcgetattr(client.fd, &modes), 0);
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(modes.c_oflag & OPOST, 0u);

    for (char c : std::string("a\n\r\x03\xff")) port.send(static_cast<uint8_t>(c));
    EXPECT_EQ(client.drain(), std::string("a\n\r\x03\xff"));  // LF stays LF, Ctrl-C is a byte
    ASSERT_EQ(write(client.fd, "3\r\n\x03", 4), 4);
    EXPECT_EQ(receiveAll(port), "3\r\n\x03");  // and nothing of what was sent, echoed
    EXPECT_EQ(port.held(), 0u);
    EXPECT_EQ(port.dropped(), 0u);
}

TEST(PtyPort, AClientThatComesLateGetsWhatThePtyHeld) {
    PtyPort port;
    uint8_t buffer[16];
    EXPECT_EQ(port.receive(buffer, sizeof buffer), 0u);  // nobody there: nothing, and no error
    for (char c : std::string("Val0=\n")) port.send(static_cast<uint8_t>(c));
    PlainClient client(port.path());
    ASSERT_GE(client.fd, 0);
    EXPECT_EQ(client.drain(), "Val0=\n");
}

// Bytes the pty took that no client ever read are lost with it: the port
// counts them at the end.
TEST(PtyPort, BytesNoClientReadAreCountedAtTheEnd) {
    PtyPort port;
    for (int i = 0; i < 1000; ++i) port.send('x');
    EXPECT_EQ(port.held(), 0u);  // all in the pty
    EXPECT_EQ(port.takeUnread(), 1000u);
}

// A client that reads nothing: the pty fills, then up to kHeldLimit bytes
// wait, and the rest are counted as dropped. What the client reads later
// is what was sent, in order, without a gap, up to the first dropped byte.
TEST(PtyPort, HoldsWhatThePtyCannotTakeAndCountsWhatItDrops) {
    PtyPort port;
    PlainClient client(port.path());
    ASSERT_GE(client.fd, 0);
    const size_t total = PtyPort::kHeldLimit + 256 * 1024;
    for (size_t i = 0; i < total; ++i) port.send(patternByte(i));
    EXPECT_EQ(port.held(), PtyPort::kHeldLimit);
    EXPECT_GT(port.dropped(), 0u);
    const size_t delivered = total - static_cast<size_t>(port.dropped());

    std::string got;
    for (int round = 0; round < 1000 && (port.held() > 0 || got.size() < delivered); ++round) {
        got += client.drain();
        port.flush();
    }
    EXPECT_EQ(port.held(), 0u);
    ASSERT_EQ(got.size(), delivered);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(got[i]), patternByte(i)) << "byte " << i;
}

TEST(PtyPort, OutlivesAClientThatLeaves) {
    PtyPort port;
    {
        PlainClient first(port.path());
        ASSERT_GE(first.fd, 0);
        port.send('x');
        EXPECT_EQ(first.drain(), "x");
    }
    uint8_t buffer[16];
    EXPECT_EQ(port.receive(buffer, sizeof buffer), 0u);  // gone: no input, no error
    PlainClient second(port.path());
    ASSERT_GE(second.fd, 0);
    ASSERT_EQ(write(second.fd, "7", 1), 1);
    EXPECT_EQ(receiveAll(port), "7");
    port.send('y');
    EXPECT_EQ(second.drain(), "y");
}

}  // namespace
}  // namespace vostrel::emu
