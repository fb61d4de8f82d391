#include "Terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace vostrel::emu {
namespace {

// One terminal at a time; the signal handler can only reach globals.
struct termios saved;
int savedFd = -1;
volatile sig_atomic_t savedValid = 0;

void restore() {
    if (savedValid) tcsetattr(savedFd, TCSANOW, &saved);
}

// Every signal whose default action ends the program, but for SIGINT,
// SIGTERM and SIGHUP, which stop the run with its report (StopSignals.h),
// and SIGPIPE, which the program ignores.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGQUIT, SIGTRAP, SIGSYS,
                                 SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF,
                                 SIGIO,   SIGPWR,  SIGSTKFLT};
struct sigaction previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void onFatalSignal(int signal) {
    restore();
    // Let the signal do what it would have done.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

RawTerminal::RawTerminal(int fd) {
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return;
    struct termios raw = saved;
    // Input byte by byte, no echo, no signals from keys (Ctrl-C arrives as
    // 0x03), no CR translation and no flow control; output stays as it was.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    savedFd = fd;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
    savedValid = 1;
    active_ = true;
    std::atexit(restore);
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(kFatalSignals[i], &action, &previous[i]);
    }
}

RawTerminal::~RawTerminal() {
    if (!active_) return;
    restore();
    savedValid = 0;
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
        sigaction(kFatalSignals[i], &previous[i], nullptr);
}

size_t readReady(int fd, uint8_t* buffer, size_t size, bool& ended) {
    struct pollfd ready {fd, POLLIN, 0};
    const int n = poll(&ready, 1, 0);
    if (n <= 0) {
        if (n < 0 && errno != EINTR) ended = true;
        return 0;
    }
    if (ready.revents & (POLLERR | POLLNVAL)) {
        ended = true;
        return 0;
    }
    const ssize_t got = read(fd, buffer, size);
    if (got < 0) {
        if (errno != EINTR && errno != EAGAIN) ended = true;
        return 0;
    }
    if (got == 0) ended = true;
    return static_cast<size_t>(got);
}

}  // namespace vostrel::emu
