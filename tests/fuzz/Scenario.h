// Scenario.h - what the board's inputs do during one run of the firmware,
// decoded from arbitrary bytes (a fuzzer's input) so that every byte string
// is a valid scenario, and written back to bytes for seeds.
//
// Bytes: POWCON1, the number of passes, GP2DAT bit 1's level at reset, then
// records until the input ends, each advancing a time cursor first:
//   0x00-0x3F  ADC0 input: time, value (a step to it; bit 5 of the tag: a ramp)
//   0x40-0x7F  ADC1 input: the same
//   0x80-0xBF  UART: time, count, that many bytes arriving one after another
//   0xC0-0xFF  GP2DAT bit 1: time, level (tag bit 0)
// A time is one byte: below 0xF0 that many ticks, else (byte - 0xEF) x 256
// ticks. A tick is a quarter of a millisecond of the core clock, so it
// stretches with POWCON1's clock division as the firmware's passes do.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "BoardRun.h"

namespace vostrel::fuzz {

using emu::Cycles;

struct VoltagePoint {
    Cycles when;
    double volts;
    bool ramp;  // a straight line from the point before, else a step at `when`
    bool operator==(const VoltagePoint&) const = default;
};

struct UartArrival {
    Cycles when;
    std::vector<uint8_t> bytes;
    bool operator==(const UartArrival&) const = default;
};

struct Scenario {
    static constexpr unsigned kMaxPasses = 32;

    uint32_t powcon1 = 0;
    unsigned passes = 1;  // report lines to run for, 1 to kMaxPasses
    std::vector<VoltagePoint> adc[2];
    bool gp2Initial = true;
    std::vector<std::pair<Cycles, bool>> gp2Edges;  // strictly increasing time
    std::vector<UartArrival> uart;

    bool operator==(const Scenario&) const = default;

    unsigned clockShift() const { return (powcon1 >> 3) & 3; }
    Cycles tick() const { return Cycles{board::kCoreClockHz / 4000} << clockShift(); }
    // From when GP2DAT bit 1 stays 1, if it does.
    std::optional<Cycles> startupInputHighFrom() const;
    // Long enough for every pass when the firmware starts at once.
    Cycles timeBound() const;
};

Scenario decodeScenario(std::span<const uint8_t> bytes);

// The volts a record can name: the edges of every gain step, of both full
// scales and of the voltage bands at every gain, 0, and values far beyond.
const std::vector<double>& edgeVolts();

// Builds the bytes of a scenario record by record, as the decoder reads them.
class ScenarioWriter {
public:
    ScenarioWriter(uint32_t powcon1, unsigned passes, bool gp2Initial);
    // Volts from edgeVolts() by index, or a raw value in 1.2 / 2^14 V steps.
    ScenarioWriter& adcEdge(unsigned adc, unsigned ticks, unsigned edgeIndex, bool ramp = false);
    ScenarioWriter& adcRaw(unsigned adc, unsigned ticks, int16_t steps, bool ramp = false);
    ScenarioWriter& uart(unsigned ticks, std::span<const uint8_t> bytes);  // 1 to 64 bytes
    ScenarioWriter& gp2(unsigned ticks, bool level);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void time(unsigned ticks);
    std::vector<uint8_t> bytes_;
};

// The board configuration and scripted UART input of a scenario (without
// stop conditions or outputs).
emu::RunConfig runConfig(const Scenario& scenario);

// The scenario's input at time t.
double voltsAt(const std::vector<VoltagePoint>& points, Cycles t);

}  // namespace vostrel::fuzz
