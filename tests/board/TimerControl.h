// TimerControl.h - the TxCON fields the board's timer tests set.
#pragma once

#include <cstdint>

namespace vostrel::board::test {

constexpr uint32_t kEnable = 1u << 7;
constexpr uint32_t kPeriodic = 1u << 6;
constexpr uint32_t kCaptureOn = 1u << 17;
// Bits 9-10: 0 the core clock, 1 the 32 768 Hz oscillator, 2 the undivided
// clock, 3 a clock pin.
constexpr uint32_t source(uint32_t s) { return s << 9; }
// Capturing on, with the event that bits 12-16 select.
constexpr uint32_t event(uint32_t field) { return kCaptureOn | (field << 12); }

}  // namespace vostrel::board::test
