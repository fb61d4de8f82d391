// vostrel-board - runs a firmware image for the chip on the emulated board:
// the unmodified ARM code on the emulated core, the board's peripherals in
// its register window, the UART on the terminal or in a file.
//
// Exit status: 0 stopped (time, lines, Ctrl-C, or the firmware reported an
// application exit), 1 the firmware reported another exit reason, 2 bad
// image, options or files, 3 a fault ended in a default exception handler,
// 4 the emulator failed.
//
// With --uart stdio, a terminal on standard input is put into raw mode and
// each keystroke becomes a received character (Ctrl-C stops the run);
// standard input that is no terminal is read the same way until it ends.
// With --uart file:PATH standard input is not read; nor with --uart pty,
// where a terminal program on the pty printed at the start is the far end.
//
// With --gdb PORT the board waits for GDB on 127.0.0.1:PORT before the
// first instruction; after a detach the run goes on as without GDB.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

#include "BoardDebugTarget.h"
#include "BoardRun.h"
#include "ElfImage.h"
#include "OptionValues.h"
#include "PtyPort.h"
#include "RunOutputs.h"
#include "RunReport.h"
#include "Terminal.h"

namespace {

using namespace vostrel;
using namespace vostrel::emu;

constexpr const char* kProgram = "vostrel-board";
constexpr uint8_t kCtrlC = 0x03;
constexpr Cycles kRealtimeSlice = board::kCoreClockHz / 200;  // 5 ms

std::atomic<BoardRun*> activeRun{nullptr};
volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int) {
    stopSignal = 1;
    if (BoardRun* run = activeRun.load()) run->requestStop();
}

int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return exit_status::kBadInput;
}

struct Options {
    std::string image;
    std::string speed = "realtime";
    std::string seconds;
    std::string lines;
    std::string uart = "stdio";
    std::vector<std::string> uartIn;
    std::string adc0, adc1, gp2, powcon1;
    bool noSemihosting = false;
    bool noIdleSkip = false;
    std::optional<std::string> gdb;  // --gdb PORT
    OutputRequest outputs;  // --trace, --trace-mmio, --plot
};

// Everything the options say, checked; throws OptionError naming the option.
RunConfig configure(const Options& options, bool& realtime, UartTarget& uart) {
    RunConfig config;
    auto option = [](const char* name, auto parse) {
        try {
            return parse();
        } catch (const OptionError& e) {
            throw OptionError(std::string(name) + ": " + e.what());
        }
    };
    realtime = option("--speed", [&] { return parseRealtime(options.speed); });
    uart = option("--uart", [&] { return parseUartTarget(options.uart); });
    if (!options.seconds.empty())
        config.stopAt = option("--seconds", [&] { return secondsToCycles(parseSeconds(options.seconds)); });
    if (!options.lines.empty()) config.stopAfterLines = option("--lines", [&] { return parseCount(options.lines); });
    for (const std::string& text : options.uartIn)
        config.uartInput.push_back(option("--uart-in", [&] { return parseScriptedInput(text); }));
    if (!options.adc0.empty()) config.board.adc0Volts = option("--adc0", [&] { return parseAnalogInput(options.adc0); });
    if (!options.adc1.empty()) config.board.adc1Volts = option("--adc1", [&] { return parseAnalogInput(options.adc1); });
    if (!options.gp2.empty()) {
        const LevelScript script = option("--gp2", [&] { return parseLevelScript(options.gp2); });
        config.board.gp2Bit1Initial = script.initial;
        config.board.gp2Bit1Edges = script.edges;
    }
    if (!options.powcon1.empty())
        config.board.powcon1 = option("--powcon1", [&] { return parseRegisterValue(options.powcon1); });
    config.machine.semihosting = !options.noSemihosting;
    config.machine.idleSkip = !options.noIdleSkip;
    return config;
}

