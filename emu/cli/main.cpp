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

int runBoard(const Options& options) {
    if (options.web) return runOnWeb(options);
    Plan plan;
    try {
        plan = configure(options);
        RunOutputs::check(plan.outputs);
    } catch (const std::runtime_error& e) {
        return fail(e.what());
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    RunConfig& config = plan.config;
    // A signal that stops the program ends a write no reader takes (a pipe
    // nobody reads): SIGTERM and SIGHUP always, SIGINT unless GDB is in
    // charge, where it only halts the core.
    trace::TraceFile::giveUpInterruptedWritesWhen(
        plan.gdbPort ? +[] { return StopSignals::termination() != 0; }
                     : +[] { return StopSignals::termination() != 0 || StopSignals::interruptWaiting() || stopSignalled; });

    std::unique_ptr<ElfImage> image;
    try {
        image = std::make_unique<ElfImage>(ElfImage::fromFile(options.image));
    } catch (const ImageError& e) {
        return fail(e.what());
    }
    try {
        RunOutputs::checkImage(plan.outputs);
    } catch (const OutputError& e) {
        return fail(e.what());
    }

    // Every output, and what it must not overwrite.
    std::vector<NamedFile> outputs;
    if (!plan.uart.stdio && !plan.uart.pty) outputs.push_back({"--uart", plan.uart.path});
    const std::vector<NamedFile> traces = RunOutputs::files(plan.outputs);
    outputs.insert(outputs.end(), traces.begin(), traces.end());
    try {
        // With --uart stdio the UART's bytes go where the shell put standard
        // output, which may be an input (a ">> IMAGE") or another output.
        std::vector<NamedFile> written = outputs;
        if (plan.uart.stdio) written.push_back({"--uart", "/dev/stdout"});
        checkDistinct(plan.inputs, written);
    } catch (const OptionError& e) {
        return fail(e.what());
    }

    // The UART's bytes go to standard output, a file or the pty.
    std::unique_ptr<trace::TraceFile> uartFile;
    std::unique_ptr<PtyPort> pty;
    if (plan.uart.pty) {
        try {
            pty = std::make_unique<PtyPort>();
        } catch (const std::runtime_error& e) {
            return fail(std::string("--uart: ") + e.what());
        }
        config.uartOutput = [port = pty.get()](uint8_t byte, Cycles) { port->send(byte); };
    } else {
        config.uartOutput = [&uartFile](uint8_t byte, Cycles) { uartFile->stream().put(static_cast<char>(byte)); };
    }

    // The checks hear the UART, and a scenario changes the inputs: before
    // the traces take their copies of them.
    RunChecks checks(std::move(plan.checks));
    checks.prepare(config);
    // The traces sample the analogue inputs again at each result: copies.
    const board::VoltageInput adc0 = config.board.adc0Volts, adc1 = config.board.adc1Volts;
    RunOutputs::adjust(plan.outputs, config);
    std::unique_ptr<BoardRun> run;
    try {
        run = std::make_unique<BoardRun>(*image, std::move(config));
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    gdb::GdbServer gdbServer;
    gdbServer.setWake(StopSignals::wakeFd(), [] { return StopSignals::termination(); });
    if (plan.gdbPort) {
        try {
            gdbServer.listen(*plan.gdbPort);
        } catch (const std::system_error& e) {
            return fail(std::string("--gdb: ") + e.what());
        }
    }

    // The whole command line is accepted: only now are files created.
    std::unique_ptr<RunOutputs> runOutputs;
    try {
        const std::vector<int> fds = openOutputs(plan.inputs, outputs);
        size_t next = 0;
        if (!plan.uart.stdio && !plan.uart.pty)
            uartFile = std::make_unique<trace::TraceFile>(fds[next++], plan.uart.path, true, kUartBuffer);
        OutputRequest request = plan.outputs;
        if (!request.trace.empty()) request.traceFd = fds[next++];
        if (!request.mmio.empty()) request.mmioFd = fds[next++];
        if (!request.plot.empty()) request.plotFd = fds[next++];
        if (!request.coverage.empty()) request.coverageFd = fds[next++];
        if (!request.profile.empty()) request.profileFd = fds[next++];
        runOutputs = std::make_unique<RunOutputs>(request, adc0, adc1);
    } catch (const std::runtime_error& e) {
        return fail(e.what());
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    if (plan.uart.stdio)
        uartFile = std::make_unique<trace::TraceFile>(STDOUT_FILENO, "standard output", false, kUartBuffer);
    run->board().keepDacHistory(false);  // the traces hear each change as it comes
    runOutputs->attach(*run);
    if (pty) std::fprintf(stderr, "UART on %s\n", printable(pty->path()).c_str());

    HostStop hostStop;
    // GDB connects before the first instruction, and before the terminal
    // turns raw.
    if (plan.gdbPort) {
        say("waiting for GDB on 127.0.0.1:" + std::to_string(gdbServer.port()));
        try {
            if (!gdbServer.waitForClient()) hostStop.signal = StopSignals::termination();
        } catch (const std::system_error& e) {
            return fail(std::string("--gdb: ") + e.what());
        }
    }

    // Keystrokes and piped input become received characters.
    const bool readInput = plan.uart.stdio;
    std::unique_ptr<RawTerminal> terminal;
    if (readInput) terminal = std::make_unique<RawTerminal>(STDIN_FILENO);
    bool inputEnded = !readInput;

    const auto wallStart = std::chrono::steady_clock::now();
    // Real time is kept from here, and again after each halt under GDB.
    drive::RealTimePacer pacer;
    pacer.restart(wallStart, 0);
    const auto checkOutputs = [&] {
        if (hostStop.writeFailure) return;
        if (uartFile && !uartFile->flush()) hostStop.writeFailure = "--uart: " + uartFile->failure().value();
        else hostStop.writeFailure = runOutputs->writeFailure();
        if (hostStop.writeFailure) run->requestStop();
    };
    const auto betweenSlices = [&] {
        checkOutputs();
        // Only as much host input as the firmware is ready for.
        const size_t room = kInputBacklog - std::min(kInputBacklog, run->board().uartPendingInput());
        if (!inputEnded && room > 0) {
            uint8_t buffer[kInputBacklog];
            const size_t got = readReady(STDIN_FILENO, buffer, room, inputEnded);
            for (size_t i = 0; i < got; ++i) {
                if (terminal->active() && buffer[i] == kCtrlC) {
                    run->requestStop();
                    break;
                }
                run->receive(buffer[i], plan.typedRx);
            }
        }
        if (pty) {
            pty->flush();
            uint8_t buffer[kInputBacklog];
            const size_t got = room > 0 ? pty->receive(buffer, room) : 0;
            for (size_t i = 0; i < got; ++i) run->receive(buffer[i], plan.typedRx);
        }
        if (StopSignals::takeInterrupt()) {
            stopSignalled = true;
            run->requestStop();
        }
        if (const int signal = StopSignals::termination()) {
            hostStop.signal = signal;
            run->requestStop();
        }
        if (plan.realtime) std::this_thread::sleep_until(pacer.due(run->now()));
    };
    const Cycles slice = plan.realtime ? kRealtimeSlice : BoardRun::kMaxSpeedSlice;
    const auto restartPacing = [&] { pacer.restart(std::chrono::steady_clock::now(), run->now()); };
    // Signals stop the core only while it runs; one that came while GDB
    // held it has nothing to stop and is dropped.
    const auto startRunning = [&] {
        StopSignals::takeInterrupt();
        run->machine().clearStopRequest();
        StopSignals::setRunning(run.get());
    };
    std::optional<RunEnd> gdbEnd;  // a kill, or the program's end under GDB; otherwise the run goes on
    bool killed = false;
    std::chrono::steady_clock::duration held{};  // GDB held the core: no part of the run's wall time
    if (plan.gdbPort && !hostStop.signal) {
        auto heldSince = wallStart;
        BoardDebugTarget::Host host;
        host.slice = slice;
        host.betweenSlices = betweenSlices;
        host.resumed = [&] {
            held += std::chrono::steady_clock::now() - heldSince;
            restartPacing();
            startRunning();
        };
        host.halted = [&] {
            StopSignals::setRunning(nullptr);
            checkOutputs();
            if (pty) pty->flush();
            heldSince = std::chrono::steady_clock::now();
        };
        // An end GDB hears as the program's exit (the firmware's, the run's
        // limit) is told once, in the report; a fault, after which GDB goes
        // on looking at the core, is told as it comes.
        host.ended = [&](RunEnd e) {
            if (e == RunEnd::HandlerLoop || e == RunEnd::EngineFailure) say(describeEnd(*run, *image, e));
        };
        host.terminated = [] { return StopSignals::termination(); };
        const GdbOutcome outcome = serveGdb(gdbServer, *run, host);
        killed = outcome.end == gdb::SessionEnd::Killed;
        if (outcome.end == gdb::SessionEnd::Terminated) hostStop.signal = StopSignals::termination();
        gdbEnd = killed || hostStop.signal ? RunEnd::Requested : outcome.programEnd;
        if (!gdbEnd && hostStop.writeFailure) gdbEnd = RunEnd::Requested;
        held += std::chrono::steady_clock::now() - heldSince;
        restartPacing();  // on from here as without GDB
    }
    RunEnd end = RunEnd::Requested;
    if (gdbEnd) {
        end = *gdbEnd;
    } else if (!hostStop.signal) {
        // A Ctrl-C while the image was still loading stops the run at its
        // first instruction: only one that came while GDB held the core (a
        // run GDB detached from goes on here) has nothing to stop.
        const bool interrupted = !plan.gdbPort && StopSignals::takeInterrupt();
        startRunning();
        if (interrupted) {
            stopSignalled = true;
            run->requestStop();
        }
        end = checks.run(*run, slice, betweenSlices);
    }
    StopSignals::setRunning(nullptr);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart - held).count();
    terminal.reset();  // the terminal as it was, before the report

    checkOutputs();
    if (uartFile && !hostStop.writeFailure) {
        try {
            uartFile->close();
        } catch (const std::runtime_error& e) {
            hostStop.writeFailure = std::string("--uart: ") + e.what();
        }
    }
    // The traces end at the run's end even when the UART failed; what
    // failed there is told after the report.
    const std::vector<std::string> unwritten = runOutputs->finish(run->now());

    std::fprintf(stderr, "\n");
    const std::optional<std::string> judged =
        hostStop.writeFailure || hostStop.signal ? std::nullopt : checks.stopDescription();
    say(judged.value_or(describeStop(hostStop, *run, *image, end, killed)));
    for (const std::string& line : checks.report()) say(line);
    std::fputs(describeFigures(*run, wall).c_str(), stderr);
    std::fputs(runOutputs->profileSummary().c_str(), stderr);
    if (pty) {
        pty->flush();
        if (const uint64_t lost = pty->dropped() + pty->held() + pty->takeUnread())
            std::fprintf(stderr, "pty             %llu bytes sent were dropped: no client read them\n",
                         static_cast<unsigned long long>(lost));
    }
    for (const std::string& problem : unwritten) say(problem);
    if (hostStop.writeFailure || !unwritten.empty()) return exit_status::kOutputFailed;
    return checks.exitStatus(hostStop.signal ? exit_status::kStopped : exitStatusOf(*run, end));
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
