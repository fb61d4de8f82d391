/*
 * Turns SIGINT, SIGTERM and SIGHUP into flags that ordinary code polls, and wakes a poller through
 * a pipe. The handler also passes the stop to whichever run is registered at that moment.
 */
#include "StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "BoardRun.h"

namespace vostrel::emu {
namespace {

volatile sig_atomic_t interruptPending = 0;
volatile sig_atomic_t terminatingSignal = 0;
std::atomic<BoardRun*> running{nullptr};
int wakePipe[2] = {-1, -1};

void onSignal(int signal) {
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    if (signal == SIGINT) interruptPending = 1;
    else terminatingSignal = signal;
    if (BoardRun* run = running.load()) run->requestStop();  // an atomic store
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);  // full: already awake
    }
    errno = saved;
}

}  // namespace

void StopSignals::install() {
    // Non-blocking, so a full pipe cannot hang the handler. If creation fails, both ends stay -1
    // and the handler skips the write.
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Each handler blocks all three signals, so they cannot interrupt one another.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void StopSignals::setRunning(BoardRun* run) { running.store(run); }

bool StopSignals::takeInterrupt() {
    // Several SIGINTs before this call count as one.
    if (!interruptPending) return false;
    interruptPending = 0;
    return true;
}

bool StopSignals::interruptWaiting() { return interruptPending != 0; }

int StopSignals::termination() { return terminatingSignal; }

int StopSignals::wakeFd() { return wakePipe[0]; }

const char* StopSignals::name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace vostrel::emu
