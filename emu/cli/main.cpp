// vostrel-board - runs a firmware image for the chip on the emulated board:
// the unmodified ARM code on the emulated core, the board's peripherals in
// its register window, the UART on the terminal, in a file or on a pty.
//
// Exit status: 0 stopped (time, lines, Ctrl-C, SIGINT, SIGTERM, SIGHUP, or
// the firmware reported an application exit), 1 the firmware reported
// another exit reason, 2 bad image, options or files (nothing was run and no
// file was touched), 3 a fault ended in a default exception handler, 4 the
// emulator failed, 5 an output could not be written during the run (a full
// disk, or the reader of a pipe went away); when the run is judged
// (CheckOptions.h), 6 a fail text appeared, 7 the timeout passed (or
// --timeout-exit-code), 8 a scenario step failed, 9 the run ended otherwise
// before every expected text was seen and every step ran.
//
// Nothing given to the board is lost: every option and path is checked
// before any output is created or truncated, no output may be an input or
// another output, and every failed write ends the run with its report.
//
// With --uart stdio, a terminal on standard input is put into raw mode and
// each keystroke becomes a received character (Ctrl-C stops the run);
// standard input that is no terminal is read the same way until it ends,
// and only as fast as the firmware takes it. With --uart file:PATH standard
// input is not read; nor with --uart pty, where a terminal program on the
// pty printed at the start is the far end.
//
// With --gdb PORT the board waits for GDB on 127.0.0.1:PORT before the
// first instruction; after a detach the run goes on as without GDB.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "BoardDebugTarget.h"
#include "BoardRun.h"
#include "CheckOptions.h"
#include "ElfImage.h"
#include "OptionValues.h"
#include "OutputFiles.h"
#include "Printable.h"
#include "PtyPort.h"
#include "RunOutputs.h"
#include "RealTimePacer.h"
#include "RunReport.h"
#include "SetupFlags.h"
#include "StopSignals.h"
#include "Terminal.h"
#include "TraceFile.h"
#include "WebBoard.h"

namespace {

using namespace vostrel;
using namespace vostrel::emu;

constexpr const char* kProgram = "vostrel-board";
constexpr uint8_t kCtrlC = 0x03;
constexpr Cycles kRealtimeSlice = board::kCoreClockHz / 200;  // 5 ms
// Received characters the board holds before it stops reading the host's
// input: the firmware takes them at the line's pace or not at all.
constexpr size_t kInputBacklog = 64;
constexpr size_t kUartBuffer = size_t{64} * 1024;

bool stdoutClosedAtStart = false;
// A SIGINT that was taken stopped the run (under GDB it only halts the core).
std::atomic<bool> stopSignalled{false};

void say(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, printable(message).c_str()); }

int fail(const std::string& message) {
    say(message);
    return exit_status::kBadInput;
}

// A descriptor 0-2 closed when the program starts would be handed out to
// the first file opened, and UART bytes meant for standard output would
// land in a trace. /dev/null holds each such place.
void holdStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held != fd && held >= 0) close(held);
        if (fd == STDOUT_FILENO) stdoutClosedAtStart = true;
    }
}

// Option values as given: absent, or a text that must parse (an empty one
// is an error, not "not given").
struct Options {
    std::string image;
    std::optional<std::string> speed, seconds, lines, uart;
    std::vector<std::string> uartIn;
    SetupFlags setup;  // the inputs, the receiver's mode, the core's options
    std::optional<std::string> gdb;  // --gdb PORT
    std::optional<std::string> trace, mmio, plot;
    std::optional<std::string> coverage, profile;
    bool coverageAll = false;
    CheckOptions checks;
    std::optional<std::string> web;  // --web [ADDRESS:]PORT
};

