// BoardSetup.h - how a board is set up before its first instruction: its
// inputs, its receiver's mode and the core's options, typed; and the one
// table of the options that set them up. The board program's flags, the
// page's input commands and the launch it accepts, a scenario's set-*
// steps, a driven board and the Python keyword arguments all come from
// that table: adding an option is one row and its apply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BoardRun.h"
#include "OptionValues.h"
#include "OutputFiles.h"

namespace vostrel::drive {

// An analogue input: what was given ("0.45", "sine:0.7:0.025:0.6",
// "csv:PATH") and the volts it means over time, its own time from 0.
struct AnalogSpec {
    std::string text;
    std::function<double(double seconds)> volts;

    // Throw emu::OptionError without the option's name.
    static AnalogSpec parse(std::string_view text);
    static AnalogSpec constant(double volts);
    // The file of a csv: input, else empty.
    std::string file() const { return emu::analogInputFile(text); }
};

// A digital input as given ("high", "low@0,high@0.5") and its script.
struct LevelSpec {
    std::string text;
    emu::LevelScript script;
};

// How GP2DAT bit 1's contact bounces, "BOUNCES:SECONDS": each change of
// level returns to the old level BOUNCES times within SECONDS, its edges
// evenly spaced, before it settles (board::ContactBounce).
struct BounceSpec {
    // A real contact's bounce is well within these; beyond them is a typo.
    static constexpr unsigned kMaxBounces = 1000;
    static constexpr double kMaxSeconds = 1.0;
    // Throws emu::OptionError without the option's name.
    static board::ContactBounce parse(std::string_view text);
};

struct BoardSetup {
    std::optional<AnalogSpec> adc0, adc1;           // none: 0 V
    std::optional<LevelSpec> gp2;                   // none: high
    std::optional<board::ContactBounce> gp2Bounce;  // none: clean edges
    std::optional<uint32_t> powcon1;                // none: 0
    std::optional<board::UartRx> uartRx;            // none: each user's own default
    bool semihosting = true;
    bool idleSkip = true;
    // A driven board's own outputs (the board program has its own options
    // for them, beside its other outputs).
    bool coverage = false;            // count lines, branches and calls from reset (needs debug information)
    std::string trace;                // a VCD of the board from reset; empty: none
    std::optional<uint16_t> gdbPort;  // GDB attached on 127.0.0.1:port

    // The csv: files the inputs read, inputs no output may overwrite, each
    // named by its option's name after `prefix` ("--" for "--adc0").
    std::vector<emu::NamedFile> inputFiles(const std::string& prefix = "") const;
    // The inputs a set-up given while the board runs replaces, taken over
    // into this one (a reset starts from the inputs as they are now).
    void takeInputs(const BoardSetup& change);
    // The board's and the core's part of a run's configuration.
    void configure(emu::RunConfig& config) const;
};

// What a value of an option is, in the Python keywords' terms too.
enum class OptionForm {
    Flag,    // --no-X: given, it turns X off (Python: X=False)
    Text,    // a word or a spec
    Volts,   // a spec, or a number of volts (Python: a float)
    Level,   // a spec, or high/low (Python: True/False)
    Number,  // a register value (Python: an int)
    Pair,    // two numbers, A:B (Python: a tuple of two)
};

struct SetupOption {
    const char* name;   // adc0: --adc0, adc0 SPEC on the page, set-adc0 in a scenario
    const char* value;  // "SPEC" in the help; empty for a flag
    const char* help;
    OptionForm form;
    bool live;    // may change while the board runs: the page's command, a scenario's step
    bool onPage;  // the page's launch takes it
    // Parses the text into the set-up; throws emu::OptionError without the
    // option's name. A flag's text is ignored.
    void (*apply)(BoardSetup& setup, std::string_view text);
    // Volts only: the input from a number.
    void (*applyVolts)(BoardSetup& setup, double volts);
    // Live only: the input as it is set up, as the page shows it; and the
    // input taken into `setup` from `change` where `change` gives it.
    std::string (*shown)(const BoardSetup& setup);
    void (*take)(BoardSetup& setup, const BoardSetup& change);
};

std::span<const SetupOption> setupOptions();
const SetupOption* findSetupOption(std::string_view name);

// "--adc0" for the messages of the board program's forms.
std::string optionFlag(const SetupOption& option);
// The option's apply, its complaint named as the board program names it
// ("--adc0: ..."); a flag turns its setting off.
void applyOption(BoardSetup& setup, const SetupOption& option, std::string_view text);
void applyVolts(BoardSetup& setup, const SetupOption& option, double volts);

// The table as the README's option table lists it, one row a line.
std::string optionTableMarkdown();

}  // namespace vostrel::drive
