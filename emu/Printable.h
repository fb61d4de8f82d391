// Printable.h - text from outside (a file name, a line of a CSV file, a
// symbol of the image) made safe to print on a terminal: control bytes,
// DEL, C1 controls and bytes that are no UTF-8 become \xHH, so no escape
// sequence reaches the user's terminal from a message.
#pragma once

#include <string>
#include <string_view>

namespace vostrel::emu {

std::string printable(std::string_view text);

}  // namespace vostrel::emu
