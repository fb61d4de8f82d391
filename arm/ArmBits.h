// ArmBits.h - the fields of an instruction word: bits high..low, and bit n.
#pragma once

#include <cstdint>

namespace vostrel::arm {

constexpr uint32_t bits(uint32_t word, unsigned high, unsigned low) {
    return (word >> low) & ((high - low == 31) ? 0xFFFFFFFFu : ((1u << (high - low + 1)) - 1));
}
constexpr bool bit(uint32_t word, unsigned n) { return ((word >> n) & 1u) != 0; }

}  // namespace vostrel::arm
