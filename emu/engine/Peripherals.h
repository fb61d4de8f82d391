// Peripherals.h - what the emulated core needs from whatever serves its
// register window: accesses at a virtual time, and a promise about when a
// register's value can next change.
#pragma once

#include <cstdint>

#include "Time.h"

namespace vostrel::emu {

using board::Cycles;
using board::kNever;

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
};

}  // namespace vostrel::emu
