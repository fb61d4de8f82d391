/*
 * Runs the board behind its page from launch to exit status. Options and image are read first and
 * the address is bound second, so a mistake in them ends the program with one error line. After
 * that, one io_context on the calling thread drives the server, the board and the signal wait
 * until a signal arrives, and the run's figures go to stderr.
 */
#include "WebBoard.h"

#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>

#include "BoardHost.h"
#include "ElfImage.h"
#include "OptionValues.h"
#include "Printable.h"
#include "RunReport.h"
#include "WebServer.h"

namespace vostrel::web {
namespace {

constexpr const char* kProgram = "vostrel-board";

void say(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, emu::printable(message).c_str());
    std::fflush(stderr);
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace

int serveBoardOnWeb(const WebLaunch& launch) {
    WebAddress address;
    std::optional<double> speed = 1.0;
    // Declared ahead of io and server so that it is destroyed after them: sessions still held by
    // io's handlers call into the board as they go.
    std::unique_ptr<BoardHost> board;
    try {
        address = emu::forOption("--web", [&] { return parseWebAddress(launch.listen); });
        // True means real time and keeps the factor 1.0; for max the speed is emptied.
        if (launch.speed && !emu::forOption("--speed", [&] { return emu::parseRealtime(*launch.speed); }))
            speed.reset();
        board = std::make_unique<BoardHost>(launch.image, launch.board, speed);
    } catch (const emu::OptionError& e) {
        say(e.what());
        return emu::exit_status::kBadInput;
    } catch (const emu::ImageError& e) {
        say(e.what());
        return emu::exit_status::kBadInput;
    }

    boost::asio::io_context io;
    std::unique_ptr<WebServer> server;
    try {
        server = std::make_unique<WebServer>(io, *board, address);
    } catch (const boost::system::system_error& e) {
        say("--web: cannot listen on " + launch.listen + ": " + e.code().message());
        return emu::exit_status::kBadInput;
    }
    int stoppedBy = 0;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
    signals.async_wait([&](const boost::system::error_code& error, int signal) {
        // A cancelled wait also comes here, with an error and no signal.
        if (error) return;
        stoppedBy = signal;
        server->stop();
        io.stop();
    });
    say("the board's page is at " + server->names().url() + " (Ctrl-C stops)");
    io.run();

    // Ctrl-C usually leaves ^C on the terminal's line; the newline ends that line.
    std::fprintf(stderr, "\n");
    say(std::string("stopped by ") + signalName(stoppedBy));
    std::fprintf(stderr, "simulated time  %.6f s\n", board->seconds());
    if (const std::optional<uint32_t> stack = board->board().stackHighWater())
        std::fprintf(stderr, "stack           %u bytes high-water\n", *stack);
    else
        std::fprintf(stderr, "stack           unknown (the image has no CSTACK$$Base and CSTACK$$Limit in SRAM)\n");
    return emu::exit_status::kStopped;
}

}  // namespace vostrel::web
