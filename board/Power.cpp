#include "Power.h"

#include "ioVostrel.h"

namespace vostrel::board {
namespace {
constexpr unsigned kClockShiftPos = 3;  // POWCON1 bits 3-4
constexpr uint32_t kClockShiftBits = 0x3;
}  // namespace

// Of the clock and power block only POWCON1 exists here; its other registers
// (keys, PLL) are left to the unmapped rule.
std::span<const Register<Power>> Power::declaration() {
    static constexpr Register<Power> kRegisters[] = {
        {.name = "POWCON1", .offset = Z_POWCON1, .peek = &Power::powcon1Of, .write = &Power::writePowcon1},
    };
    return kRegisters;
}

Power::Power(uint32_t powcon1, Warnings& warnings) : DeclaredBlock(declaration(), warnings), powcon1_(powcon1) {}

// The chip guards POWCON1 with a key sequence that this board does not
// model: the value is the board's configuration, and a write is ignored.
void Power::writePowcon1(unsigned /*unit*/, uint32_t /*value*/, Cycles now) {
    warnings_.once(Warnings::accessKey("powcon1", MMR_BASE + Z_POWCON1, true),
                   "cycle " + std::to_string(now) +
                       ": write to POWCON1 ignored; its value is set in the board's configuration (reported once)");
}

unsigned Power::clockShift() const { return (powcon1_ >> kClockShiftPos) & kClockShiftBits; }

}  // namespace vostrel::board
