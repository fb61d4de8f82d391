// RegisterBlock.h - one peripheral block behind the board's address decoder,
// as the board sees it: the registers it declares, reached by their place in
// its declaration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "Time.h"

namespace vostrel::board {

// The lowest and the highest of a set of values a register reads.
using ReadRange = std::pair<uint32_t, uint32_t>;

// A read of a register that only takes writes returns 0 with a warning; a
// write to one that only reads is ignored with a warning.
enum class Access : uint8_t { ReadWrite, ReadOnly, WriteOnly };

struct RegisterInfo {
    const char* name;
    uint32_t offset;  // from MMR_BASE (the Z_ form), word aligned
    Access access;
    uint32_t reset;   // what a peek gives on a board built from a default BoardConfig
};

// `index` is the place in registers() of the first register declared at an
// address; where several share that address, the block picks the one an
// access in that direction reaches now. The board turns narrow accesses into
// whole-register ones before they get here. Every call is told the time it
// happens at; a block keeps no clock of its own.
class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;
    // In declaration order; registers that share an address follow one another.
    virtual std::span<const RegisterInfo> registers() const = 0;
    virtual uint32_t read(size_t index, Cycles now) = 0;
    // What read would return, without its side effects.
    virtual uint32_t peek(size_t index, Cycles now) const = 0;
    virtual void write(size_t index, uint32_t value, Cycles now) = 0;
    // Earliest time after now at which the register may read differently
    // with no bus access in between; early is allowed, late is not.
    // `boardNext` is the board's next event, for a register that can follow
    // any event inside the board.
    virtual Cycles nextChangeOf(size_t index, Cycles now, Cycles boardNext) const = 0;
    // Whether a read at `now` changes nothing but what it returns: no state,
    // no event, no warning. It must stay so with no bus access until
    // nextChangeOf(index), and for as long as rangeOver answers for the
    // register.
    virtual bool readChangesNothing(size_t index, Cycles now) const = 0;
    // For a register that moves with time (a timer's count): the lowest and
    // highest value a read at any time in [from, until] (from >= now) would
    // return with no bus access in between; too wide is safe, too narrow is
    // not. nullopt when the block cannot say.
    virtual std::optional<ReadRange> rangeOver(size_t index, Cycles from, Cycles until) const = 0;
    // The name of the register an access in that direction reaches now.
    virtual const char* nameForAccess(size_t index, bool write) const = 0;
};

}  // namespace vostrel::board
