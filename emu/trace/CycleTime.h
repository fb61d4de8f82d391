// CycleTime.h - virtual time (core clock cycles at 10.24 MHz) as a trace
// writes it: in VCD ticks and as seconds text.
//
// One cycle lasts 97.65625 ns = 97 656 250 fs, so no nanosecond or picosecond
// time scale holds cycle times exactly. A 10 fs tick does: one cycle is
// exactly 9 765 625 ticks. GTKWave keeps times as signed 64-bit numbers, so
// a VCD at this scale reaches 2^63 ticks, about 9.4e11 cycles or 25 hours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Time.h"

namespace vostrel::trace {

using board::Cycles;

constexpr unsigned kVcdTimescaleMagnitude = 10;
constexpr const char* kVcdTimescaleUnit = "fs";
constexpr uint64_t kVcdTicksPerCycle = 9'765'625;
constexpr uint64_t kVcdMaxTicks = static_cast<uint64_t>(INT64_MAX);
constexpr Cycles kVcdMaxCycles = kVcdMaxTicks / kVcdTicksPerCycle;

static_assert(uint64_t{board::kCoreClockHz} * kVcdTicksPerCycle * kVcdTimescaleMagnitude == 1'000'000'000'000'000,
              "a VCD tick must divide the core clock period exactly");

// Ticks for a cycle count; nullopt past kVcdMaxCycles.
constexpr std::optional<uint64_t> vcdTicks(Cycles t) {
    if (t > kVcdMaxCycles) return std::nullopt;
    return t * kVcdTicksPerCycle;
}

// The pin trace's scale: whole nanoseconds, which sigrok and PulseView
// sample at without running into the 10^14 samples a second of 10 fs ticks.
// A cycle is 3125/32 ns; a time goes to the nearest nanosecond, a half up.
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr Cycles kPinMaxCycles = kVcdMaxTicks / kNanosecondsPerSecond * board::kCoreClockHz;

// Nanoseconds for a cycle count; nullopt past kPinMaxCycles (about 290 years).
constexpr std::optional<uint64_t> nearestNanosecond(Cycles t) {
    if (t > kPinMaxCycles) return std::nullopt;
    const uint64_t whole = t / board::kCoreClockHz;
    const uint64_t rest = t % board::kCoreClockHz;
    return whole * kNanosecondsPerSecond + (rest * 3125 + 16) / 32;
}

static_assert(uint64_t{board::kCoreClockHz} * 3125 == kNanosecondsPerSecond * 32, "a cycle is 3125/32 ns");

// "12.345678906" - seconds with nine decimals, rounded to the nearest
// nanosecond in integer arithmetic (exact for any cycle count).
std::string secondsText(Cycles t);

}  // namespace vostrel::trace
