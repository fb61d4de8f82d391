// Power.h - the clock and power block as far as the board models it: POWCON1,
// whose value the board's user sets, and the clock division it selects.
#pragma once

#include <cstdint>

#include "DeclaredBlock.h"
#include "Time.h"
#include "Warnings.h"

namespace vostrel::board {

class Power final : public DeclaredBlock<Power> {
public:
    Power(uint32_t powcon1, Warnings& warnings);

    uint32_t powcon1() const { return powcon1_; }
    void setPowcon1(uint32_t value) { powcon1_ = value; }
    // POWCON1 bits 3-4: the clock that the core, the UART and the timers'
    // core-clock source run on is 10.24 MHz divided by 2^clockShift().
    unsigned clockShift() const;

private:
    friend class DeclaredBlock<Power>;
    static std::span<const Register<Power>> declaration();
    uint32_t powcon1Of(unsigned, Cycles) const { return powcon1_; }
    void writePowcon1(unsigned, uint32_t value, Cycles now);

    uint32_t powcon1_;
};

}  // namespace vostrel::board
