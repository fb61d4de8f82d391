// The board program with --gdb, as its users run it: Debian's
// gdb-multiarch in batch mode against the real firmware image, and a bare
// socket client for what GDB itself never sends (broken packets) or where
// the exact reply matters.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "ElfImage.h"
#include "BoardProcess.h"
#include "GdbBatch.h"

namespace vostrel::emu {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kFirmware = std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf";
constexpr auto kTimeout = 60s;

#define REQUIRE_FIRMWARE()                                                              \
    if (!std::filesystem::exists(kFirmware)) GTEST_SKIP() << kFirmware << " is not built"

std::string program(const std::string& name) { return std::string(VOSTREL_TEST_PROGRAMS) + "/" + name + ".elf"; }

using test::slurp;
using test::tempPath;

// The board program with --gdb in the background. Killed at the end if it
// is still running.
class Board {
public:
    explicit Board(const std::vector<std::string>& args) : process_(args) {}

    // The port from "waiting for GDB on 127.0.0.1:PORT"; 0 if the board
    // never said it (or ended first).
    uint16_t port() {
        const std::string waiting = "waiting for GDB on 127.0.0.1:";
        const auto deadline = Clock::now() + kTimeout;
        while (const auto line = process_.errLine(std::chrono::duration<double>(deadline - Clock::now()).count())) {
            if (const size_t at = line->find(waiting); at != std::string::npos)
                return static_cast<uint16_t>(std::stoi(line->substr(at + waiting.size())));
        }
        return 0;
    }
    // The exit status.
    int wait() {
        finished_ = process_.wait();
        return finished_->status;
    }
    std::string err() const { return finished_ ? finished_->err : process_.errSoFar(); }
    void signal(int number) { process_.signal(number); }

private:
    test::BoardProcess process_;
    std::optional<test::Finished> finished_;
};

// A bare remote-protocol client: packets out, acknowledgements and
// replies in, every wait bounded.
class RspClient {
public:
    explicit RspClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RspClient() { close(); }
    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void sendRaw(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    static std::string frame(const std::string& payload, bool goodChecksum = true) {
        unsigned sum = 0;
        for (unsigned char c : payload) sum += c;
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", (sum + (goodChecksum ? 0 : 1)) & 0xFF);
        return "$" + payload + tail;
    }
    // The next acknowledgement ('+' or '-'), or 0 on timeout.
    char ack() {
        for (;;) {
            const int c = next();
            if (c < 0) return 0;
            if (c == '+' || c == '-') return static_cast<char>(c);
        }
    }
    // The payload of the next packet; "<timeout>" or "<closed>" otherwise.
    std::string reply() {
        int c;
        while ((c = next()) != '$')
            if (c < 0) return c == -2 ? "<closed>" : "<timeout>";
        std::string payload;
        while ((c = next()) != '#') {
            if (c < 0) return "<timeout>";
            payload.push_back(static_cast<char>(c));
        }
        next(), next();  // the checksum; the board's own tests check it
        sendRaw("+");
        return payload;
    }
    std::string ask(const std::string& payload) {
        sendRaw(frame(payload));
        return reply();
    }

private:
    // One byte, -1 on timeout, -2 once the board has closed the connection.
    int next() {
        if (pos_ == buffer_.size()) {
            buffer_.clear();
            pos_ = 0;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) return -1;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return -2;
            buffer_.assign(chunk, chunk + n);
        }
        return static_cast<unsigned char>(buffer_[pos_++]);
    }
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
    size_t pos_ = 0;
};

std::string gdbOrSkip() {
    if (auto gdb = gdb::test::findGdbMultiarch()) return *gdb;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") ADD_FAILURE() << "gdb-multiarch is not installed (apt-get install gdb-multiarch)";
    return {};
}

// The number after "$N = " in GDB's output.
std::optional<uint32_t> printed(const std::string& out, int n) {
    const std::string label = "$" + std::to_string(n) + " = 0x";
    const size_t at = out.find(label);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(out.substr(at + label.size()), nullptr, 16));
}

// The words "x/Nxw ADDRESS" printed, in order.
std::vector<uint32_t> examined(const std::string& out, uint32_t address) {
    std::vector<uint32_t> words;
    std::istringstream lines(out);
    std::string line;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "0x%x", address >> 8);  // every row of a short dump starts so
    while (std::getline(lines, line)) {
        if (!line.starts_with(prefix) || line.find(':') == std::string::npos) continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        std::string word;
        while (fields >> word) words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
    }
    return words;
}