// With --web the page is the board's UART and its only output.
int runOnWeb(const Options& o) {
    if (o.seconds || o.lines || o.uart || o.setup.any(false) || !o.uartIn.empty() || o.gdb || o.trace || o.mmio ||
        o.plot || o.coverage || o.profile || o.coverageAll || o.checks.given())
        return fail("--web: takes only --speed, " + pageFlagList());
    // Keys from the page go to the receiver one at a time, each once it
    // holds none: nothing is lost however the receiver is modelled.
    drive::BoardSetup board;
    try {
        board = o.setup.setup();
    } catch (const OptionError& e) {
        return fail(e.what());
    }
    return web::serveBoardOnWeb({o.image, *o.web, o.speed, board});
}

struct Plan {
    RunConfig config;
    bool realtime = true;
    UartTarget uart;
    board::UartRx typedRx = board::UartRx::Hold;  // keys and the pty: nothing typed is lost
    std::optional<uint16_t> gdbPort;
    OutputRequest outputs;
    std::vector<NamedFile> inputs;  // the image and any CSV file
    ChecksPlan checks;
};

std::string path(const char* option, const std::optional<std::string>& value) {
    if (!value) return {};
    if (value->empty()) throw OptionError(std::string(option) + ": an empty file name");
    return *value;
}

// Everything the options say, checked; throws OptionError naming the option.
Plan configure(const Options& options) {
    Plan plan;
    RunConfig& config = plan.config;
    if (options.speed) plan.realtime = forOption("--speed", [&] { return parseRealtime(*options.speed); });
    if (options.uart) plan.uart = forOption("--uart", [&] { return parseUartTarget(*options.uart); });
    if (options.seconds)
        config.stopAt = forOption("--seconds", [&] { return secondsToCycles(parseSeconds(*options.seconds)); });
    if (options.lines) config.stopAfterLines = forOption("--lines", [&] { return parseCount(*options.lines); });
    for (const std::string& text : options.uartIn) {
        ScriptedInput input = forOption("--uart-in", [&] { return parseScriptedInput(text); });
        if (!config.uartInput.empty() && input.when < config.uartInput.back().when)
            throw OptionError("--uart-in: \"" + text + "\" is earlier than the --uart-in before it");
        config.uartInput.push_back(std::move(input));
    }
    plan.inputs.push_back({"IMAGE", options.image});
    const drive::BoardSetup setup = options.setup.setup();
    setup.configure(config);
    if (setup.uartRx) plan.typedRx = config.uartInputRx = *setup.uartRx;
    for (const NamedFile& file : setup.inputFiles("--")) plan.inputs.push_back(file);
    if (options.gdb) plan.gdbPort = forOption("--gdb", [&] { return parsePort(*options.gdb); });
    plan.checks = configureChecks(options.checks, plan.inputs);
    if (plan.checks.active() && plan.gdbPort)
        throw OptionError("--gdb: --expect-text, --fail-text, --timeout and --scenario judge a run without GDB");
    plan.outputs.trace = path("--trace", options.trace);
    plan.outputs.mmio = path("--trace-mmio", options.mmio);
    plan.outputs.plot = path("--plot", options.plot);
    plan.outputs.coverage = path("--coverage", options.coverage);
    plan.outputs.coverageAll = options.coverageAll;
    plan.outputs.profile = path("--profile", options.profile);
    plan.outputs.image = options.image;
    if (plan.uart.stdio && stdoutClosedAtStart)
        throw OptionError("--uart: standard output is closed; give --uart file:PATH or --uart pty");
    return plan;
}

// Why the run ended when the program, not the firmware, ended it.
struct HostStop {
    std::optional<std::string> writeFailure;  // "--uart: writing ... failed: ..."
    int signal = 0;                           // SIGTERM, SIGHUP
};

std::string describeStop(const HostStop& stop, const BoardRun& run, const ElfImage& image, RunEnd end, bool killed) {
    if (stop.writeFailure) return "stopped: " + *stop.writeFailure;
    if (stop.signal) return std::string("stopped by ") + StopSignals::name(stop.signal);
    if (killed) return "killed from GDB";
    return describeEnd(run, image, end);
}

