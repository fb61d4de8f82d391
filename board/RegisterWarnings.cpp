/*
 * Formats a register address as name and hex, and words the warnings for accesses in the wrong
 * direction, passing each to Warnings::once under a key of kind, address and direction.
 */
#include "RegisterWarnings.h"

#include <cstdio>

#include "RegisterNames.h"

namespace vostrel::board {

std::string describeRegister(uint32_t address) {
    // "0x", eight digits and the terminator take 11 of these bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", address);
    const char* name = registerName(address);
    return name ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

void warnReadOnlyWrite(Warnings& warnings, uint32_t address, Cycles now) {
    // The text, name lookup included, is built on every call, even for a repeat.
    warnings.once(Warnings::accessKey("read-only", address, true),
                  "cycle " + std::to_string(now) + ": write to " + describeRegister(address) +
                      ", which only reads, is ignored (reported once)");
}

void warnWriteOnlyRead(Warnings& warnings, uint32_t address, Cycles now) {
    warnings.once(Warnings::accessKey("write-only", address, false),
                  "cycle " + std::to_string(now) + ": read of " + describeRegister(address) +
                      ", which only takes writes, returns 0 (reported once)");
}

}  // namespace vostrel::board