std::string hex(uint32_t value, int digits = 0) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(BoardUnderGdb, GdbMultiarchBreaksStepsAndKillsTheFirmware) {
    REQUIRE_FIRMWARE();
    const std::string gdb = gdbOrSkip();
    if (gdb.empty()) GTEST_SKIP() << "gdb-multiarch is not installed";
    const ElfImage image = ElfImage::fromFile(kFirmware);
    auto symbol = [&](const char* name) { return image.symbolAddress(name).value(); };

    Board board({kFirmware, "--gdb", "0", "--uart", "file:" + tempPath("uart")});
    const uint16_t port = board.port();
    ASSERT_NE(port, 0) << board.err();
    gdb::test::GdbBatch run(gdb,
                            {
                                "target remote 127.0.0.1:" + std::to_string(port),
                                "break main",
                                "continue",
                                "p/x $pc",
                                "p/x $sp",
                                "p/x $cpsr",
                                "x/15xw 0x80000",
                                "stepi",
                                "p/x $pc",
                                "break AdcRd",
                                "continue",
                                "p/x $pc",
                                "continue",
                                "kill",
                            },
                            kFirmware);
    const auto result = run.wait(std::chrono::duration_cast<std::chrono::seconds>(kTimeout));
    const std::string& out = result.output;
    SCOPED_TRACE(out);
    EXPECT_EQ(result.exitStatus, 0);

    // The image has debug information: GDB names the function and its line.
    EXPECT_NE(out.find("Breakpoint 1, main () at "), std::string::npos);
    EXPECT_EQ(printed(out, 1), symbol("main"));
    EXPECT_EQ(printed(out, 2), 0x40200u);  // the top of the system stack
    const uint32_t cpsr = printed(out, 3).value_or(0);
    EXPECT_EQ(cpsr & 0x1F, 0x1Fu) << "System mode";
    EXPECT_EQ(cpsr & 0xE0, 0xC0u) << "IRQ and FIQ masked, ARM state";

    // The vector table: five ldr pc for reset to data abort, the reserved
    // word, two more for IRQ and FIQ, then the handlers' addresses.
    std::vector<uint32_t> vectors(5, 0xe59ff018u);
    vectors.push_back(0);
    vectors.insert(vectors.end(), 2, 0xe59ff014u);
    for (const char* handler : {"__program_start", "Undefined_Handler", "SWI_Handler", "Prefetch_Handler",
                                "Abort_Handler", "IRQ_Handler", "FIQ_Handler"})
        vectors.push_back(symbol(handler));
    EXPECT_EQ(examined(out, 0x80000), vectors);

    EXPECT_EQ(printed(out, 4), symbol("main") + 4);  // stepi: one instruction
    EXPECT_NE(out.find("Breakpoint 2 at " + hex(symbol("AdcRd"))), std::string::npos);
    EXPECT_EQ(count(out, "Breakpoint 2, AdcRd ("), 2u) << "AdcRd hit on two passes";
    EXPECT_EQ(printed(out, 5), symbol("AdcRd"));
    EXPECT_NE(out.find("[Inferior 1 (Remote target) killed]"), std::string::npos);

    EXPECT_EQ(board.wait(), 0);
    EXPECT_NE(board.err().find("killed from GDB"), std::string::npos) << board.err();
    EXPECT_NE(board.err().find("simulated time"), std::string::npos) << board.err();  // the report
}

