// BarrelShifter.h - the ARM7TDMI's barrel shifter on one value, for every
// part that computes what an instruction does: an instruction's shifted
// register operand or offset, as decodeArm leaves it, or a shift by a
// register's bottom byte.
#pragma once

#include <bit>
#include <cstdint>

#include "ArmBits.h"
#include "ArmInstruction.h"

namespace vostrel::arm {

struct BarrelShift {
    uint32_t value;
    bool carry;
};

// `amount`: as Operand::amount has it for a shift by immediate (LSR and
// ASR by 32 spelled as such), or a register's bottom byte; 0 keeps the
// value and the carry. RRX ignores it. `carry`: the C flag.
constexpr BarrelShift barrelShift(uint32_t v, Shift type, uint32_t amount, bool carry) {
    if (type == Shift::Rrx) return {(uint32_t{carry} << 31) | (v >> 1), bit(v, 0)};
    if (amount == 0) return {v, carry};
    switch (type) {
    case Shift::Lsl:
        if (amount < 32) return {v << amount, bit(v, 32 - amount)};
        return {0, amount == 32 && bit(v, 0)};
    case Shift::Lsr:
        if (amount < 32) return {v >> amount, bit(v, amount - 1)};
        return {0, amount == 32 && bit(v, 31)};
    case Shift::Asr:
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

}  // namespace vostrel::arm
