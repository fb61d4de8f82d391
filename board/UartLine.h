// UartLine.h - a character as it crosses the UART's TxD or RxD pin: the
// format COMCON0 sets, and the level changes of one frame.
//
// COMCON0 bits 0-1: 5 + value data bits; bit 2: two stop bits; bit 3: a
// parity bit; bit 4: even parity (else odd); bit 5: stick parity, the bit
// held at 1 for odd and 0 for even. The line idles high; a frame is a low
// start bit, the data bits least significant first, the parity bit if any
// and the stop bits high, each bit the same whole number of core cycles.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Time.h"

namespace vostrel::board {

enum class UartParity : uint8_t { None, Odd, Even, One, Zero };

struct UartFormat {
    unsigned dataBits = 8;  // 5 to 8
    UartParity parity = UartParity::None;
    unsigned stopBits = 1;  // 1 or 2
    bool operator==(const UartFormat&) const = default;
};

// The format bits of COMCON0 (bits 0-5; the others are ignored).
UartFormat uartFormat(uint32_t comcon0);
const char* uartParityName(UartParity parity);

// Start, data, parity and stop bits.
unsigned frameBits(const UartFormat& format);

using LineEdges = std::vector<std::pair<Cycles, bool>>;

// The level changes of the frame of `data` (bits above the data bits
// ignored) whose start bit begins at `start`, each bit `bitCycles` long,
// on a line that was high: the fall of the start bit first, and last the
// rise that leaves it high, at the first stop bit at the latest. A bit at
// the level of the one before makes no edge.
LineEdges frameEdges(const UartFormat& format, uint8_t data, Cycles start, Cycles bitCycles);

}  // namespace vostrel::board