TEST(BoardUnderGdb, CtrlCInGdbStopsTheBoardAndDetachLetsItRunOn) {
    REQUIRE_FIRMWARE();
    const std::string gdb = gdbOrSkip();
    if (gdb.empty()) GTEST_SKIP() << "gdb-multiarch is not installed";
    const std::string uart = tempPath("uart");
    Board board({kFirmware, "--gdb", "0", "--seconds", "1.5", "--uart", "file:" + uart});
    const uint16_t port = board.port();
    ASSERT_NE(port, 0) << board.err();
    gdb::test::GdbBatch run(gdb, {"target remote 127.0.0.1:" + std::to_string(port), "continue", "p/x $cpsr", "detach"},
                            kFirmware);
    // Once the firmware prints, the board runs: GDB's Ctrl-C must stop it.
    for (auto deadline = Clock::now() + kTimeout; slurp(uart).empty() && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(slurp(uart).empty()) << "the board never ran";
    run.interrupt();
    const auto result = run.wait(std::chrono::duration_cast<std::chrono::seconds>(kTimeout));
    SCOPED_TRACE(result.output);
    EXPECT_NE(result.output.find("Program received signal SIGINT, Interrupt."), std::string::npos);
    EXPECT_EQ(printed(result.output, 1).value_or(0) & 0xFF, 0xDFu);
    EXPECT_NE(result.output.find("[Inferior 1 (Remote target) detached]"), std::string::npos);
    // Detached, the board goes on to its own time limit.
    EXPECT_EQ(board.wait(), 0);
    EXPECT_NE(board.err().find("stopped at the time limit, 1.500000 s"), std::string::npos) << board.err();
    std::remove(uart.c_str());
}

TEST(BoardUnderGdb, BrokenPacketsGetErrorRepliesAndTheBoardServesOn) {
    Board board({program("exit"), "--gdb", "0", "--uart", "file:" + tempPath("uart")});
    const uint16_t port = board.port();
    ASSERT_NE(port, 0) << board.err();
    RspClient client(port);
    ASSERT_TRUE(client.connected());

    client.sendRaw(RspClient::frame("g", false));
    EXPECT_EQ(client.ack(), '-');  // a bad checksum: send it again
    client.sendRaw(RspClient::frame(std::string(20000, 'm')));
    EXPECT_EQ(client.ack(), '+');
    EXPECT_EQ(client.reply(), "E05");  // longer than the PacketSize the board offers
    const struct {
        const char* packet;
        const char* reply;
    } cases[] = {
        {"m80000", "E01"},         {"mzz,4", "E01"},       {"m80000,", "E01"},       {"M40000,4:12", "E01"},
        {"p", "E01"},              {"p99", "E02"},         {"Z0,80000", "E01"},      {"m20000000,4", "E03"},
        {"M80000,4:00000000", "E03"},                      {"Z2,80000,4", "E04"},    {"qXfer:features:read:x:0,10", "E00"},
    };
    for (const auto& c : cases) EXPECT_EQ(client.ask(c.packet), c.reply) << c.packet;
    // Still the same board, halted before the first instruction.
    EXPECT_EQ(client.ask("?"), "S05");
    EXPECT_EQ(client.ask("p19"), "d3000000");  // cpsr: Supervisor, IRQ and FIQ masked
    EXPECT_EQ(client.ask("m0,4"), "18f09fe5");  // the reset vector, little-endian
    client.sendRaw(RspClient::frame("k"));
    EXPECT_EQ(board.wait(), 0);
    EXPECT_NE(board.err().find("killed from GDB"), std::string::npos) << board.err();
}

TEST(BoardUnderGdb, ListensOnTheLoopbackAddressOnly) {
    Board board({program("exit"), "--gdb", "0", "--uart", "file:" + tempPath("uart")});
    const uint16_t port = board.port();
    ASSERT_NE(port, 0) << board.err();
    // /proc/net/tcp: "sl local_address rem_address st ...", addresses as
    // little-endian hex; st 0A is LISTEN.
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    bool listening = false;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address.ends_with(local + 8) && state == "0A") {
            EXPECT_EQ(address, local);
            listening = true;
        }
    }
    EXPECT_TRUE(listening) << "no listening socket on port " << port;
    RspClient client(port);
    client.sendRaw(RspClient::frame("k"));
    EXPECT_EQ(board.wait(), 0);
}

TEST(BoardUnderGdb, AfterGdbHasGoneTheRunGoesOnAsWithout) {
    REQUIRE_FIRMWARE();
    const std::string uart = tempPath("uart");
    const std::vector<std::string> args = {kFirmware, "--speed", "max", "--seconds", "0.4", "--uart", "file:" + uart};
    std::string alone;
    {
        Board board(args);
        ASSERT_EQ(board.wait(), 0);
        alone = slurp(uart);
        ASSERT_NE(alone.find('\n'), std::string::npos);
    }
    const std::string adcRd = hex(ElfImage::fromFile(kFirmware).symbolAddress("AdcRd").value()).substr(2);
    for (bool detach : {true, false}) {
        SCOPED_TRACE(detach ? "detached" : "connection closed");
        std::vector<std::string> withGdb = args;
        withGdb.insert(withGdb.end(), {"--gdb", "0"});
        Board board(withGdb);
        const uint16_t port = board.port();
        ASSERT_NE(port, 0) << board.err();
        {
            RspClient client(port);
            ASSERT_TRUE(client.connected());
            EXPECT_EQ(client.ask("Z0," + adcRd + ",4"), "OK");  // taken out again as the session ends
            EXPECT_EQ(client.ask("c"), "T05");
            EXPECT_EQ(client.ask("s"), "T05");
            if (detach) {
                EXPECT_EQ(client.ask("D"), "OK");
            }
        }
        EXPECT_EQ(board.wait(), 0);
        EXPECT_NE(board.err().find("stopped at the time limit, 0.400000 s"), std::string::npos) << board.err();
        EXPECT_EQ(slurp(uart), alone);
    }
    std::remove(uart.c_str());
}

