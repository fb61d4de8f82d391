/*
 * Gives the fixed answers to accesses that no block serves, and words the warning for each. All
 * four entry points go through report, which files the warning under kind, address and direction,
 * so firmware that polls one address is reported once.
 */
#include "Unmapped.h"

#include "RegisterNames.h"
#include "RegisterWarnings.h"
#include "ioVostrel.h"

namespace vostrel::board {
namespace {
// Ends the sentence that read and write begin. registerName is asked only about addresses at or
// above MMR_BASE.
std::string why(uint32_t address) {
    if (address < MMR_BASE) return "is outside the register window";
    return registerName(address) ? "is a register this board does not model" : "holds no register";
}
}  // namespace

// The width is not part of the key: a later access of another width, alike in the rest, adds no
// warning.
void Unmapped::report(const char* key, uint32_t address, bool write, const std::string& what, Cycles now) {
    warnings_.once(Warnings::accessKey(key, address, write),
                   "cycle " + std::to_string(now) + ": " + what + " (reported once for this address)");
}

uint32_t Unmapped::read(uint32_t address, unsigned width, Cycles now) {
    report("unmapped", address, false,
           std::to_string(width) + "-byte read of " + describeRegister(address) + ", which " + why(address) +
               ", returns 0",
           now);
    return 0;
}

void Unmapped::write(uint32_t address, unsigned width, uint32_t /*value*/, Cycles now) {
    report("unmapped", address, true,
           std::to_string(width) + "-byte write to " + describeRegister(address) + ", which " + why(address) +
               ", is ignored",
           now);
}

// Does not ask why(): here the form of the access is wrong, and the address may well hold a
// register.
uint32_t Unmapped::badRead(uint32_t address, unsigned width, Cycles now) {
    report("badwidth", address, false,
           std::to_string(width) + "-byte read at " + describeRegister(address) +
               " is not an aligned access of 1, 2 or 4 bytes; returns 0",
           now);
    return 0;
}

void Unmapped::badWrite(uint32_t address, unsigned width, Cycles now) {
    report("badwidth", address, true,
           std::to_string(width) + "-byte write at " + describeRegister(address) +
               " is not an aligned access of 1, 2 or 4 bytes; ignored",
           now);
}

}  // namespace vostrel::board
