// OptionValues.h - the board program's option values, parsed strictly: a
// number with trailing garbage, a negative time, NaN or an unknown form is
// an error whose message says what was expected.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Time.h"
#include "UartRx.h"

namespace vostrel::emu {

using board::Cycles;

class OptionError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What `parse` returns, or its OptionError with the option's name in front
// ("--adc0: ..."), as the board program and a driven board report it.
template <typename Parse>
auto forOption(const char* name, Parse parse) {
    try {
        return parse();
    } catch (const OptionError& e) {
        throw OptionError(std::string(name) + ": " + e.what());
    }
}

// A finite decimal number ("0.25", "-1", "1e-3").
double parseNumber(std::string_view text);
// A time in seconds: finite and not negative.
double parseSeconds(std::string_view text);
Cycles secondsToCycles(double seconds);
// A whole number from 1 up.
uint64_t parseCount(std::string_view text);
// A 32-bit register value, decimal or 0x hexadecimal.
uint32_t parseRegisterValue(std::string_view text);

// An analogue input in volts over time:
//   VOLTS                    constant
//   sine:AMPL:FREQ[:OFFSET]  OFFSET + AMPL * sin(2 pi FREQ t)
//   ramp:FROM:TO:SECONDS     FROM to TO in SECONDS, then TO
//   csv:PATH                 lines "time,volts", straight lines between
//                            them, the first and last value beyond them;
//                            blank lines and lines starting with # skipped
// Every value it can take lies within +-kMaxInputVolts (far beyond both
// ADCs' full scales, but physical), a sine's frequency is at most
// kMaxInputHertz, and a CSV file is at most kMaxCsvBytes long; anything
// else is refused.
constexpr double kMaxInputVolts = 100.0;
constexpr double kMaxInputHertz = 1e6;
constexpr size_t kMaxCsvBytes = size_t{16} << 20;
std::function<double(double seconds)> parseAnalogInput(std::string_view text);
// A constant input given as a number: `volts` itself, or OptionError when it
// is not finite or beyond the bound.
double checkedVolts(double volts);
// The file of a csv:PATH input, else empty.
std::string analogInputFile(std::string_view text);

// A digital input: "high" or "low" from the start, or level changes
// "LEVEL@SECONDS,..." at increasing times, where before the first change
// the input holds the other level ("high@0.5": low, then high from 0.5 s).
struct LevelScript {
    bool initial = true;
    std::vector<std::pair<Cycles, bool>> edges;  // (time, level from then on), increasing
};
LevelScript parseLevelScript(std::string_view text);

// "TEXT@SECONDS": the characters of TEXT arrive on the UART from that time
// on, one after another at the line's pace. In TEXT, \n, \r, \t, \xHH and
// a doubled backslash stand for one byte each; the last @ separates the time.
struct ScriptedInput {
    std::string bytes;
    Cycles when = 0;
};
ScriptedInput parseScriptedInput(std::string_view text);

// "stdio", "file:PATH" or "pty".
struct UartTarget {
    bool stdio = true;
    std::string path;
    bool pty = false;  // a pseudo-terminal for a terminal program to open
};
UartTarget parseUartTarget(std::string_view text);

// What the receiver does with a character it is not ready for: "line" (as
// the chip: lost, an overrun) or "hold" (kept back until there is room).
board::UartRx parseUartRx(std::string_view text);

// "realtime" (true) or "max" (false).
bool parseRealtime(std::string_view text);

// A TCP port, 0-65535 (0: any free one).
uint16_t parsePort(std::string_view text);

}  // namespace vostrel::emu
