// GdbMultiarchTest.cpp - Debian's gdb-multiarch, in batch mode, against
// the server and the fake target: what it reads, sets and runs must come
// out as GDB shows it to a user.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "FakeTarget.h"
#include "GdbBatch.h"
#include "GdbServer.h"

namespace vostrel::gdb {
namespace {

using test::FakeTarget;
using test::GdbBatch;

// Limits each wait on its own: the whole GDB run in both tests, and before that the wait for the
// target to start running in the Ctrl-C test, which can so take up to two of these.
constexpr std::chrono::seconds kGdbTimeout{60};

// Serves one session on a free port in a thread of its own.
class ServedFakeTarget {
public:
    ServedFakeTarget() {
        // Port 0 lets the kernel pick a free port. Listening before the thread starts means
        // address() already has the real port, and that GDB can connect even if the thread has not
        // reached waitForClient() yet.
        server_.listen(0);
        thread_ = std::thread([this] {
            server_.waitForClient();
            end = server_.serve(target);
        });
    }
    ~ServedFakeTarget() {
        // A test that leaves early has not called join(), and destroying a std::thread that is
        // still joinable ends the process. The members are destroyed after this body, so target
        // and server_ exist for as long as the thread uses them.
        if (thread_.joinable()) thread_.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    // The session's end; call once GDB has finished.
    void join() { thread_.join(); }

    // The serving thread works on this object during the session. Tests set it up before they
    // start GDB and check it after join(), so the two threads do not touch it at once.
    FakeTarget target;
    // Written by the serving thread when serve() returns; join() is what makes it readable here.
    // It stays empty until then.
    std::optional<SessionEnd> end;

private:
    GdbServer server_;
    std::thread thread_;
};

// Returns the path, or an empty string on which the caller must skip: GTEST_SKIP returns from the
// function it stands in, so it would not leave the test from here. With CI set to "true" a failure
// is recorded too, and a test with a failure counts as failed even when it then skips.
std::string gdbOrSkip() {
    if (auto gdb = test::findGdbMultiarch()) return *gdb;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") {
        ADD_FAILURE() << "gdb-multiarch is not installed (apt-get install gdb-multiarch)";
    }
    return {};
}

// The value column of one line of "info registers": "sp   0x40200   0x40200".
std::string registerLine(const std::string& output, const std::string& name) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string first, value;
        // The name must match the whole first column, and the "0x" test passes over other lines of
        // GDB's output that begin with the same word. From "sp   0x40200   0x40200" the result is
        // "0x40200".
        if (fields >> first >> value && first == name && value.starts_with("0x")) return value;
    }
    // A text that equals no register value, so the comparison fails and says which register was
    // absent.
    return "<" + name + " missing>";
}

// Without leading zeros, as GDB prints the value column: 0x80000 gives "0x80000", not
// "0x00080000".
std::string hex(uint32_t value) {
    std::ostringstream s;
    s << "0x" << std::hex << value;
    return s.str();
}

