// Peripherals.h - what the emulated core needs from whatever serves its
// register window: accesses at a virtual time, and a promise about when a
// register's value can next change.
#pragma once

#include <cstdint>
#include <optional>

#include "Time.h"

namespace vostrel::emu {

using board::Cycles;
using board::kNever;

// Every value a read can return over a span of time, lowest and highest.
struct ReadRange {
    uint32_t low, high;
    bool operator==(const ReadRange&) const = default;
};

class Peripherals {
public:
    virtual ~Peripherals() = default;
    // Accesses come in program order, each no earlier than the one before;
    // width is 1, 2 or 4 bytes.
    virtual uint32_t read(uint32_t address, unsigned width, Cycles when) = 0;
    virtual void write(uint32_t address, unsigned width, uint32_t value, Cycles when) = 0;
    // The earliest time after the last access at which a read of address
    // may return something else (kNever: not without a further access).
    // Early is safe; late would make the idle skip change the run.
    virtual Cycles nextChangeOf(uint32_t address) const = 0;
    // What a read of `address` (width 1, 2 or 4) would return at any time
    // in [from, until], with no other access before `until`, when such reads
    // change nothing that a later access or the host could see (no state, no
    // warning): then skipping them changes nothing. nullopt when that cannot
    // be promised. A range too wide is safe; one that misses a value is not.
    virtual std::optional<ReadRange> readRange(uint32_t /*address*/, unsigned /*width*/, Cycles /*from*/,
                                               Cycles /*until*/) const {
        return std::nullopt;
    }
};

}  // namespace vostrel::emu