// Breakpoints, steps and a detach cut the core's blocks short: the
// coverage and the profile are still those of the run without GDB.
TEST(BoardUnderGdb, CoverageAndProfileAreThoseOfTheRunWithout) {
    REQUIRE_FIRMWARE();
    const std::string info = tempPath("run.info"), profile = tempPath("run.callgrind");
    const std::vector<std::string> args = {kFirmware, "--speed", "max", "--lines", "3", "--uart", "file:/dev/null",
                                           "--coverage", info, "--profile", profile};
    std::string alone[2];
    {
        Board board(args);
        ASSERT_EQ(board.wait(), 0) << board.err();
        alone[0] = slurp(info), alone[1] = slurp(profile);
        ASSERT_NE(alone[0].find("FNDA:1,_Z5delaym\n"), std::string::npos) << alone[0];
    }
    const ElfImage image = ElfImage::fromFile(kFirmware);
    std::vector<std::string> withGdb = args;
    withGdb.insert(withGdb.end(), {"--gdb", "0"});
    Board board(withGdb);
    const uint16_t port = board.port();
    ASSERT_NE(port, 0) << board.err();
    {
        RspClient client(port);
        ASSERT_TRUE(client.connected());
        for (const char* function : {"_Z5delaym", "AdcRd"})
            EXPECT_EQ(client.ask("Z0," + hex(image.symbolAddress(function).value() + 4).substr(2) + ",4"), "OK");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(client.ask("c"), "T05");
            EXPECT_EQ(client.ask("s"), "T05");
            EXPECT_EQ(client.ask("s"), "T05");
        }
        EXPECT_EQ(client.ask("D"), "OK");
    }
    EXPECT_EQ(board.wait(), 0) << board.err();
    EXPECT_EQ(slurp(info), alone[0]);
    EXPECT_EQ(slurp(profile), alone[1]);
}

TEST(BoardUnderGdb, TheFirmwaresExitEndsTheSessionAndTheBoard) {
    Board board({program("sramcode"), "--gdb", "0", "--uart", "file:" + tempPath("uart")});
    const uint16_t port = board.port();
    ASSERT_NE(port, 0) << board.err();
    RspClient client(port);
    EXPECT_EQ(client.ask("c"), "W2a");  // exit subcode 42
    EXPECT_EQ(client.ask("c"), "W2a");  // and nothing runs after it
    EXPECT_EQ(client.ask("g"), "E06");
    client.close();
    EXPECT_EQ(board.wait(), 1);  // the board's status for an exit with a subcode
    EXPECT_EQ(count(board.err(), "reported its exit through semihosting"), 1u) << board.err();  // in the report
}

