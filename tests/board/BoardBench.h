// BoardBench.h - small helpers for driving the board through its Bus in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Board.h"
#include "ioVostrel.h"

namespace vostrel::board::test {

constexpr uint32_t at(uint32_t zOffset) { return MMR_BASE + zOffset; }

inline uint32_t rd(Board& b, uint32_t zOffset) { return b.read(at(zOffset), 4); }
inline void wr(Board& b, uint32_t zOffset, uint32_t value) { b.write(at(zOffset), 4, value); }
inline void wr8(Board& b, uint32_t zOffset, uint8_t value) { b.write(at(zOffset), 1, value); }

// The UART set up the way the driver does it: divisor bytes behind the
// divisor-access bit, then the format.
inline void configureUart(Board& b, uint32_t divisor, uint8_t format) {
    wr8(b, Z_COMCON0, 0x83);
    wr8(b, Z_COMDIV0, static_cast<uint8_t>(divisor));
    wr8(b, Z_COMDIV1, static_cast<uint8_t>(divisor >> 8));
    wr8(b, Z_COMCON0, format);
}

struct SentByte {
    uint8_t byte;
    Cycles when;
    bool operator==(const SentByte&) const = default;
};

inline std::vector<SentByte>& recordUart(Board& b, std::vector<SentByte>& into) {
    b.setUartSink([&into](uint8_t byte, Cycles when) { into.push_back({byte, when}); });
    return into;
}

inline size_t warningsMentioning(const Board& b, const std::string& text) {
    size_t n = 0;
    for (const std::string& w : b.warnings())
        if (w.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace vostrel::board::test