int runBoard(const Options& options) {
    bool realtime = true;
    UartTarget uart;
    RunConfig config;
    try {
        config = configure(options, realtime, uart);
    } catch (const OptionError& e) {
        return fail(e.what());
    }
    std::optional<uint16_t> gdbPort;
    try {
        if (options.gdb) gdbPort = parsePort(*options.gdb);
    } catch (const OptionError& e) {
        return fail(std::string("--gdb: ") + e.what());
    }

    std::unique_ptr<ElfImage> image;
    try {
        image = std::make_unique<ElfImage>(ElfImage::fromFile(options.image));
    } catch (const ImageError& e) {
        return fail(e.what());
    }

    std::FILE* out = stdout;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    if (!uart.stdio && !uart.pty) {
        file.reset(std::fopen(uart.path.c_str(), "wb"));
        if (!file) return fail("--uart: cannot open " + uart.path + " for writing");
        out = file.get();
    }
    bool outputFailed = false;
    config.uartOutput = [out, &outputFailed](uint8_t byte, Cycles) {
        if (std::fputc(byte, out) == EOF) outputFailed = true;
    };
    std::unique_ptr<PtyPort> pty;
    if (uart.pty) {
        try {
            pty = std::make_unique<PtyPort>();
        } catch (const std::runtime_error& e) {
            return fail(std::string("--uart: ") + e.what());
        }
        config.uartOutput = [port = pty.get()](uint8_t byte, Cycles) { port->send(byte); };
    }

    std::unique_ptr<RunOutputs> outputs;
    try {
        outputs = std::make_unique<RunOutputs>(options.outputs, config);
    } catch (const OutputError& e) {
        return fail(e.what());
    }

    std::unique_ptr<BoardRun> run;
    try {
        run = std::make_unique<BoardRun>(*image, std::move(config));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    outputs->attach(*run);
    if (pty) std::fprintf(stderr, "UART on %s\n", pty->path().c_str());

    // GDB connects before the first instruction, and before the terminal
    // turns raw: Ctrl-C still ends a board that waits for it.
    gdb::GdbServer gdbServer;
    if (gdbPort) {
        try {
            gdbServer.listen(*gdbPort);
            std::fprintf(stderr, "%s: waiting for GDB on 127.0.0.1:%u\n", kProgram, unsigned{gdbServer.port()});
            gdbServer.waitForClient();
        } catch (const std::system_error& e) {
            return fail(std::string("--gdb: ") + e.what());
        }
    }

    // Keystrokes and piped input become received characters.
    const bool readInput = uart.stdio;
    std::unique_ptr<RawTerminal> terminal;
    if (readInput) terminal = std::make_unique<RawTerminal>(STDIN_FILENO);
    bool inputEnded = !readInput;

    activeRun = run.get();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

    const auto wallStart = std::chrono::steady_clock::now();
    // Real time is kept from here, and again after each halt under GDB.
    auto paceWall = wallStart;
    Cycles paceFrom = 0;
    const auto betweenSlices = [&] {
        std::fflush(out);
        if (!inputEnded) {
            uint8_t buffer[256];
            const size_t got = readReady(STDIN_FILENO, buffer, sizeof buffer, inputEnded);
            for (size_t i = 0; i < got; ++i) {
                if (terminal->active() && buffer[i] == kCtrlC) {
                    run->requestStop();
                    break;
                }
                run->receive(buffer[i]);
            }
        }
        if (pty) {
            pty->flush();
            uint8_t buffer[256];
            const size_t got = pty->receive(buffer, sizeof buffer);
            for (size_t i = 0; i < got; ++i) run->receive(buffer[i]);
        }
        if (stopSignal) run->requestStop();
        if (realtime) {
            const auto due = paceWall + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(board::secondsAt(run->now() - paceFrom)));
            std::this_thread::sleep_until(due);
        }
    };
    const Cycles slice = realtime ? kRealtimeSlice : BoardRun::kDefaultSlice;
    const auto restartPacing = [&] {
        paceWall = std::chrono::steady_clock::now();
        paceFrom = run->now();
    };
    std::optional<RunEnd> gdbEnd;  // a kill, or the program's end under GDB; otherwise the run goes on
    bool killed = false;
    std::chrono::steady_clock::duration held{};  // GDB held the core: no part of the run's wall time
    if (gdbPort) {
        auto heldSince = wallStart;
        const auto resumed = [&] {
            held += std::chrono::steady_clock::now() - heldSince;
            restartPacing();
        };
        const auto halted = [&] {
            std::fflush(out);
            if (pty) pty->flush();
            heldSince = std::chrono::steady_clock::now();
        };
        const auto ended = [&](RunEnd e) {
            std::fprintf(stderr, "%s: %s\n", kProgram, describeEnd(*run, *image, e).c_str());
        };
        const GdbOutcome outcome = serveGdb(gdbServer, *run, {slice, betweenSlices, resumed, halted, ended});
        killed = outcome.end == gdb::SessionEnd::Killed;
        gdbEnd = killed ? RunEnd::Requested : outcome.programEnd;
        resumed();  // on from here as without GDB
    }
    const RunEnd end = gdbEnd ? *gdbEnd : run->run(slice, betweenSlices);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart - held).count();
    activeRun = nullptr;
    terminal.reset();  // the terminal as it was, before the report

    if (std::fflush(out) == EOF) outputFailed = true;
    if (file && std::fclose(file.release()) == EOF) outputFailed = true;

    std::fprintf(stderr, "\n%s: %s\n", kProgram, killed ? "killed from GDB" : describeEnd(*run, *image, end).c_str());
    std::fputs(describeFigures(*run, wall).c_str(), stderr);
    if (pty) {
        pty->flush();
        if (const uint64_t lost = pty->dropped() + pty->held())
            std::fprintf(stderr, "pty             %llu bytes sent were dropped: no client read them\n",
                         static_cast<unsigned long long>(lost));
    }
    const std::vector<std::string> unwritten = outputs->finish(run->now());
    for (const std::string& problem : unwritten) fail(problem);
    if (!unwritten.empty()) return exit_status::kBadInput;
    if (outputFailed) return fail("--uart: writing the UART output failed; it is incomplete");
    return exitStatusOf(*run, end);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Runs a firmware image for the chip on the emulated board.", kProgram};
    app.add_option("IMAGE", options.image, "ELF image built for the chip")->required();
    app.add_option("--speed", options.speed, "realtime (default) or max");
    app.add_option("--seconds", options.seconds, "stop after S seconds of simulated time");
    app.add_option("--lines", options.lines, "stop after N line feeds sent on the UART");
    app.add_option("--uart", options.uart, "stdio (default), file:PATH, or pty (prints the device to open)");
    app.add_option("--uart-in", options.uartIn, "TEXT@SECONDS: characters received from that time (repeatable)");
    app.add_option("--adc0", options.adc0, "ADC0 input: VOLTS, sine:AMPL:FREQ[:OFFSET], ramp:FROM:TO:SECONDS, csv:PATH");
    app.add_option("--adc1", options.adc1, "ADC1 input, as --adc0");
    app.add_option("--gp2", options.gp2, "GP2DAT bit 1: high, low, or LEVEL@SECONDS,... (default high)");
    app.add_option("--powcon1", options.powcon1, "POWCON1's value, decimal or 0x hexadecimal (default 0)");
    app.add_flag("--no-semihosting", options.noSemihosting, "SVC 0x123456 enters the SWI vector as without a debug host");
    app.add_flag("--no-idle-skip", options.noIdleSkip, "run polling loops instruction by instruction");
    app.add_option("--gdb", options.gdb, "PORT: wait for GDB on 127.0.0.1:PORT (0: any free one) before the first instruction");
    app.add_option("--trace", options.outputs.trace, "FILE.vcd: signals for GTKWave (ADC, gain, DAC, timers, UART)");
    app.add_option("--trace-mmio", options.outputs.mmio,
                   "FILE: one line per register access (turns the idle skip off: every poll is logged)");
    app.add_option("--plot", options.outputs.plot, "FILE.svg: ADC0 input, reading, DAC output and gain over the run");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return fail(e.what());
    }
    try {
        return runBoard(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return exit_status::kEngineFailure;
    }
}