// The run's own limit under GDB: GDB hears the program exited, and the
// board tells why once, in its report.
TEST(BoardUnderGdb, TheRunsLimitIsToldOnce) {
    REQUIRE_FIRMWARE();
    const struct {
        const char* option;
        const char* value;
        const char* told;
    } cases[] = {
        {"--seconds", "0.2", "stopped at the time limit, 0.200000 s"},
        {"--lines", "2", "stopped after 2 UART lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        Board board({kFirmware, c.option, c.value, "--gdb", "0", "--speed", "max", "--uart", "file:" + tempPath("uart")});
        const uint16_t port = board.port();
        ASSERT_NE(port, 0) << board.err();
        RspClient client(port);
        EXPECT_EQ(client.ask("c"), "W00");
        client.close();
        EXPECT_EQ(board.wait(), 0);
        EXPECT_EQ(count(board.err(), c.told), 1u) << board.err();
    }
}

// Signals to the board under GDB: a SIGINT while GDB holds the core has
// nothing to stop and leaves later continues alone; SIGTERM and SIGHUP end
// the board at once, running or halted, and GDB hears that the program was
// terminated.
TEST(BoardUnderGdb, SignalsAreTakenOnceAndTerminationEndsTheBoard) {
    REQUIRE_FIRMWARE();
    const std::string uart = tempPath("uart");
    const auto runs = [&] {
        // The firmware prints a line every pass: the file grows while it runs.
        const size_t before = slurp(uart).size();
        for (auto deadline = Clock::now() + kTimeout; Clock::now() < deadline; std::this_thread::sleep_for(10ms))
            if (slurp(uart).size() > before + 82) return true;
        return false;
    };
    {
        Board board({kFirmware, "--gdb", "0", "--speed", "max", "--uart", "file:" + uart});
        const uint16_t port = board.port();
        ASSERT_NE(port, 0) << board.err();
        RspClient client(port);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.ask("?"), "S05");
        board.signal(SIGINT);  // while halted
        std::this_thread::sleep_for(100ms);
        client.sendRaw(RspClient::frame("c"));
        EXPECT_TRUE(runs()) << "the continue after a SIGINT did not run";
        client.sendRaw("\x03");
        EXPECT_EQ(client.reply(), "S02");
        client.sendRaw(RspClient::frame("c"));
        EXPECT_TRUE(runs()) << "the second continue did not run";
        board.signal(SIGTERM);  // while running
        EXPECT_EQ(client.reply(), "X0f");
        EXPECT_EQ(board.wait(), 0);
        EXPECT_NE(board.err().find("stopped by SIGTERM"), std::string::npos) << board.err();
        EXPECT_NE(board.err().find("simulated time"), std::string::npos) << board.err();
    }
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Board board({kFirmware, "--gdb", "0", "--uart", "file:" + uart});
        const uint16_t port = board.port();
        ASSERT_NE(port, 0) << board.err();
        RspClient client(port);
        EXPECT_EQ(client.ask("?"), "S05");
        board.signal(signal);  // while halted
        EXPECT_EQ(client.reply(), signal == SIGTERM ? "X0f" : "X01");
        EXPECT_EQ(client.reply(), "<closed>");
        EXPECT_EQ(board.wait(), 0);
        EXPECT_NE(board.err().find(signal == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGHUP"), std::string::npos)
            << board.err();
    }
    {
        // Detached after a SIGINT while halted, the board runs to its limit.
        Board board({kFirmware, "--gdb", "0", "--speed", "max", "--seconds", "0.5", "--uart", "file:" + uart});
        const uint16_t port = board.port();
        ASSERT_NE(port, 0) << board.err();
        RspClient client(port);
        EXPECT_EQ(client.ask("?"), "S05");
        board.signal(SIGINT);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(client.ask("D"), "OK");
        client.close();
        EXPECT_EQ(board.wait(), 0);
        EXPECT_NE(board.err().find("stopped at the time limit, 0.500000 s"), std::string::npos) << board.err();
    }
    {
        // Waiting for GDB to connect.
        Board board({kFirmware, "--gdb", "0", "--uart", "file:" + uart});
        ASSERT_NE(board.port(), 0) << board.err();
        board.signal(SIGTERM);
        EXPECT_EQ(board.wait(), 0);
        EXPECT_NE(board.err().find("stopped by SIGTERM"), std::string::npos) << board.err();
    }
    std::remove(uart.c_str());
}

TEST(BoardUnderGdb, BadPortsAreRefusedBeforeAnythingRuns) {
    for (const char* port : {"", "http", "-1", "65536", "33x", "0x10"}) {
        Board board({program("exit"), "--gdb", port});
        EXPECT_EQ(board.wait(), 2) << port;
        EXPECT_NE(board.err().find("--gdb: "), std::string::npos) << board.err();
        EXPECT_EQ(board.err().find("waiting for GDB"), std::string::npos) << board.err();
    }
    // A port someone else holds.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    Board board({program("exit"), "--gdb", std::to_string(ntohs(address.sin_port))});
    EXPECT_EQ(board.wait(), 2);
    EXPECT_NE(board.err().find("--gdb: GDB server on 127.0.0.1:"), std::string::npos) << board.err();
    EXPECT_NE(board.err().find("bind"), std::string::npos) << board.err();
    ::close(taken);
}

}  // namespace
}  // namespace vostrel::emu
