// ConsoleStream - the C library's stdout, bound to the UART's putchar.
//
// The stream is a constant in flash: the formatter needs no RAM for it and
// there is nothing to set up at start-up. It lives in an object linked into
// the image directly, because printf asks for stdout only after the driver
// archive has been searched.
#include <stdio.h>

#undef putchar
extern "C" int putchar(int iChar);  // NOLINT(readability-redundant-declaration): the header's may be a macro, undone above

namespace {

// A character counts as written when putchar hands back what it was given;
// anything else ends the formatted output with an error.
int putToUart(char c, FILE*) {
    const int ch = static_cast<unsigned char>(c);
    return putchar(ch) == ch ? 0 : _FDEV_ERR;
}

// NOLINTNEXTLINE(cert-fio38-c): the stream itself, a constant in flash; it is never copied
const FILE uartStream = FDEV_SETUP_STREAM(putToUart, nullptr, nullptr, _FDEV_SETUP_WRITE);

}  // namespace

// The library never writes a stream whose output does not fail, so the
// constant can stand for the writable FILE the library's interface names.
// (The library's header declares stdout with external linkage; a global
// variable's name is the same under C and C++ linkage.)
FILE* const stdout = const_cast<FILE*>(&uartStream);
