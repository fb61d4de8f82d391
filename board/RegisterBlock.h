// RegisterBlock.h - one peripheral block behind the board's address decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "Time.h"

namespace vostrel::board {

// The lowest and the highest of a set of values a register reads.
using ReadRange = std::pair<uint32_t, uint32_t>;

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
    // Whether a read at `now` changes nothing but what it returns: no state,
    // no event, no warning. It must stay so with no bus access until
    // nextChangeOf(offset), and for as long as rangeOver answers for the
    // register. No by default, so a block is safe until it says otherwise.
    virtual bool readChangesNothing(uint32_t /*offset*/, Cycles /*now*/) const { return false; }
    // For a register that moves with time (a timer's count): the lowest and
    // highest value a read at any time in [from, until] (from >= now) would
    // return with no bus access in between; too wide is safe, too narrow is
    // not. nullopt when the block cannot say.
    virtual std::optional<ReadRange> rangeOver(uint32_t /*offset*/, Cycles /*from*/, Cycles /*until*/) const {
        return std::nullopt;
    }
};

}  // namespace vostrel::board
