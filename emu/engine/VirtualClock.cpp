/*
 * Turns a limit in cycles into an instruction count, and restarts the count-to-time line when the
 * rate changes.
 */
#include "VirtualClock.h"

#include <stdexcept>

namespace vostrel::emu {

void VirtualClock::setLimit(Cycles limit) {
    limit_ = limit;
    if (limit == board::kNever) {
        limitInstructions_ = UINT64_MAX;
    } else if (limit <= timeBase_) {
        limitInstructions_ = instructionBase_;
    } else {
        // Rounds up: 10 cycles at 3 each take 4 instructions.
        const uint64_t more = (limit - timeBase_ + cyclesPerInstruction_ - 1) / cyclesPerInstruction_;
        limitInstructions_ = more > UINT64_MAX - instructionBase_ ? UINT64_MAX : instructionBase_ + more;
    }
}

void VirtualClock::setCyclesPerInstruction(uint32_t cycles) {
    if (cycles == 0) throw std::invalid_argument("cycles per instruction must be at least 1");
    // Must come first: now() still needs the old base and rate.
    timeBase_ = now();
    instructionBase_ = retired_;
    cyclesPerInstruction_ = cycles;
}

}  // namespace vostrel::emu
