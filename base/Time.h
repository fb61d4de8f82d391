// Time.h - virtual time of the board: counted in periods of the 10.24 MHz
// clock, moving forward only.
#pragma once

#include <cstdint>

namespace vostrel::board {

using Cycles = uint64_t;  // virtual time: core clock cycles
constexpr uint32_t kCoreClockHz = 10'240'000;
constexpr Cycles kNever = UINT64_MAX;

constexpr double secondsAt(Cycles t) { return static_cast<double>(t) / kCoreClockHz; }

// a + b, staying at kNever instead of wrapping.
constexpr Cycles later(Cycles a, Cycles b) { return a >= kNever - b ? kNever : a + b; }

}  // namespace vostrel::board