TEST(GdbMultiarch, RegistersMemoryStepBreakpointWatchpointKill) {
    std::string gdb = gdbOrSkip();
    if (gdb.empty()) GTEST_SKIP() << "gdb-multiarch is not installed";
    ServedFakeTarget served;
    // The address is 0x40 bytes past the breakpoint at 0x80100, so the first continue ends at the
    // breakpoint with the word still 0, and the second ends at the watchpoint when 7 is stored.
    served.target.storesAt[0x80140] = {0x40010, 7};  // a store after the breakpoint
    served.target.reg(ArmRegister::R7) = 0x12345678;

    // The order of the commands fixes the numbers checked below: p/x makes the first history
    // value, $1, and the breakpoint and the watchpoint become numbers 1 and 2.
    GdbBatch run(gdb, {
                          "set architecture arm",
                          "target remote " + served.address(),
                          "info registers",
                          "x/8xw 0x80000",
                          "stepi",
                          "p/x $pc",
                          "break *0x80100",
                          "continue",
                          "watch *(int*)0x40010",
                          "continue",
                          "kill",
                      });
    auto result = run.wait(kGdbTimeout);
    // The checks on served.target and served.end need the serving thread to be done; GDB's exit
    // alone does not show that.
    served.join();
    const std::string& out = result.output;
    // Adds GDB's whole transcript to each failure reported below.
    SCOPED_TRACE(out);
    EXPECT_EQ(result.exitStatus, 0);

    // Registers as the target description names them; cpsr from GDB's 25.
    EXPECT_EQ(registerLine(out, "r7"), "0x12345678");
    EXPECT_EQ(registerLine(out, "sp"), hex(FakeTarget::kInitialSp));
    EXPECT_EQ(registerLine(out, "pc"), hex(FakeTarget::kFlashBase));
    EXPECT_EQ(registerLine(out, "cpsr"), hex(FakeTarget::kInitialCpsr));

    // The vector table words, in rows of four.
    std::ostringstream table;
    table << std::hex;
    for (uint32_t row = 0; row < 2; ++row) {
        // x/8xw starts each row with its address, so the second row is 0x80010 and holds the words
        // at 0x80010, 0x80014, 0x80018 and 0x8001c.
        table << "0x" << (0x80000 + 16 * row) << ":";
        for (uint32_t i = 0; i < 4; ++i) table << "\t0x" << FakeTarget::initialFlashWord(0x80000 + 16 * row + 4 * i);
        table << "\n";
    }
    EXPECT_NE(out.find(table.str()), std::string::npos) << "expected\n" << table.str();

    // The core starts at 0x80000 and an ARM instruction is 4 bytes long, so one step ends at
    // 0x80004.
    EXPECT_NE(out.find("$1 = 0x80004"), std::string::npos) << "stepi did not move one instruction";
    EXPECT_NE(out.find("Breakpoint 1, 0x00080100 in ?? ()"), std::string::npos);
    EXPECT_NE(out.find("Hardware watchpoint 2: *(int*)0x40010"), std::string::npos);
    EXPECT_NE(out.find("Old value = 0\nNew value = 7"), std::string::npos);
    EXPECT_NE(out.find("[Inferior 1 (Remote target) killed]"), std::string::npos);

    EXPECT_EQ(served.end, SessionEnd::Killed);
    EXPECT_TRUE(served.target.killed);
    // Shows that stepi reached the target as a real step, and was not made up by GDB from a
    // breakpoint and a continue.
    EXPECT_EQ(served.target.resumes.front(), ResumeMode::Step);
    // Flash never took a breakpoint instruction.
    EXPECT_EQ(served.target.word(0x80100), FakeTarget::initialFlashWord(0x80100));
}

TEST(GdbMultiarch, CtrlCInterruptsThenWritesAndDetach) {
    std::string gdb = gdbOrSkip();
    if (gdb.empty()) GTEST_SKIP() << "gdb-multiarch is not installed";
    ServedFakeTarget served;
    served.target.instructionBudget = UINT64_MAX;  // runs until interrupted
    // Atomic because the callback sets it on the serving thread while the test thread polls it.
    std::atomic<bool> running{false};
    served.target.onContinue = [&] { running = true; };

    GdbBatch run(gdb, {
                          "target remote " + served.address(),
                          "continue",
                          "p/x $cpsr",
                          "set {int}0x40000 = 0x1234",
                          "x/1xw 0x40000",
                          "set $r3 = 0x55",
                          "p/x $r3",
                          "detach",
                      });
    auto deadline = std::chrono::steady_clock::now() + kGdbTimeout;
    // The interrupt has to wait until the target runs: a SIGINT sent earlier would hit GDB while
    // it is still starting or connecting. The deadline keeps a GDB that does not get that far from
    // hanging the test.
    while (!running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(running) << "GDB never continued the target";
    run.interrupt();
    auto result = run.wait(kGdbTimeout);
    served.join();
    const std::string& out = result.output;
    SCOPED_TRACE(out);

    EXPECT_NE(out.find("Program received signal SIGINT, Interrupt."), std::string::npos);
    // The first printed value, $1, is cpsr as it was at the start, 0xdf. The x command adds
    // nothing to the value history, so r3 below is $2.
    EXPECT_NE(out.find("$1 = 0xdf"), std::string::npos);
    EXPECT_NE(out.find("0x40000:\t0x00001234"), std::string::npos);
    EXPECT_NE(out.find("$2 = 0x55"), std::string::npos);
    EXPECT_NE(out.find("[Inferior 1 (Remote target) detached]"), std::string::npos);

    EXPECT_EQ(served.end, SessionEnd::Detached);
    EXPECT_GT(served.target.instructionsRun, 0u);
    // GDB may print memory and registers from its own cache, so the writes are checked in the
    // target as well.
    EXPECT_EQ(served.target.word(0x40000), 0x1234u);
    EXPECT_EQ(served.target.reg(ArmRegister::R3), 0x55u);
    EXPECT_FALSE(served.target.killed);
}

}  // namespace
}  // namespace vostrel::gdb
