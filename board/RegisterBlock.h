// RegisterBlock.h - one peripheral block behind the board's address decoder.
#pragma once

#include <cstdint>

#include "Time.h"

namespace vostrel::board {

// Offsets are from MMR_BASE (the Z_ form) and word aligned: the board turns
// narrow accesses into whole-register ones before they get here. Every call
// is told the time it happens at; a block keeps no clock of its own.
class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;
    // Whether a register of this block lies at the offset.
    virtual bool has(uint32_t offset) const = 0;
    virtual uint32_t read(uint32_t offset, Cycles now) = 0;
    // What read would return, without its side effects.
    virtual uint32_t peek(uint32_t offset, Cycles now) const = 0;
    virtual void write(uint32_t offset, uint32_t value, Cycles now) = 0;
    // Earliest time after now at which the register may read differently
    // with no bus access in between; early is allowed, late is not.
    virtual Cycles nextChangeOf(uint32_t /*offset*/, Cycles /*now*/) const { return kNever; }
};

}  // namespace vostrel::board