// One run of the board, from the checked command line to the report. Its
// members go in the order the run makes them: each is gone before what it
// uses (the run before the checks it calls, the outputs before the run).
class Session {
public:
    // Each returns what refused the command line, nothing once it is taken.
    std::optional<std::string> check(const Options& options);
    std::optional<std::string> build();
    std::optional<std::string> connectGdb();
    // Runs until the run ends; returns how.
    RunEnd run();
    // The report, and the exit status.
    int finish(RunEnd end);

private:
    void limitInterruptedWrites() const;
    std::optional<std::string> makeUartTarget();
    std::optional<std::string> openOutputFiles();
    void checkOutputs();
    void takeHostInput(size_t room);
    void betweenSlices();
    void restartPacing() { pacer_.restart(std::chrono::steady_clock::now(), run_->now()); }
    void startRunning();
    std::optional<RunEnd> runUnderGdb();
    void reportPty();

    Plan plan_;
    std::unique_ptr<ElfImage> image_;
    std::vector<NamedFile> outputs_;  // every output, in the order they are opened
    std::unique_ptr<trace::TraceFile> uartFile_;
    std::unique_ptr<PtyPort> pty_;
    std::unique_ptr<RunChecks> checks_;
    board::VoltageInput adc0_, adc1_;  // the traces sample the inputs again at each result: copies
    std::unique_ptr<BoardRun> run_;
    gdb::GdbServer gdbServer_;
    std::unique_ptr<RunOutputs> runOutputs_;
    HostStop hostStop_;
    std::unique_ptr<RawTerminal> terminal_;
    bool inputEnded_ = true;
    Cycles slice_ = BoardRun::kMaxSpeedSlice;
    std::chrono::steady_clock::time_point wallStart_;
    drive::RealTimePacer pacer_;  // real time is kept from the start, and again after each halt under GDB
    bool killed_ = false;
    std::chrono::steady_clock::duration held_{};  // GDB held the core: no part of the run's wall time
};

// A signal that stops the program ends a write no reader takes (a pipe
// nobody reads): SIGTERM and SIGHUP always, SIGINT unless GDB is in
// charge, where it only halts the core.
void Session::limitInterruptedWrites() const {
    trace::TraceFile::giveUpInterruptedWritesWhen(
        plan_.gdbPort ? +[] { return StopSignals::termination() != 0; }
                      : +[] { return StopSignals::termination() != 0 || StopSignals::interruptWaiting() || stopSignalled; });
}

