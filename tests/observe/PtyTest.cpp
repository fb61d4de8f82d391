// --uart pty: a client opens the pty the board prints, as a terminal program
// opens a serial port, and talks to the firmware both ways.
//
// The gain command must be seen to act: auto-ranging moves the gain field
// by one step a pass, so the field jumping to 3 from 0 or 1 in one pass is
// the command's doing and nothing else's. ADC0's input holds 0.45 V (gain 0
// settles) and drops to 0.05 V (in band at gain 3) at a time chosen from
// an in-process run of the same firmware, between the passes that take the
// '3' sent after the third report line: whether it arrives in the first or
// in the second pass after that line, the line after the echo shows 3 and
// the echo's own line 0 or 1.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>

#include "BoardProcess.h"
#include "BoardRun.h"
#include "ElfImage.h"
#include "ioVostrel.h"

namespace vostrel::observe_test {
namespace {

using namespace vostrel::test;

using emu::Cycles;

constexpr const char* kLineEnd = "\n\r\r";
constexpr size_t kLineBytes = 82;
constexpr unsigned kSendAfterLines = 3;

// The pty as a terminal program opens it: raw, 9600 baud, 8N1.
class PtyClient {
public:
    explicit PtyClient(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (fd_ < 0) return;
        termios modes{};
        if (tcgetattr(fd_, &modes) != 0) return;
        cfmakeraw(&modes);
        cfsetispeed(&modes, B9600);
        cfsetospeed(&modes, B9600);
        modes.c_cflag |= CLOCAL | CREAD;
        ready_ = tcsetattr(fd_, TCSANOW, &modes) == 0;
    }
    ~PtyClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool ready() const { return ready_; }

