// ScenarioRun.h - a scenario run on the board with the real firmware image,
// every pass checked as it ends, and the whole run checked once more for
// repeatability.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BoardRun.h"
#include "ElfImage.h"
#include "ReportChecker.h"
#include "Scenario.h"

namespace vostrel::fuzz {

struct ScenarioOutcome {
    std::vector<std::string> findings;  // empty: every invariant held
    std::vector<emu::UartByte> bytes;   // the line, with the time of each byte
    uint64_t lines = 0;
    emu::RunEnd end = emu::RunEnd::TimeLimit;  // Requested: after the scenario's passes
};

// Called with a number for each thing the run did (a register access from
// an instruction, a report state), for a fuzzer's sense of what is new.
using FeatureSink = std::function<void(uint64_t feature)>;

// ADC0's input at a time, as the board is given it.
using Adc0Input = std::function<double(Cycles)>;

// Feeds the checker the firmware's side of each pass, from the run's
// register accesses and board events, with ADC0's input at each of its
// conversions; the caller gives it the line's bytes. The checker must
// outlive the run.
void watchPasses(emu::BoardRun& run, ReportChecker& checker, const Adc0Input& adc0, const FeatureSink& feature = {});

// One run. Stops after the scenario's passes, or at its time bound.
ScenarioOutcome runScenario(const emu::ElfImage& image, const Scenario& scenario, const FeatureSink& feature = {});

// Two runs: the first one's findings, and a finding of its own when the
// second run's line differs from the first's in any byte or its time.
std::vector<std::string> checkScenario(const emu::ElfImage& image, const Scenario& scenario,
                                       const FeatureSink& feature = {});

}  // namespace vostrel::fuzz
