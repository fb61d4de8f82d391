/*
 * Sends a message to standard error through printable(), adding the newline.
 */
#include "Say.h"

#include <cstdio>

#include "Printable.h"

namespace vostrel::emu {

void say(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, printable(message).c_str()); }

}  // namespace vostrel::emu
