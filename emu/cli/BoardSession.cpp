#include "BoardSession.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "BoardDebugTarget.h"
#include "Printable.h"
#include "RunReport.h"
#include "Say.h"
#include "StopSignals.h"

namespace vostrel::emu {
namespace {

constexpr uint8_t kCtrlC = 0x03;
constexpr Cycles kRealtimeSlice = board::kCoreClockHz / 200;  // 5 ms
// Received characters the board holds before it stops reading the host's
// input: the firmware takes them at the line's pace or not at all.
constexpr size_t kInputBacklog = 64;
constexpr size_t kUartBuffer = size_t{64} * 1024;

// A SIGINT that was taken stopped the run (under GDB it only halts the core).
std::atomic<bool> stopSignalled{false};

}  // namespace

std::string BoardSession::describeStop(RunEnd end) const {
    if (hostStop_.writeFailure) return "stopped: " + *hostStop_.writeFailure;
    if (hostStop_.signal) return std::string("stopped by ") + StopSignals::name(hostStop_.signal);
    if (killed_) return "killed from GDB";
    return describeEnd(boardRun(), boardRun().image(), end);
}

// A signal that stops the program ends a write no reader takes (a pipe
// nobody reads): SIGTERM and SIGHUP always, SIGINT unless GDB is in
// charge, where it only halts the core.
void BoardSession::limitInterruptedWrites() const {
    trace::TraceFile::giveUpInterruptedWritesWhen(
        plan_.gdbPort ? +[] { return StopSignals::termination() != 0; }
                      : +[] { return StopSignals::termination() != 0 || StopSignals::interruptWaiting() || stopSignalled; });
}

std::optional<std::string> BoardSession::check(Plan plan) {
    plan_ = std::move(plan);
    try {
        RunOutputs::check(plan_.outputs);
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    limitInterruptedWrites();
    try {
        image_ = std::make_unique<ElfImage>(ElfImage::fromFile(plan_.image));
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
std::optional<std::string> BoardSession::makeUartTarget() {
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

std::optional<std::string> BoardSession::build() {
    if (auto refused = makeUartTarget()) return refused;
    RunConfig& config = plan_.config;
    checks_ = std::make_unique<RunChecks>(std::move(plan_.checks));
    RunOutputs::adjust(plan_.outputs, config);
    stopAt_ = config.stopAt;
    slice_ = plan_.realtime ? kRealtimeSlice : BoardRun::kMaxSpeedSlice;
    try {
        // The UART's bytes go to the program's own target, and the checks
        // hear each one as it comes: nothing would read the board's capture.
        board_ = std::make_unique<drive::DrivenBoard>(drive::HostedRun{
            std::move(image_), std::move(config), slice_, [this] { betweenSlices(); }, /*capture=*/false});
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
    runOutputs_->attach(boardRun());
    if (pty_) std::fprintf(stderr, "UART on %s\n", printable(pty_->path()).c_str());
    return std::nullopt;
}

// The whole command line is accepted: only now are files created.
std::optional<std::string> BoardSession::openOutputFiles() {
    try {
        const std::vector<int> fds = openOutputs(plan_.inputs, outputs_);
        size_t next = 0;
        if (!plan_.uart.stdio && !plan_.uart.pty)
            uartFile_ = std::make_unique<trace::TraceFile>(fds[next++], plan_.uart.path, true, kUartBuffer);
        OutputRequest request = plan_.outputs;
        if (!request.trace.empty()) request.traceFd = fds[next++];
        if (!request.pins.empty()) request.pinsFd = fds[next++];
        if (!request.mmio.empty()) request.mmioFd = fds[next++];
        if (!request.plot.empty()) request.plotFd = fds[next++];
        if (!request.coverage.empty()) request.coverageFd = fds[next++];
        if (!request.profile.empty()) request.profileFd = fds[next++];
        // The traces sample the inputs again at each result: the board's
        // own, which a scenario's steps change.
        const drive::DrivenBoard* board = board_.get();
        runOutputs_ = std::make_unique<RunOutputs>(request, [board](double s) { return board->analogInput(0).at(s); },
                                                   [board](double s) { return board->analogInput(1).at(s); });
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return std::nullopt;
}

// GDB connects before the first instruction, and before the terminal
// turns raw; then keystrokes and piped input become received characters.
std::optional<std::string> BoardSession::connectGdb() {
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

void BoardSession::checkOutputs() {
    if (hostStop_.writeFailure) return;
    if (uartFile_ && !uartFile_->flush()) hostStop_.writeFailure = "--uart: " + uartFile_->failure().value();
    else hostStop_.writeFailure = runOutputs_->writeFailure();
    if (hostStop_.writeFailure) boardRun().requestStop();
}

// Only as much host input as the firmware is ready for.
void BoardSession::takeHostInput(size_t room) {
    if (!inputEnded_ && room > 0) {
        uint8_t buffer[kInputBacklog];
        const size_t got = readReady(STDIN_FILENO, buffer, room, inputEnded_);
        for (size_t i = 0; i < got; ++i) {
            if (terminal_->active() && buffer[i] == kCtrlC) {
                boardRun().requestStop();
                break;
            }
            boardRun().receive(buffer[i], plan_.typedRx);
        }
    }
    if (pty_) {
        pty_->flush();
        uint8_t buffer[kInputBacklog];
        const size_t got = room > 0 ? pty_->receive(buffer, room) : 0;
        for (size_t i = 0; i < got; ++i) boardRun().receive(buffer[i], plan_.typedRx);
    }
}

void BoardSession::betweenSlices() {
    checkOutputs();
    takeHostInput(kInputBacklog - std::min(kInputBacklog, board_->uartInputWaiting()));
    if (StopSignals::takeInterrupt()) {
        stopSignalled = true;
        boardRun().requestStop();
    }
    if (const int signal = StopSignals::termination()) {
        hostStop_.signal = signal;
        boardRun().requestStop();
    }
    if (plan_.realtime) std::this_thread::sleep_until(pacer_.due(board_->now()));
}

// Signals stop the core only while it runs; one that came while GDB held
// it has nothing to stop and is dropped.
void BoardSession::startRunning() {
    StopSignals::takeInterrupt();
    boardRun().machine().clearStopRequest();
    StopSignals::setRunning(&boardRun());
}

// A kill, or the program's end under GDB; none when the run goes on.
std::optional<RunEnd> BoardSession::runUnderGdb() {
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
        if (e == RunEnd::HandlerLoop || e == RunEnd::EngineFailure) say(describeEnd(boardRun(), boardRun().image(), e));
    };
    host.terminated = [] { return StopSignals::termination(); };
    const GdbOutcome outcome = serveGdb(gdbServer_, boardRun(), host);
    killed_ = outcome.end == gdb::SessionEnd::Killed;
    if (outcome.end == gdb::SessionEnd::Terminated) hostStop_.signal = StopSignals::termination();
    std::optional<RunEnd> end = killed_ || hostStop_.signal ? RunEnd::Requested : outcome.programEnd;
    if (!end && hostStop_.writeFailure) end = RunEnd::Requested;
    held_ += std::chrono::steady_clock::now() - heldSince;
    restartPacing();  // on from here as without GDB
    return end;
}

RunEnd BoardSession::run() {
    wallStart_ = std::chrono::steady_clock::now();
    pacer_.restart(wallStart_, 0);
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
            boardRun().requestStop();
        }
        end = checks_->run(*board_, stopAt_);
    }
    StopSignals::setRunning(nullptr);
    return end;
}

void BoardSession::reportPty() {
    if (!pty_) return;
    pty_->flush();
    if (const uint64_t lost = pty_->dropped() + pty_->held() + pty_->takeUnread())
        std::fprintf(stderr, "pty             %llu bytes sent were dropped: no client read them\n",
                     static_cast<unsigned long long>(lost));
}

int BoardSession::finish(RunEnd end) {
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
    const std::vector<std::string> unwritten = runOutputs_->finish(board_->now());

    std::fprintf(stderr, "\n");
    const std::optional<std::string> judged =
        hostStop_.writeFailure || hostStop_.signal ? std::nullopt : checks_->stopDescription();
    say(judged.value_or(describeStop(end)));
    for (const std::string& line : checks_->report()) say(line);
    std::fputs(describeFigures(boardRun(), wall).c_str(), stderr);
    std::fputs(runOutputs_->profileSummary().c_str(), stderr);
    reportPty();
    for (const std::string& problem : unwritten) say(problem);
    if (hostStop_.writeFailure || !unwritten.empty()) return exit_status::kOutputFailed;
    return checks_->exitStatus(hostStop_.signal ? exit_status::kStopped : exitStatusOf(boardRun(), end));
}

}  // namespace vostrel::emu
