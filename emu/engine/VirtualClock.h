// VirtualClock.h - the core's virtual time: the instructions retired and
// the cycles they stand for, and the limit a run goes to. Every
// instruction takes the same cycles for now; the rest of the Machine turns
// counts into time only through timeAt and cyclesOf, so a cost per
// instruction can take that constant's place here alone. Inline: the
// block hook asks it at every block.
#pragma once

#include <cstdint>

#include "Time.h"

namespace vostrel::emu {

using board::Cycles;

class VirtualClock {
public:
    explicit VirtualClock(uint32_t cyclesPerInstruction) : cyclesPerInstruction_(cyclesPerInstruction) {}

    // Instructions retired so far, the skipped included.
    uint64_t instructions() const { return retired_; }
    uint64_t skipped() const { return skipped_; }
    Cycles now() const { return timeAt(retired_); }
    // The time at which the instruction with this count starts.
    Cycles timeAt(uint64_t instructions) const {
        return timeBase_ + (instructions - instructionBase_) * cyclesPerInstruction_;
    }
    // How long `instructions` instructions take.
    Cycles cyclesOf(uint64_t instructions) const { return instructions * cyclesPerInstruction_; }

    void advance(uint64_t instructions) { retired_ += instructions; }
    // Instructions counted as run without the engine running them.
    void skip(uint64_t instructions) {
        retired_ += instructions;
        skipped_ += instructions;
    }
    // Where a block was cut short (a stop, an exception, an instruction the
    // host ran): the count set to that instruction.
    void setInstructions(uint64_t count) { retired_ = count; }

    // From the next run on; kNever: none.
    void setLimit(Cycles limit);
    Cycles limit() const { return limit_; }
    bool atLimit() const { return retired_ >= limitInstructions_; }
    // Instructions still to run before the limit.
    uint64_t toLimit() const { return atLimit() ? 0 : limitInstructions_ - retired_; }

    // Takes effect from now on; the time so far stays. Throws
    // std::invalid_argument for 0.
    void setCyclesPerInstruction(uint32_t cycles);
    uint32_t cyclesPerInstruction() const { return cyclesPerInstruction_; }

private:
    uint32_t cyclesPerInstruction_;
    uint64_t instructionBase_ = 0;  // the count when cyclesPerInstruction_ last changed
    Cycles timeBase_ = 0;           // and the time then
    uint64_t retired_ = 0;          // counted where each block starts
    uint64_t skipped_ = 0;
    Cycles limit_ = 0;
    uint64_t limitInstructions_ = 0;  // the first count at which now() reaches limit_
};

}  // namespace vostrel::emu
