/*
 * Decodes the format bits of COMCON0 and lays out one character as timed level changes on the
 * line. uartFormat makes the format that frameBits and frameEdges then work from, so a caller can
 * keep a format and use it later. No state is held between calls.
 */
#include "UartLine.h"

#include <bit>

namespace vostrel::board {
namespace {
constexpr uint32_t kWordLengthBits = 0x3;
constexpr uint32_t kTwoStopBits = 1u << 2;
constexpr uint32_t kParity = 1u << 3;
constexpr uint32_t kEvenParity = 1u << 4;
constexpr uint32_t kStickParity = 1u << 5;

// Takes data already cut to the data bits, since popcount counts every set bit. For 0x41, with two
// ones, Odd gives 1 and Even gives 0.
bool parityBit(UartParity parity, unsigned data) {
    const bool odd = (std::popcount(data) & 1) != 0;
    switch (parity) {
    case UartParity::Odd: return !odd;  // the bits with parity hold an odd count of ones
    case UartParity::Even: return odd;
    case UartParity::One: return true;
    case UartParity::Zero:
    case UartParity::None: return false;
    }
    return false;
}
}  // namespace

UartFormat uartFormat(uint32_t comcon0) {
    UartFormat f;
    f.dataBits = 5 + (comcon0 & kWordLengthBits);
    f.stopBits = (comcon0 & kTwoStopBits) ? 2 : 1;
    // Bits 4 and 5 count only with bit 3 set. 0x1B gives 8 data bits, 1 stop bit and even parity,
    // a frame of 11 bits.
    if (comcon0 & kParity) {
        const bool even = (comcon0 & kEvenParity) != 0;
        if (comcon0 & kStickParity)
            f.parity = even ? UartParity::Zero : UartParity::One;
        else
            f.parity = even ? UartParity::Even : UartParity::Odd;
    }
    return f;
}

const char* uartParityName(UartParity parity) {
    switch (parity) {
    case UartParity::None: return "none";
    case UartParity::Odd: return "odd";
    case UartParity::Even: return "even";
    case UartParity::One: return "one";
    case UartParity::Zero: return "zero";
    }
    return "?";
}

unsigned frameBits(const UartFormat& format) {
    return 1 + format.dataBits + (format.parity == UartParity::None ? 0 : 1) + format.stopBits;
}

LineEdges frameEdges(const UartFormat& format, uint8_t data, Cycles start, Cycles bitCycles) {
    const unsigned value = data & ((1u << format.dataBits) - 1);
    std::vector<bool> bits{false};
    for (unsigned i = 0; i < format.dataBits; ++i) bits.push_back(((value >> i) & 1) != 0);
    if (format.parity != UartParity::None) bits.push_back(parityBit(format.parity, value));
    // The stop bits are high and the line stays so: their level is reached
    // at the first of them and needs no edge of its own.
    bits.push_back(true);

    LineEdges edges;
    bool level = true;
    // Data 0x0F with 8 data bits and no parity falls at bit 0, rises at 1, falls at 5 and rises at
    // 9.
    for (unsigned i = 0; i < bits.size(); ++i) {
        if (bits[i] == level) continue;
        level = bits[i];
        edges.emplace_back(start + i * bitCycles, level);
    }
    return edges;
}

}  // namespace vostrel::board
