// Scenario.h - a scenario for the board program (--scenario FILE.yaml):
// steps that run one after another in simulated time. The file is read
// whole and checked before the run: an unknown step, key or value is
// refused with the line it is on.
//
//   version: 1                             # optional; 1 is the only one
//   author: someone                        # optional, not read
//   name: start-up and a gain command      # optional
//   steps:
//     - set-gp2: low                       # as --gp2, times from now
//     - expect-quiet: 1.5                  # nothing sent for 1.5 s
//     - set-gp2: high
//     - wait-serial: "Val0="               # a text, within 10 s
//     - wait-serial: {regex: "ADC0 [0-9a-f]{8}", timeout: 0.5}
//     - write-serial: "3"                  # received from now on
//     - delay: 0.25                        # seconds; or 250ms, 250000us
//     - set-adc0: 0.45                     # as --adc0: set-NAME for each live
//                                          # input of the set-up (BoardSetup.h)
//     - expect-register: {name: ADC0CON, value: 0x3, mask: 0xf}
//     - expect-dac: {volts: 0.45, tolerance: 0.001}
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BoardSetup.h"
#include "OptionValues.h"
#include "SerialRegex.h"

namespace vostrel::emu {

enum class StepKind {
    Delay,
    WaitSerial,
    WriteSerial,
    SetInput,  // set-adc0, set-adc1, set-gp2: the board set-up's live inputs
    ExpectRegister,
    ExpectDac,
    ExpectQuiet,
};

struct ScenarioStep;
std::string stepName(const ScenarioStep& step);  // as written in a scenario: "wait-serial", "set-adc0"

struct ScenarioStep {
    StepKind kind = StepKind::Delay;
    unsigned line = 0;  // in the file, from 1
    Cycles duration = 0;  // delay, expect-quiet; wait-serial's timeout
    // wait-serial's text (or the regex as written), write-serial's bytes,
    // set-*'s spec, expect-register's register name.
    std::string text;
    std::shared_ptr<const drive::SerialRegex> regex;  // wait-serial with a regex
    const drive::SetupOption* input = nullptr;  // set-*: the input it sets
    drive::BoardSetup change;                    // set-*: that input, from the step's time on
    uint32_t value = 0, mask = 0xffffffff;        // expect-register
    double volts = 0, tolerance = 0;               // expect-dac
};

struct Scenario {
    std::string path;
    std::string name;
    std::vector<ScenarioStep> steps;
    std::vector<std::string> inputFiles;  // the csv: files its steps read
};

// How long a wait-serial waits when its step names no timeout.
constexpr double kDefaultWaitSeconds = 10.0;
// A scenario file is at most this long.
constexpr size_t kMaxScenarioBytes = size_t{1} << 20;

// A duration in a scenario: seconds, as for --seconds, or a plain decimal
// number with its unit right after it: "50us", "300ms", "2s". Throws
// OptionError saying what is wrong with it.
double parseDuration(const std::string& text);

// Reads and checks the whole file. Throws OptionError "PATH:LINE: ..." (or
// "PATH: ..." when the file cannot be read). A relative csv: path in a
// step is taken from the scenario's own directory.
Scenario loadScenario(const std::string& path);
// The same from text already read (the path only names it in messages).
Scenario parseScenario(const std::string& text, const std::string& path);

}  // namespace vostrel::emu