std::optional<std::string> Session::check(const Options& options) {
    try {
        plan_ = configure(options);
        RunOutputs::check(plan_.outputs);
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    limitInterruptedWrites();
    try {
        image_ = std::make_unique<ElfImage>(ElfImage::fromFile(options.image));
    } catch (const ImageError& e) {
        return e.what();
    }
    try {
        RunOutputs::checkImage(plan_.outputs);
    } catch (const OutputError& e) {
        return e.what();
    }
    // Every output, and what it must not overwrite.
    if (!plan_.uart.stdio && !plan_.uart.pty) outputs_.push_back({"--uart", plan_.uart.path});
    const std::vector<NamedFile> traces = RunOutputs::files(plan_.outputs);
    outputs_.insert(outputs_.end(), traces.begin(), traces.end());
    try {
        // With --uart stdio the UART's bytes go where the shell put standard
        // output, which may be an input (a ">> IMAGE") or another output.
        std::vector<NamedFile> written = outputs_;
        if (plan_.uart.stdio) written.push_back({"--uart", "/dev/stdout"});
        checkDistinct(plan_.inputs, written);
    } catch (const OptionError& e) {
        return e.what();
    }
    return std::nullopt;
}

// The UART's bytes go to standard output, a file or the pty.
std::optional<std::string> Session::makeUartTarget() {
    RunConfig& config = plan_.config;
    if (plan_.uart.pty) {
        try {
            pty_ = std::make_unique<PtyPort>();
        } catch (const std::runtime_error& e) {
            return std::string("--uart: ") + e.what();
        }
        config.uartOutput = [port = pty_.get()](uint8_t byte, Cycles) { port->send(byte); };
    } else {
        config.uartOutput = [this](uint8_t byte, Cycles) { uartFile_->stream().put(static_cast<char>(byte)); };
    }
    return std::nullopt;
}

std::optional<std::string> Session::build() {
    if (auto refused = makeUartTarget()) return refused;
    RunConfig& config = plan_.config;
    // The checks hear the UART, and a scenario changes the inputs: before
    // the traces take their copies of them.
    checks_ = std::make_unique<RunChecks>(std::move(plan_.checks));
    checks_->prepare(config);
    adc0_ = config.board.adc0Volts;
    adc1_ = config.board.adc1Volts;
    RunOutputs::adjust(plan_.outputs, config);
    try {
        run_ = std::make_unique<BoardRun>(*image_, std::move(config));
    } catch (const std::exception& e) {
        return e.what();
    }
    gdbServer_.setWake(StopSignals::wakeFd(), [] { return StopSignals::termination(); });
    if (plan_.gdbPort) {
        try {
            gdbServer_.listen(*plan_.gdbPort);
        } catch (const std::system_error& e) {
            return std::string("--gdb: ") + e.what();
        }
    }
    if (auto refused = openOutputFiles()) return refused;
    if (plan_.uart.stdio)
        uartFile_ = std::make_unique<trace::TraceFile>(STDOUT_FILENO, "standard output", false, kUartBuffer);
    run_->board().keepDacHistory(false);  // the traces hear each change as it comes
    runOutputs_->attach(*run_);
    if (pty_) std::fprintf(stderr, "UART on %s\n", printable(pty_->path()).c_str());
    return std::nullopt;
}

// The whole command line is accepted: only now are files created.
std::optional<std::string> Session::openOutputFiles() {
    try {
        const std::vector<int> fds = openOutputs(plan_.inputs, outputs_);
        size_t next = 0;
        if (!plan_.uart.stdio && !plan_.uart.pty)
            uartFile_ = std::make_unique<trace::TraceFile>(fds[next++], plan_.uart.path, true, kUartBuffer);
        OutputRequest request = plan_.outputs;
        if (!request.trace.empty()) request.traceFd = fds[next++];
        if (!request.mmio.empty()) request.mmioFd = fds[next++];
        if (!request.plot.empty()) request.plotFd = fds[next++];
        if (!request.coverage.empty()) request.coverageFd = fds[next++];
        if (!request.profile.empty()) request.profileFd = fds[next++];
        runOutputs_ = std::make_unique<RunOutputs>(request, adc0_, adc1_);
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return std::nullopt;
}

// GDB connects before the first instruction, and before the terminal
// turns raw; then keystrokes and piped input become received characters.
std::optional<std::string> Session::connectGdb() {
    if (plan_.gdbPort) {
        say("waiting for GDB on 127.0.0.1:" + std::to_string(gdbServer_.port()));
        try {
            if (!gdbServer_.waitForClient()) hostStop_.signal = StopSignals::termination();
        } catch (const std::system_error& e) {
            return std::string("--gdb: ") + e.what();
        }
    }
    if (plan_.uart.stdio) terminal_ = std::make_unique<RawTerminal>(STDIN_FILENO);
    inputEnded_ = !plan_.uart.stdio;
    return std::nullopt;
}

void Session::checkOutputs() {
    if (hostStop_.writeFailure) return;
    if (uartFile_ && !uartFile_->flush()) hostStop_.writeFailure = "--uart: " + uartFile_->failure().value();
    else hostStop_.writeFailure = runOutputs_->writeFailure();
    if (hostStop_.writeFailure) run_->requestStop();
}

// Only as much host input as the firmware is ready for.
void Session::takeHostInput(size_t room) {
    if (!inputEnded_ && room > 0) {
        uint8_t buffer[kInputBacklog];
        const size_t got = readReady(STDIN_FILENO, buffer, room, inputEnded_);
        for (size_t i = 0; i < got; ++i) {
            if (terminal_->active() && buffer[i] == kCtrlC) {
                run_->requestStop();
                break;
            }
            run_->receive(buffer[i], plan_.typedRx);
        }
    }
    if (pty_) {
        pty_->flush();
        uint8_t buffer[kInputBacklog];
        const size_t got = room > 0 ? pty_->receive(buffer, room) : 0;
        for (size_t i = 0; i < got; ++i) run_->receive(buffer[i], plan_.typedRx);
    }
}

void Session::betweenSlices() {
    checkOutputs();
    takeHostInput(kInputBacklog - std::min(kInputBacklog, run_->board().uartPendingInput()));
    if (StopSignals::takeInterrupt()) {
        stopSignalled = true;
        run_->requestStop();
    }
    if (const int signal = StopSignals::termination()) {
        hostStop_.signal = signal;
        run_->requestStop();
    }
    if (plan_.realtime) std::this_thread::sleep_until(pacer_.due(run_->now()));
}

// Signals stop the core only while it runs; one that came while GDB held
// it has nothing to stop and is dropped.
void Session::startRunning() {
    StopSignals::takeInterrupt();
    run_->machine().clearStopRequest();
    StopSignals::setRunning(run_.get());
}

// A kill, or the program's end under GDB; none when the run goes on.
std::optional<RunEnd> Session::runUnderGdb() {
    auto heldSince = wallStart_;
    BoardDebugTarget::Host host;
    host.slice = slice_;
    host.betweenSlices = [this] { betweenSlices(); };
    host.resumed = [&] {
        held_ += std::chrono::steady_clock::now() - heldSince;
        restartPacing();
        startRunning();
    };
    host.halted = [&] {
        StopSignals::setRunning(nullptr);
        checkOutputs();
        if (pty_) pty_->flush();
        heldSince = std::chrono::steady_clock::now();
    };
    // An end GDB hears as the program's exit (the firmware's, the run's
    // limit) is told once, in the report; a fault, after which GDB goes on
    // looking at the core, is told as it comes.
    host.ended = [this](RunEnd e) {
        if (e == RunEnd::HandlerLoop || e == RunEnd::EngineFailure) say(describeEnd(*run_, *image_, e));
    };
    host.terminated = [] { return StopSignals::termination(); };
    const GdbOutcome outcome = serveGdb(gdbServer_, *run_, host);
    killed_ = outcome.end == gdb::SessionEnd::Killed;
    if (outcome.end == gdb::SessionEnd::Terminated) hostStop_.signal = StopSignals::termination();
    std::optional<RunEnd> end = killed_ || hostStop_.signal ? RunEnd::Requested : outcome.programEnd;
    if (!end && hostStop_.writeFailure) end = RunEnd::Requested;
    held_ += std::chrono::steady_clock::now() - heldSince;
    restartPacing();  // on from here as without GDB
    return end;
}

RunEnd Session::run() {
    wallStart_ = std::chrono::steady_clock::now();
    pacer_.restart(wallStart_, 0);
    slice_ = plan_.realtime ? kRealtimeSlice : BoardRun::kMaxSpeedSlice;
    std::optional<RunEnd> gdbEnd;
    if (plan_.gdbPort && !hostStop_.signal) gdbEnd = runUnderGdb();
    RunEnd end = RunEnd::Requested;
    if (gdbEnd) {
        end = *gdbEnd;
    } else if (!hostStop_.signal) {
        // A Ctrl-C while the image was still loading stops the run at its
        // first instruction: only one that came while GDB held the core (a
        // run GDB detached from goes on here) has nothing to stop.
        const bool interrupted = !plan_.gdbPort && StopSignals::takeInterrupt();
        startRunning();
        if (interrupted) {
            stopSignalled = true;
            run_->requestStop();
        }
        end = checks_->run(*run_, slice_, [this] { betweenSlices(); });
    }
    StopSignals::setRunning(nullptr);
    return end;
}

void Session::reportPty() {
    if (!pty_) return;
    pty_->flush();
    if (const uint64_t lost = pty_->dropped() + pty_->held() + pty_->takeUnread())
        std::fprintf(stderr, "pty             %llu bytes sent were dropped: no client read them\n",
                     static_cast<unsigned long long>(lost));
}

int Session::finish(RunEnd end) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_ - held_).count();
    terminal_.reset();  // the terminal as it was, before the report
    checkOutputs();
    if (uartFile_ && !hostStop_.writeFailure) {
        try {
            uartFile_->close();
        } catch (const std::runtime_error& e) {
            hostStop_.writeFailure = std::string("--uart: ") + e.what();
        }
    }
    // The traces end at the run's end even when the UART failed; what
    // failed there is told after the report.
    const std::vector<std::string> unwritten = runOutputs_->finish(run_->now());

    std::fprintf(stderr, "\n");
    const std::optional<std::string> judged =
        hostStop_.writeFailure || hostStop_.signal ? std::nullopt : checks_->stopDescription();
    say(judged.value_or(describeStop(hostStop_, *run_, *image_, end, killed_)));
    for (const std::string& line : checks_->report()) say(line);
    std::fputs(describeFigures(*run_, wall).c_str(), stderr);
    std::fputs(runOutputs_->profileSummary().c_str(), stderr);
    reportPty();
    for (const std::string& problem : unwritten) say(problem);
    if (hostStop_.writeFailure || !unwritten.empty()) return exit_status::kOutputFailed;
    return checks_->exitStatus(hostStop_.signal ? exit_status::kStopped : exitStatusOf(*run_, end));
}

