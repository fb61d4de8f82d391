// Scenario.h - a run of the board model with ADC0's input rising, and a
// loop that does what the firmware does each pass: read the ADCs, put the
// normalised reading on the DAC, step the gain field, steer timer 0, read
// the timers, send a character now and then and take one that arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Board.h"
#include "BoardSignals.h"

namespace vostrel::trace::test {

struct Scenario {
    unsigned results = 400;  // ADC0 results, one a millisecond
    // ADC0's input stays at 0 V for kFlatResults results, then rises
    // steadily to this at the end.
    double topVolts = 1.0;
    std::function<double(double seconds)> input;  // in place of the rise, if set
    std::vector<BoardSignalSink*> sinks;
    // Every bus access, with the board for its register name.
    std::function<void(const board::AccessEvent&, const board::Board&)> onAccess;
};

constexpr board::Cycles kResultPeriod = 10240;  // ADCFLT 0xC0FF
constexpr board::Cycles kFirstResult = 100 + kResultPeriod;
constexpr uint8_t kReceived = 'g';
constexpr unsigned kFlatResults = 20;

// ADC0's input in the scenario at a time.
double scenarioInput(const Scenario& s, double seconds);

// Runs the scenario; returns the time it ended.
board::Cycles runScenario(const Scenario& s);

}  // namespace vostrel::trace::test
