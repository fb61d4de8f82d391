// HostConsole.h - routes the C library's stdout byte by byte into the
// driver's putchar for as long as it lives, as the console stream does on
// the chip, so that printf's text reaches COMTX through the register bus.
#pragma once

#include <cstdio>

namespace vostrel::test {

class HostConsole {
public:
    HostConsole();
    ~HostConsole();
    HostConsole(const HostConsole&) = delete;
    HostConsole& operator=(const HostConsole&) = delete;

private:
    FILE* saved_;
    FILE* console_;
};

}  // namespace vostrel::test
