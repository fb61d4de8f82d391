// BarrelShifter.h - the ARM7TDMI's barrel shifter on one value, for every
// part of the core that computes what an instruction does on the host: the
// instructions run in the engine's place (Armv4Execute.cpp) and the polling
// loops run over ranges of values (LoopIteration.cpp).
#pragma once

#include <bit>
#include <cstdint>

#include "ArmDecode.h"

namespace vostrel::emu {

struct BarrelShift {
    uint32_t value;
    bool carry;
};

// `type`: 0 LSL, 1 LSR, 2 ASR, 3 ROR. `amount` is the register's bottom byte
// for a shift by register; for one by immediate, LSR/ASR #0 mean 32 and ROR
// #0 is RRX. `carry`: the C flag, the carry out of a shift by 0.
constexpr BarrelShift barrelShift(uint32_t v, unsigned type, uint32_t amount, bool byRegister, bool carry) {
    if (!byRegister) {
        if (amount == 0 && (type == 1 || type == 2)) amount = 32;
        if (amount == 0 && type == 3) return {(uint32_t{carry} << 31) | (v >> 1), bit(v, 0)};
    }
    if (amount == 0) return {v, carry};
    switch (type) {
    case 0:
        if (amount < 32) return {v << amount, bit(v, 32 - amount)};
        return {0, amount == 32 && bit(v, 0)};
    case 1:
        if (amount < 32) return {v >> amount, bit(v, amount - 1)};
        return {0, amount == 32 && bit(v, 31)};
    case 2:
        // C++20 defines >> of a negative value as arithmetic, the shift ASR is.
        // cppcheck-suppress shiftTooManyBitsSigned
        if (amount < 32) return {static_cast<uint32_t>(static_cast<int32_t>(v) >> amount), bit(v, amount - 1)};
        return {bit(v, 31) ? 0xFFFFFFFFu : 0, bit(v, 31)};
    default: {
        const unsigned r = amount & 31;
        if (r == 0) return {v, bit(v, 31)};
        return {std::rotr(v, static_cast<int>(r)), bit(v, r - 1)};
    }
    }
}

}  // namespace vostrel::emu
