// SerialPattern.h - a scenario's regular expression (ECMAScript syntax)
// for what the UART sends, compiled once when the scenario is read.
#pragma once

#include <memory>
#include <regex>
#include <string>

namespace vostrel::emu {

// Throws std::regex_error for a pattern that is not valid.
std::shared_ptr<const std::regex> compileSerialPattern(const std::string& pattern);

}  // namespace vostrel::emu
