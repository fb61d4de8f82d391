// ArmBits.h - the fields of an instruction word: bits high..low, bit n, and
// a field of `width` bits read as two's complement.
#pragma once

#include <cstdint>

namespace vostrel::arm {

constexpr uint32_t bits(uint32_t word, unsigned high, unsigned low) {
    return (word >> low) & ((high - low == 31) ? 0xFFFFFFFFu : ((1u << (high - low + 1)) - 1));
}
constexpr bool bit(uint32_t word, unsigned n) { return ((word >> n) & 1u) != 0; }
// `value`'s low `width` bits (1-32, the rest clear) as a signed number.
constexpr int32_t signExtend(uint32_t value, unsigned width) {
    const uint32_t sign = 1u << (width - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

}  // namespace vostrel::arm