    // Reads until `done(text)` holds; false if `seconds` pass first.
    template <typename Done>
    bool readUntil(double seconds, Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done(text)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    bool send(const std::string& bytes) { return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }

    std::string text;  // everything read

private:
    int fd_;
    bool ready_ = false;
};

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Line {
    double volts = 0;
    unsigned gain = 99;
};

// The voltage and the gain field: the report's last two fields.
std::optional<Line> parseLine(const std::string& text) {
    Line line;
    unsigned val0, cap0, val3, reading;
    if (std::sscanf(text.c_str(), "Val0=%8x Cap0=%8x Val3=%8x ADC0 %8x %lf %x", &val0, &cap0, &val3, &reading,
                    &line.volts, &line.gain) != 6)
        return std::nullopt;
    return line;
}

// When the measurement loop reads ADCSTA (once a pass, in AdcRd) with ADC0
// held at `volts`: the first `passes` times.
std::vector<Cycles> passTimes(double volts, unsigned passes) {
    const emu::ElfImage image = emu::ElfImage::fromFile(firmwarePath());
    uint32_t first = 0, last = 0;
    for (const emu::ImageSymbol& s : image.symbols())
        if (s.name == "AdcRd") first = s.address, last = s.address + s.size;
    EXPECT_NE(first, 0u) << "no AdcRd in the image";
    emu::RunConfig config;
    config.board.adc0Volts = [volts](double) { return volts; };
    config.machine.semihostingOutput = [](int, std::string_view) {};
    config.stopAt = board::kCoreClockHz * 5;
    emu::BoardRun run(image, config);
    std::vector<Cycles> times;
    run.addAccessObserver([&](const board::AccessEvent& a) {
        const uint32_t pc = run.machine().accessPc();
        if (!a.write && a.address == MMR_BASE + Z_ADCSTA && pc >= first && pc < last && times.size() < passes) {
            times.push_back(a.time);
            if (times.size() == passes) run.requestStop();
        }
    });
    run.run();
    EXPECT_EQ(times.size(), passes);
    return times;
}

TEST(UartOnPty, ATerminalClientSeesReportsAndItsGainCommandActs) {
    if (!firmwareBuilt()) GTEST_SKIP() << firmwarePath() << " is not built";
    // Pass p reads the ADC at reads[p - 1]. The '3' goes out when line 3
    // is complete, just after pass 4 has begun, so pass 5 or 6 takes it:
    // the drop falls between the ADC reads of passes 5 and 6.
    const std::vector<Cycles> reads = passTimes(0.45, kSendAfterLines + 3);
    ASSERT_EQ(reads.size(), kSendAfterLines + 3);
    const double drop = board::secondsAt((reads[kSendAfterLines + 1] + reads[kSendAfterLines + 2]) / 2);
    const std::string csv = tempPath("adc0.csv");
    {
        std::ofstream out(csv);
        char text[128];
        std::snprintf(text, sizeof text, "0,0.45\n%.6f,0.45\n%.6f,0.05\n", drop, drop);
        out << text;
    }

    BoardProcess board({firmwarePath(), "--uart", "pty", "--speed", "realtime", "--seconds", "20", "--adc0",
                        "csv:" + csv});
    ASSERT_TRUE(board.started());
    std::string path;
    while (const auto line = board.errLine(20)) {
        if (line->rfind("UART on ", 0) == 0) {
            path = line->substr(8);
            break;
        }
    }
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "no \"UART on /dev/pts/N\" line on stderr: " << path;

    PtyClient client(path);
    ASSERT_TRUE(client.ready()) << path;
    ASSERT_TRUE(client.readUntil(10, [](const std::string& t) { return countOf(t, kLineEnd) >= kSendAfterLines; }))
        << client.text;
    ASSERT_EQ(countOf(client.text, kLineEnd), kSendAfterLines) << "lines came in a burst: " << client.text;
    ASSERT_TRUE(client.send("3"));
    // The echo, its line and the one after.
    const bool seen = client.readUntil(10, [](const std::string& t) {
        const size_t echo = t.find("3Val0=");
        return echo != std::string::npos && countOf(t.substr(echo), kLineEnd) >= 2;
    });
    board.signal(SIGINT);
    const Finished end = board.wait();
    ASSERT_TRUE(seen) << client.text;
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_NE(end.err.find("stopped on request"), std::string::npos) << end.err;

    const std::string& text = client.text;
    // Raw both ways: the report's own bytes, no CR added, nothing echoed
    // but by the firmware.
    ASSERT_EQ(text.rfind("Val0=", 0), 0u) << "the first line is missing: " << text.substr(0, 100);
    EXPECT_EQ(text.substr(42, 40), std::string("ADC0 00000000  0.000000000        0  ") + kLineEnd);
    const size_t echo = text.find("3Val0=");
    EXPECT_EQ(text.substr(echo - 3, 3), kLineEnd);
    EXPECT_EQ(echo % kLineBytes, 0u) << "whole lines before the echo";
    EXPECT_EQ(countOf(text, "3Val0="), 1u);

    const auto withEcho = parseLine(text.substr(echo + 1, kLineBytes));
    const auto after = parseLine(text.substr(echo + 1 + kLineBytes, kLineBytes));
    ASSERT_TRUE(withEcho && after) << text;
    const size_t pass = echo / kLineBytes + 1;
    EXPECT_TRUE(pass == kSendAfterLines + 2 || pass == kSendAfterLines + 3)
        << "the '3' was taken in pass " << pass << "; the test expects pass " << kSendAfterLines + 2 << " or "
        << kSendAfterLines + 3 << " (was the client that slow to answer?)";
    EXPECT_LE(withEcho->gain, 1u) << "the echo's line still shows the gain from before the command";
    EXPECT_EQ(after->gain, 3u) << "the next line shows the field the command set";
    EXPECT_NEAR(after->volts, 0.05, 0.001);
    for (size_t at = 0; at + kLineBytes <= echo; at += kLineBytes) {
        const auto before = parseLine(text.substr(at, kLineBytes));
        ASSERT_TRUE(before) << text.substr(at, kLineBytes);
        EXPECT_LE(before->gain, 1u);
    }
}

}  // namespace
}  // namespace vostrel::observe_test