int runBoard(const Options& options) {
    if (options.web) return runOnWeb(options);
    Session session;
    if (auto refused = session.check(options)) return fail(*refused);
    if (auto refused = session.build()) return fail(*refused);
    if (auto refused = session.connectGdb()) return fail(*refused);
    return session.finish(session.run());
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): one main does not expect is a bug, and terminate names it
int main(int argc, char** argv) {
    holdStandardStreams();
    StopSignals::install();
    Options options;
    CLI::App app{"Runs a firmware image for the chip on the emulated board.", kProgram};
    app.add_option("IMAGE", options.image, "ELF image built for the chip")->required();
    app.add_option("--speed", options.speed, "realtime (default) or max");
    app.add_option("--seconds", options.seconds, "stop after S seconds of simulated time");
    app.add_option("--lines", options.lines, "stop after N whole lines sent on the UART");
    app.add_option("--uart", options.uart, "stdio (default), file:PATH, or pty (prints the device to open)");
    app.add_option("--uart-in", options.uartIn, "TEXT@SECONDS: characters received from that time (repeatable)");
    addSetupFlags(app, options.setup);
    app.add_option("--web", options.web, "[ADDRESS:]PORT: the board in a browser, on 127.0.0.1 unless ADDRESS is given");
    app.add_option("--gdb", options.gdb, "PORT: wait for GDB on 127.0.0.1:PORT (0: any free one) before the first instruction");
    app.add_option("--trace", options.trace, "FILE.vcd: signals for GTKWave (ADC, gain, DAC, timers, UART)");
    app.add_option("--trace-mmio", options.mmio,
                   "FILE: one line per register access (turns the idle skip off: every poll is logged)");
    app.add_option("--plot", options.plot, "FILE.svg: ADC0 input, reading, DAC output and gain over the run");
    app.add_option("--coverage", options.coverage,
                   "FILE.info: lcov tracefile of the lines and branches that ran (the project's own sources)");
    app.add_flag("--coverage-all", options.coverageAll,
                 "--coverage also covers the C library's and the compiler's sources");
    app.add_option("--profile", options.profile,
                   "FILE: callgrind profile (instructions and cycles per function, line and call)");
    addCheckOptions(app, options.checks);
    app.add_flag_callback(
        "--list-options",
        [] {
            std::fputs(drive::optionTableMarkdown().c_str(), stdout);
            throw CLI::Success();
        },
        "print the board set-up's options as a Markdown table, and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --help-all, --list-options
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return fail(e.what());
    }
    try {
        return runBoard(options);
    } catch (const std::exception& e) {
        say(e.what());
        return exit_status::kEngineFailure;
    }
}
