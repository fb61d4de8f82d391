// Voltage.h - the application's view of a normalised ADC0 reading: its
// voltage, the TMod flag and timer 0's capture event by voltage band.
#pragma once

#include <stdint.h>

// Kept out of line so that their temporaries stay out of main's frame.
#define NOINLINE __attribute__((noinline))

namespace vostrel::app {

constexpr double kVoltsScale = 1.2;          // full scale 0x10000000 is 1.2 V
constexpr double kVoltsDivisor = 268435456.0;  // 2^28
// The double just above the nearest double to 0.2: d1 >= this means d1 > 0.2.
constexpr double kFlagThreshold = 0x1.999999999999Bp-3;

// Timer 0's capture event by voltage band: the first row whose strict
// less-than test holds gives the code; 0.9 V and above give kTopBandCode.
// (Two parallel tables: a row of double and code would be padded to 16 bytes.)
constexpr int kBandCount = 10;
constexpr double kBandBelow[kBandCount] = {0.01, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
constexpr uint8_t kBandCode[kBandCount] = {0, 0, 4, 5, 6, 11, 13, 14, 18, 19};
constexpr int kTopBandCode = 10;

// The exact conversion of a 32-bit integer to a double, built from its bits.
// The compiler's own conversion routine shares its object with double
// addition and subtraction, which nothing else in the image needs; this keeps
// a kilobyte of flash free and gives the same double for every value.
inline double exactDouble(int32_t value) {
    if (value == 0) return 0.0;
    const uint32_t sign = value < 0 ? 0x80000000u : 0u;
    const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    const unsigned leadingZeros = static_cast<unsigned>(__builtin_clz(magnitude));
    const uint32_t normalised = magnitude << leadingZeros;  // the leading 1 at bit 31
    const uint32_t exponent = 1023u + 31u - leadingZeros;
    const uint32_t high = sign | (exponent << 20) | ((normalised >> 11) & 0xFFFFFu);
    const uint32_t low = normalised << 21;
    return __builtin_bit_cast(double, (static_cast<uint64_t>(high) << 32) | low);
}

// d1 < threshold, for a positive threshold and a d1 that is not a NaN (no
// reading gives one), decided on the bit patterns: doubles that are not
// negative are ordered as their bits are as unsigned integers, and negative
// ones lie below every positive threshold. This is the same test as the
// double comparison, without the soft-float comparison routines (over 300
// bytes of flash) and without a call across which d1 would have to be kept.
constexpr bool below(double d1, double threshold) {
    const uint64_t bits = __builtin_bit_cast(uint64_t, d1);
    return (bits >> 63) != 0 || bits < __builtin_bit_cast(uint64_t, threshold);
}

inline int bandCode(double d1) {
    for (int row = 0; row < kBandCount; ++row)
        if (below(d1, kBandBelow[row])) return kBandCode[row];
    return kTopBandCode;
}

// The reading in volts: the exact conversion, one multiplication by 1.2,
// one (exact) division by 2^28, in double precision.
NOINLINE inline double volts(int32_t iMain) { return (exactDouble(iMain) * kVoltsScale) / kVoltsDivisor; }

// 1 when d1 >= kFlagThreshold, that is, when the voltage lies above the
// nearest double to 0.2; else 0.
constexpr int flag(double d1) { return below(d1, kFlagThreshold) ? 0 : 1; }

}  // namespace vostrel::app

#undef NOINLINE
