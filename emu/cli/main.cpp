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

#include <cstdio>
#include <optional>

#include "BoardSession.h"
#include "CheckOptions.h"
#include "OptionValues.h"
#include "RunReport.h"
#include "Say.h"
#include "SetupFlags.h"
#include "StopSignals.h"
#include "WebBoard.h"

namespace {

using namespace vostrel;
using namespace vostrel::emu;

bool stdoutClosedAtStart = false;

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
    std::optional<std::string> trace, pins, mmio, plot;
    std::optional<std::string> coverage, profile;
    bool coverageAll = false;
    CheckOptions checks;
    std::optional<std::string> web;  // --web [ADDRESS:]PORT
};

// With --web the page is the board's UART and its only output.
int runOnWeb(const Options& o) {
    if (o.seconds || o.lines || o.uart || o.setup.any(false) || !o.uartIn.empty() || o.gdb || o.trace || o.pins || o.mmio ||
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


std::string path(const char* option, const std::optional<std::string>& value) {
    if (!value) return {};
    if (value->empty()) throw OptionError(std::string(option) + ": an empty file name");
    return *value;
}

// Everything the options say, checked; throws OptionError naming the option.
Plan configure(const Options& options) {
    Plan plan;
    plan.image = options.image;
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
    plan.outputs.pins = path("--trace-pins", options.pins);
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


int runBoard(const Options& options) {
    if (options.web) return runOnWeb(options);
    Plan plan;
    try {
        plan = configure(options);
    } catch (const std::runtime_error& e) {
        return fail(e.what());
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    BoardSession session;
    if (auto refused = session.check(std::move(plan))) return fail(*refused);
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
    app.add_option("--trace-pins", options.pins,
                   "FILE.vcd: the UART's TxD and RxD and GP2DAT bit 1 as wires at 1 ns, for sigrok and PulseView");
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
