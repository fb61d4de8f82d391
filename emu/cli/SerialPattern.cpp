/*
 * Compiles ECMAScript pattern text into an immutable regex with shared ownership.
 */
#include "SerialPattern.h"

namespace vostrel::emu {

std::shared_ptr<const std::regex> compileSerialPattern(const std::string& pattern) {
    return std::make_shared<const std::regex>(pattern, std::regex::ECMAScript);
}

}  // namespace vostrel::emu
