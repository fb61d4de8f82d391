// Say.h - the board program's messages on standard error, each after the
// program's name, with nothing in it that moves the terminal's cursor.
#pragma once

#include <string>

namespace vostrel::emu {

inline constexpr const char* kProgram = "vostrel-board";

void say(const std::string& message);

}  // namespace vostrel::emu
