/*
 * Swaps stdout for a custom stream that passes each byte to the driver's putchar, and puts the
 * saved stream back on destruction.
 */
#include "HostConsole.h"

#include <cstdlib>

namespace vostrel::test {

int driverPutchar(int iChar);

namespace {
ssize_t writeToPutchar(void*, const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const int ch = static_cast<unsigned char>(bytes[i]);
        if (driverPutchar(ch) != ch) return static_cast<ssize_t>(i);
    }
    return static_cast<ssize_t>(size);
}
}  // namespace

HostConsole::HostConsole() : saved_(stdout) {
    std::fflush(stdout);
    console_ = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, writeToPutchar, nullptr, nullptr});
    if (console_ == nullptr) std::abort();
    // Unbuffered, so printed text reaches the driver by the time printf returns, in order with
    // other register accesses.
    std::setvbuf(console_, nullptr, _IONBF, 0);
    stdout = console_;
}

HostConsole::~HostConsole() {
    std::fflush(console_);
    stdout = saved_;
    std::fclose(console_);
}

}  // namespace vostrel::test
