#include "Power.h"

#include "ioVostrel.h"

namespace vostrel::board {
namespace {
constexpr unsigned kClockShiftPos = 3;  // POWCON1 bits 3-4
constexpr uint32_t kClockShiftBits = 0x3;
}  // namespace

Power::Power(uint32_t powcon1, Warnings& warnings) : powcon1_(powcon1), warnings_(warnings) {}

// Of the clock and power block only POWCON1 exists here; its other registers
// (keys, PLL) are left to the unmapped rule.
bool Power::has(uint32_t offset) const { return offset == Z_POWCON1; }

uint32_t Power::peek(uint32_t /*offset*/, Cycles /*now*/) const { return powcon1_; }

// The chip guards POWCON1 with a key sequence that this board does not
// model: the value is the board's configuration, and a write is ignored.
void Power::write(uint32_t offset, uint32_t /*value*/, Cycles now) {
    warnings_.once(Warnings::accessKey("powcon1", MMR_BASE + offset, true),
                   "cycle " + std::to_string(now) +
                       ": write to POWCON1 ignored; its value is set in the board's configuration (reported once)");
}

unsigned Power::clockShift() const { return (powcon1_ >> kClockShiftPos) & kClockShiftBits; }

}  // namespace vostrel::board
