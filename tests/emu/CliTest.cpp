// The board program as its users run it: exit statuses, one-line errors,
// the report on stderr, UART output to stdout or a file, Ctrl-C and SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestSupport.h"

// Starts the board executable as a child process and judges it from outside, by its exit status,
// its captured output and the settings it leaves on a terminal. Tests without a terminal go
// through `Cli::run`, which sends stdout and stderr to files named after the test and reads them
// back once the child has been reaped. Terminal tests use `BoardOnTerminal`, which runs the
// firmware on a pseudo-terminal; there the order is to wait for raw mode, then send keys or
// signals, then wait for the exit. `environ` gives spawned children the test's own environment.
extern char** environ;

namespace vostrel::emu {
namespace {

const std::string kFirmware = std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf";

// The defaults are what a caller gets when the child could not be started: status -1, which no
// test here accepts, and empty texts.
struct Result {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out, err;
    double seconds = 0;
};

// Binary mode keeps each byte as written. A file that cannot be opened reads as an empty string,
// so a missing file and an empty one look alike to the caller.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Cli : public ::testing::Test {
protected:
    // Runs the board program with args, stdin from /dev/null; `whileRunning`
    // gets its pid.
    Result run(std::vector<std::string> args, const std::function<void(pid_t)>& whileRunning = nullptr) {
        args.insert(args.begin(), VOSTREL_BOARD_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(),
                                         O_WRONLY | O_CREAT | (appendOut_ ? O_APPEND : O_TRUNC), 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        Result result;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return result;
        posix_spawn_file_actions_destroy(&actions);
        if (whileRunning) whileRunning(pid);
        int status = 0;
        waitpid(pid, &status, 0);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = slurp(outPath_);
        result.err = slurp(errPath_);
        return result;
    }
    void TearDown() override {
        std::remove(outPath_.c_str());
        std::remove(errPath_.c_str());
        std::remove(uartPath_.c_str());
    }
    std::string program(const std::string& name) { return test::programPath(name); }

    // ctest runs the tests side by side: each has files of its own.
    static std::string unique(const char* what) {
        return ::testing::TempDir() + "/emu_cli_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
               "_" + std::to_string(getpid()) + "_" + what;
    }
    const std::string dir_ = ::testing::TempDir();
    const std::string outPath_ = unique("out");
    const std::string errPath_ = unique("err");
    const std::string uartPath_ = unique("uart");
    bool appendOut_ = false;  // standard output opened as ">>" does
};

// One line on stderr, naming the program, and nothing on stdout.
void expectOneErrorLine(const Result& r, const std::string& says) {
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // `rfind` with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("vostrel-board: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
}

TEST_F(Cli, BadImagesGetOneErrorLine) {
    const std::string empty = unique("empty.elf");
    const std::string garbage = unique("garbage.elf");
    const std::string truncated = unique("truncated.elf");
    std::ofstream(empty).close();
    std::ofstream(garbage) << "this is not a firmware image, only text\n";
    const std::string whole = slurp(program("exit"));
    std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 3);
    // The board program's own header: a 64-bit ELF file of a size that
    // passes, where the program itself, built with the sanitizers, is
    // larger than any image the chip could hold.
    const std::string host = unique("host.elf");
    std::ofstream(host, std::ios::binary) << slurp(VOSTREL_BOARD_PROGRAM).substr(0, 4096);
    struct Case {
        std::string path;
        const char* says;
    } cases[] = {
        {empty, "empty file"},
        {garbage, "not an ELF file"},
        {truncated, "truncated"},
        {program("bigendian"), "big-endian"},
        {program("oversize"), "does not fit flash"},
        {program("outside"), "does not fit flash"},
        {std::string(VOSTREL_TEST_PROGRAMS) + "/exit.o", "relocatable"},
        {host, "64-bit"},
        {dir_ + "/no_such_image.elf", "cannot open"},
        {dir_, "directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        expectOneErrorLine(run({c.path, "--speed", "max", "--seconds", "1"}), c.says);
    }
    std::remove(empty.c_str());
    std::remove(garbage.c_str());
    std::remove(truncated.c_str());
    std::remove(host.c_str());
}

TEST_F(Cli, BadOptionsGetOneErrorLine) {
    const std::string image = program("uart");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--seconds", "nan"}, "--seconds"},
        {{"--seconds", "-2"}, "negative"},
        {{"--seconds", "1s"}, "--seconds"},
        {{"--lines", "0"}, "--lines"},
        {{"--speed", "fast"}, "--speed"},
        {{"--uart", "tcp:1"}, "--uart"},
        {{"--uart", "file:/no/such/dir/out"}, "--uart: cannot create '/no/such/dir/out'"},
        {{"--uart-in", "5"}, "--uart-in"},
        {{"--adc0", "sine:1"}, "--adc0"},
        {{"--adc1", "csv:/no/such.csv"}, "--adc1"},
        {{"--gp2", "sometimes"}, "--gp2"},
        {{"--gp2-bounce", "3"}, "--gp2-bounce: \"3\": expected BOUNCES:SECONDS"},
        {{"--gp2-bounce", "3:5"}, "--gp2-bounce: \"5\" s is longer than a bounce lasts"},
        {{"--powcon1", "0x1FFFFFFFF"}, "--powcon1"},
        {{"--frobnicate"}, "frobnicate"},
        // An empty value is an error, never "not given".
        {{"--seconds", ""}, "--seconds: \"\" is not a number"},
        {{"--lines", ""}, "--lines"},
        {{"--speed", ""}, "--speed"},
        {{"--uart", ""}, "--uart"},
        {{"--adc0", ""}, "--adc0"},
        {{"--gp2", ""}, "--gp2"},
        {{"--gp2-bounce", ""}, "--gp2-bounce"},
        {{"--powcon1", ""}, "--powcon1"},
        {{"--trace", ""}, "--trace: an empty file name"},
        {{"--trace-pins", ""}, "--trace-pins: an empty file name"},
        {{"--plot", ""}, "--plot: an empty file name"},
        // Scripted input in the order it arrives, as --gp2 wants its changes.
        {{"--uart-in", "a@0.5", "--uart-in", "b@0.25"}, "--uart-in: \"b@0.25\" is earlier than the --uart-in before it"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {image};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[1]);
        expectOneErrorLine(run(args), c.says);
    }
    expectOneErrorLine(run({}), "IMAGE");
}

TEST_F(Cli, RunsAProgramAndReportsAtExit) {
    const Result r = run({program("uart"), "--speed", "max"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK\n");
    for (const char* line : {"reported its exit through semihosting", "reason 0x20026 (application exit)",
                             "simulated time  0.003", "instructions ", "wall time ", "speed ",
                             "system stack    unknown", "UART            3 bytes sent, 0 received",
                             "warnings        none"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

// The stack is the image's own, from its symbols, wherever it lies; an image
// without them gets no figure made up from another's layout (above).
TEST_F(Cli, TheStackReportedIsTheImagesOwn) {
    const Result r = run({program("ownstack"), "--speed", "max"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("system stack    36 of 1024 bytes used"), std::string::npos) << r.err;
}

TEST_F(Cli, ExitStatusesTellHowTheRunEnded) {
    // Status 1 is for a program that itself reports failure; the cases below give 3 for an
    // exception that stops the run and 0 for reaching the time limit.
    Result r = run({program("exitfail"), "--speed", "max"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("reason 0x20023 (run-time error)"), std::string::npos) << r.err;

    r = run({program("faults"), "--speed", "max"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("data abort at faulting_load"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in System mode, accessing 0x00200004"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the core sits in Abort_Handler"), std::string::npos) << r.err;

    // With semihosting off, the program's exit call is taken as an ordinary software interrupt and
    // the core ends up in the handler.
    r = run({program("exit"), "--speed", "max", "--no-semihosting"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("software interrupt at exit_call"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SWI_Handler"), std::string::npos) << r.err;

    // Runaway recursion ends in a data abort, with the report showing 504 of the 512 stack bytes
    // used.
    r = run({program("overflow"), "--speed", "max"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("data abort at recurse"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("system stack    504 of 512"), std::string::npos) << r.err;

    r = run({program("poll"), "--speed", "max", "--seconds", "2", "--gp2", "low"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("stopped at the time limit, 2.000000 s"), std::string::npos) << r.err;
}

TEST_F(Cli, SemihostingTextGoesToStdout) {
    const Result r = run({program("console"), "--speed", "max"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello !world\n!");
    // An operation that is not served is only mentioned on stderr; the run goes on and still ends
    // with status 0.
    EXPECT_NE(r.err.find("semihosting operation 0x42 is not served"), std::string::npos) << r.err;
}

TEST_F(Cli, UartOutputCanGoToAFile) {
    const Result r = run({program("uart"), "--speed", "max", "--uart", "file:" + uartPath_});
    EXPECT_EQ(r.status, 0) << r.err;
    // Empty stdout shows that the bytes went to the file instead of to both places.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(uartPath_), "OK\n");
}

TEST_F(Cli, StandardOutputThatIsAnInputIsRefused) {
    const std::string image = slurp(program("uart"));
    std::ofstream(outPath_, std::ios::binary) << image;
    appendOut_ = true;  // as "vostrel-board IMAGE >> IMAGE"
    const Result r = run({outPath_, "--speed", "max"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--uart: /dev/stdout is also the IMAGE file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, image);

    appendOut_ = false;
    const Result other = run({program("uart"), "--speed", "max", "--trace", outPath_});
    EXPECT_EQ(other.status, 2) << other.err;
    EXPECT_NE(other.err.find("--uart: /dev/stdout is also the --trace file"), std::string::npos) << other.err;
}

TEST_F(Cli, RealTimePacingTakesTheSimulatedTime) {
    // Without `--speed max` the run is paced by the wall clock. Only a lower bound is checked, as
    // a busy host may take longer.
    const Result r = run({program("poll"), "--gp2", "low", "--seconds", "0.4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(r.seconds, 0.4);
}

TEST_F(Cli, SigintStopsTheRunCleanlyWithTheReport) {
    // No time limit is given, so the signal is what ends this run. The pause gives the program
    // time to start; a SIGINT taken with its default action would show as 130 instead of 0.
    const Result r = run({program("poll"), "--gp2", "low"}, [](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGINT);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("stopped on request"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("simulated time  0."), std::string::npos) << r.err;
}

// Whether `pid` has a handler of its own for `signal` (its SigCgt mask).
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

TEST_F(Cli, SigintWhileTheImageLoadsStopsTheRunAtItsStart) {
    const Result r = run({program("poll"), "--gp2", "low", "--seconds", "20"}, [](pid_t pid) {
        // As soon as the board catches it: before the core has run.
        for (int i = 0; i < 5000 && !catches(pid, SIGINT); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, SIGINT);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("stopped on request"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("simulated time  0."), std::string::npos) << r.err;
}

// The UART into a FIFO whose reader takes nothing: once the pipe is full
// the board waits in a write, and a signal that stops it must end that wait.
TEST_F(Cli, ASignalEndsAWriteNoReaderTakes) {
    if (!std::filesystem::exists(kFirmware)) GTEST_SKIP() << kFirmware << " is not built";
    const std::string fifo = unique("fifo");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        const int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
        ASSERT_GT(capacity, 0) << std::strerror(errno);
        double waited = -1;  // from the signal to the board's end
        const Result r = run({kFirmware, "--speed", "max", "--uart", "file:" + fifo}, [&](pid_t pid) {
            const auto exited = [pid] {
                siginfo_t info{};
                return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
            };
            // Until the pipe holds bytes and takes no more.
            int held = 0, before = -1;
            for (int i = 0; i < 240 && !(held > 0 && held == before) && !exited(); ++i) {
                before = held;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                ioctl(reader, FIONREAD, &held);
            }
            kill(pid, signal);
            const auto sent = std::chrono::steady_clock::now();
            for (int i = 0; i < 100 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (exited()) waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
            ::close(reader);  // a board still waiting sees its reader go
        });
        EXPECT_GE(waited, 0) << "the board was still waiting 10 s after the signal\n" << r.err;
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_NE(r.err.find("--uart: writing '" + fifo + "' failed: a signal stopped the program"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("simulated time"), std::string::npos) << r.err;
    }
    std::remove(fifo.c_str());
}

TEST_F(Cli, TheFirmwareStopsAfterTheLinesAsked) {
    if (!std::filesystem::exists(kFirmware)) GTEST_SKIP() << kFirmware << " is not built";
    const Result r = run({kFirmware, "--speed", "max", "--lines", "30", "--uart-in", "7@0.05"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The echoed 7 adds one byte but no line feed, so the count is 30 while the size is 1 + 30 *
    // 82 = 2461.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 30) << r.out;
    // Whole lines: the echo and 30 lines of 82 bytes, the last with both
    // of its carriage returns.
    EXPECT_EQ(r.out.size(), 1 + 30 * 82u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n\r\r");
    // The input arrives at 0.05 s, after printing has begun, so the text opens with a report line
    // and not with the echo.
    EXPECT_EQ(r.out.rfind("Val0=", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("stopped after 30 UART lines"), std::string::npos) << r.err;
}

// A program that counts the changes of the start-up input it reads over
// 27 ms: each change bounces into 2 * BOUNCES + 1 edges, and it sees every
// one of them, the same with the idle skip and without.
TEST_F(Cli, TheFirmwareSeesEachEdgeOfABouncingStartupInput) {
    const struct {
        const char* gp2;
        const char* bounce;  // none: clean
        const char* seen;
    } cases[] = {
        {"low@0,high@0.001", nullptr, "01\n"},
        {"low@0,high@0.001", "0:0.001", "01\n"},
        {"low@0,high@0.001", "3:0.001", "07\n"},
        {"low@0,high@0.001,low@0.01", "3:0.001", "14\n"},
        {"high@0,low@0.001,high@0.002", "10:0.0005", "42\n"},
        // The fall at 1.5 ms cuts the rise's bounce short after 3 of its edges.
        {"low@0,high@0.001,low@0.0015", "3:0.001", "10\n"},
        {"low", "3:0.001", "00\n"},  // the starting level does not bounce
    };
    for (const auto& c : cases) {
        for (const bool idleSkip : {true, false}) {
            std::vector<std::string> args = {program("edges"), "--speed", "max", "--gp2", c.gp2};
            if (c.bounce) args.insert(args.end(), {"--gp2-bounce", c.bounce});
            if (!idleSkip) args.push_back("--no-idle-skip");
            SCOPED_TRACE(std::string(c.gp2) + " " + (c.bounce ? c.bounce : "clean") + (idleSkip ? "" : " --no-idle-skip"));
            const Result r = run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, c.seen);
        }
    }
}

// The demonstration waits for the start-up input to read 1 and never reads
// it again: it starts at the first edge of a bouncing rise, once, and sends
// what it sends after a clean rise at that time, byte for byte and at the
// same times, with the idle skip and without.
TEST_F(Cli, TheDemonstrationStartsOnceAtTheFirstEdgeOfABouncingRise) {
    if (!std::filesystem::exists(kFirmware)) GTEST_SKIP() << kFirmware << " is not built";
    const auto runs = [&](const char* gp2, std::vector<std::string> more) {
        std::vector<std::string> args = {kFirmware, "--speed", "max", "--lines", "3", "--gp2", gp2};
        args.insert(args.end(), more.begin(), more.end());
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const size_t time = r.err.find("simulated time");
        EXPECT_NE(time, std::string::npos) << r.err;
        return r.out + "|" + r.err.substr(time, r.err.find('\n', time) - time);
    };
    const std::string clean = runs("low@0,high@0.3", {});
    EXPECT_EQ(clean.rfind("Val0=", 0), 0u) << clean;
    EXPECT_EQ(runs("low@0,high@0.3", {"--gp2-bounce", "5:0.01"}), clean);
    EXPECT_EQ(runs("low@0,high@0.3", {"--gp2-bounce", "5:0.01", "--no-idle-skip"}), clean);
    EXPECT_NE(runs("low@0,high@0.31", {}), clean);  // not where the bounce settles
}

// Two characters back to back while the firmware prints: it takes one a
// pass, so the second is lost as on the chip, and the report counts it;
// with --uart-rx hold it waits and is echoed a pass later.
TEST_F(Cli, ScriptedInputTheFirmwareIsTooSlowForIsLostUnlessHeld) {
    if (!std::filesystem::exists(kFirmware)) GTEST_SKIP() << kFirmware << " is not built";
    struct Case {
        std::vector<std::string> rx;
        std::string echoes, report;
    } const cases[] = {
        {{}, "3", "2 received, 1 lost to overruns"},
        {{"--uart-rx", "line"}, "3", "2 received, 1 lost to overruns"},
        {{"--uart-rx", "hold"}, "34", "3 received, 0 lost to overruns"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {kFirmware, "--speed", "max", "--seconds", "1", "--uart-in", "34@0.5",
                                          "--uart-in", "5@0.9"};
        args.insert(args.end(), c.rx.begin(), c.rx.end());
        SCOPED_TRACE(c.report);
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // What is not a report line is an echo: each line is 82 bytes.
        std::string echoes;
        for (size_t at = 0; at < r.out.size();) {
            const size_t line = r.out.find("Val0=", at);
            if (line == std::string::npos) break;
            echoes += r.out.substr(at, line - at);
            at = line + 82;
        }
        EXPECT_EQ(echoes, c.echoes + "5");
        EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    }
    expectOneErrorLine(run({kFirmware, "--uart-rx", "fifo"}), "--uart-rx: \"fifo\": expected line or hold");
}

// The board program on a pseudo-terminal of its own, as in a user's
// terminal window; what it writes is read as it comes.
struct BoardOnTerminal {
    BoardOnTerminal() {
        // The child gets the slave side as stdin, stdout, stderr and controlling terminal; the
        // parent keeps the master side.
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            execl(VOSTREL_BOARD_PROGRAM, VOSTREL_BOARD_PROGRAM, kFirmware.c_str(), nullptr);
            // Reached only if `execl` fails. `_exit` leaves at once, without running the exit
            // handlers the child inherited from the test process.
            _exit(127);
        }
    }
    ~BoardOnTerminal() {
        // Closing the master hangs up the terminal, so a board still running after a failed ASSERT
        // gets SIGHUP.
        if (master >= 0) close(master);
    }
    // A copy would close the same descriptor a second time.
    BoardOnTerminal(const BoardOnTerminal&) = delete;
    BoardOnTerminal& operator=(const BoardOnTerminal&) = delete;

    // Reads for `seconds`, or until the board has gone.
    void read(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < until) {
            // Waits of 20 ms keep the deadline in view while the board is silent; `read` alone
            // would block until it wrote something.
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            // The `::` is needed because the member `read` hides the system call.
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            // On Linux, reading the master fails once the last holder of the slave side has closed
            // it, which is how the board's end shows here.
            if (n <= 0) return;
            seen.append(buffer, static_cast<size_t>(n));
        }
    }
    tcflag_t localModes() const {
        // Both sides of a pseudo-terminal share one set of modes, so the master shows what the
        // board set on its own side.
        termios modes{};
        return tcgetattr(master, &modes) == 0 ? modes.c_lflag : 0;
    }
    // Raw once the board runs.
    bool waitForRaw() {
        // A new pseudo-terminal starts with these flags on, so seeing all three clear means that
        // the board has started and changed them. The 200 reads of 20 ms allow it about 4 s.
        for (int tries = 0; tries < 200; ++tries) {
            read(0.02);
            if ((localModes() & (ICANON | ECHO | ISIG)) == 0) return true;
        }
        return false;
    }
    // The exit status (128 + the signal that ended it), or -1 after 10 s.
    int wait() {
        int status = 0;
        for (int tries = 0; tries < 1000; ++tries) {
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Reading between polls collects the final report and keeps the terminal's buffer from
            // filling, which would block the board in a write before it could exit.
            read(0.01);
            usleep(10'000);  // read returns at once when the board has gone
        }
        return -1;
    }

    int master = -1;
    pid_t pid = -1;
    std::string seen;
};

constexpr tcflag_t kCooked = ICANON | ECHO | ISIG;

// On a terminal: keystrokes reach the firmware, Ctrl-C stops the run, and
// the terminal gets its settings back.
TEST_F(Cli, OnATerminalKeystrokesAreReceivedAndCtrlCStops) {
    if (!std::filesystem::exists(kFirmware)) GTEST_SKIP() << kFirmware << " is not built";
    BoardOnTerminal board;
    ASSERT_GT(board.pid, 0);
    ASSERT_TRUE(board.waitForRaw());  // raw while it runs
    board.read(0.4);
    ASSERT_EQ(write(board.master, "6", 1), 1);
    board.read(0.4);
    // `ISIG` is off in raw mode, so the terminal passes this byte on as input instead of raising
    // SIGINT; the board itself has to act on it.
    ASSERT_EQ(write(board.master, "\x03", 1), 1);
    EXPECT_EQ(board.wait(), 0);
    EXPECT_NE(board.seen.find("6Val0="), std::string::npos) << board.seen;  // the echo, then a report line
    EXPECT_NE(board.seen.find("stopped on request"), std::string::npos) << board.seen;
    EXPECT_NE(board.seen.find("UART "), std::string::npos) << board.seen;
    EXPECT_EQ(board.localModes() & kCooked, kCooked);  // restored
}

// Every signal that ends the board gives the terminal its settings back:
// those that stop the run (with the report and status 0) and those that
// end the program at once. SIGPIPE ends nothing: it is ignored.
TEST_F(Cli, EverySignalThatEndsTheBoardRestoresTheTerminal) {
    if (!std::filesystem::exists(kFirmware)) GTEST_SKIP() << kFirmware << " is not built";
    struct Case {
        int signal;
        int status;  // 128 + the signal: it ended the program
    } const cases[] = {
        {SIGINT, 0},           {SIGTERM, 0},           {SIGHUP, 0},           {SIGQUIT, 128 + SIGQUIT},
        {SIGUSR1, 128 + SIGUSR1}, {SIGUSR2, 128 + SIGUSR2}, {SIGALRM, 128 + SIGALRM}, {SIGXCPU, 128 + SIGXCPU},
        {SIGXFSZ, 128 + SIGXFSZ}, {SIGVTALRM, 128 + SIGVTALRM}, {SIGPROF, 128 + SIGPROF}, {SIGPIPE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        BoardOnTerminal board;
        ASSERT_GT(board.pid, 0);
        // Needed before the signal: if it came while the terminal was still cooked, the last check
        // would pass with nothing to restore.
        ASSERT_TRUE(board.waitForRaw());
        kill(board.pid, c.signal);
        if (c.signal == SIGPIPE) {
            board.read(0.2);
            // 0 from `waitpid` with `WNOHANG` means the child is still running. SIGTERM then ends
            // it, which is why the table gives SIGPIPE the status 0.
            EXPECT_EQ(waitpid(board.pid, nullptr, WNOHANG), 0) << "SIGPIPE ended the board";
            kill(board.pid, SIGTERM);
        }
        EXPECT_EQ(board.wait(), c.status);
        // Checked after the exit and through the master, which stays open when the board has gone.
        // The mask requires all three flags to be back, not just some.
        EXPECT_EQ(board.localModes() & kCooked, kCooked);
    }
}

}  // namespace
}  // namespace vostrel::emu
