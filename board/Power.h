// Power.h - the clock and power block as far as the board models it: POWCON1,
// whose value the board's user sets, and the clock division it selects.
#pragma once

#include <cstdint>

#include "RegisterBlock.h"
#include "Time.h"
#include "Warnings.h"

namespace vostrel::board {

class Power final : public RegisterBlock {
public:
    Power(uint32_t powcon1, Warnings& warnings);

    bool has(uint32_t offset) const override;
    uint32_t read(uint32_t offset, Cycles now) override { return peek(offset, now); }
    uint32_t peek(uint32_t offset, Cycles now) const override;
    void write(uint32_t offset, uint32_t value, Cycles now) override;
    bool readChangesNothing(uint32_t /*offset*/, Cycles /*now*/) const override { return true; }

    uint32_t powcon1() const { return powcon1_; }
    void setPowcon1(uint32_t value) { powcon1_ = value; }
    // POWCON1 bits 3-4: the clock that the core, the UART and the timers'
    // core-clock source run on is 10.24 MHz divided by 2^clockShift().
    unsigned clockShift() const;

private:
    uint32_t powcon1_;
    Warnings& warnings_;
};

}  // namespace vostrel::board
