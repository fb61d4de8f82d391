/*
 * Turns the text or number given for a set-up option into typed fields of a BoardSetup, and copies
 * those fields into a run's configuration. A caller finds a row of kOptions by name and hands it
 * to applyOption or applyVolts, which call the row's function pointer and attach the flag's name
 * to a complaint. configure() then carries the fields over before the run is built, while
 * takeInputs() merges a later change into an existing set-up through the rows' take pointers. A
 * null pointer in a row means that the option lacks that operation, so it is tested before the
 * call.
 */
#include "BoardSetup.h"

#include <algorithm>
#include <charconv>

namespace vostrel::drive {
namespace {

using emu::forOption;

// The shortest text that reads back as the same number.
std::string numberText(double value) {
    // The shortest form of a double needs at most 24 characters, so 32 always suffice. to_chars
    // writes no terminating zero; the length comes from its end pointer.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return {text, end};
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// One of each for the inputs (or settings) of a kind, by the set-up's member.
template <std::optional<AnalogSpec> BoardSetup::*Input>
void setAnalog(BoardSetup& s, std::string_view text) { s.*Input = AnalogSpec::parse(text); }
template <std::optional<AnalogSpec> BoardSetup::*Input>
void setAnalogVolts(BoardSetup& s, double volts) { s.*Input = AnalogSpec::constant(volts); }
template <std::optional<AnalogSpec> BoardSetup::*Input>
std::string shownAnalog(const BoardSetup& s) { return s.*Input ? (s.*Input)->text : "0"; }
// An input that `change` leaves unset keeps its present value, so a change of adc0 alone does not
// reset adc1 or gp2.
template <auto BoardSetup::*Input>
void takeInput(BoardSetup& s, const BoardSetup& change) {
    if (change.*Input) s.*Input = change.*Input;
}
template <bool BoardSetup::*Setting>
void turnOff(BoardSetup& s, std::string_view) { s.*Setting = false; }
// The script is parsed before the assignment, so text that is refused leaves the earlier gp2 in
// place.
void setGp2(BoardSetup& s, std::string_view text) { s.gp2 = LevelSpec{std::string(text), emu::parseLevelScript(text)}; }
void setPowcon1(BoardSetup& s, std::string_view text) { s.powcon1 = emu::parseRegisterValue(text); }
void setUartRx(BoardSetup& s, std::string_view text) { s.uartRx = emu::parseUartRx(text); }
std::string shownGp2(const BoardSetup& s) { return s.gp2 ? s.gp2->text : "high"; }
void setGp2Bounce(BoardSetup& s, std::string_view text) { s.gp2Bounce = BounceSpec::parse(text); }

// In the order of the board program's help.
constexpr SetupOption kOptions[] = {
    {"uart-rx", "MODE",
     "line: a character the firmware has not read in time is lost, as on the chip (default for "
     "--uart-in); hold: kept back until it is read (default for keys and the pty)",
     OptionForm::Text, false, false, setUartRx, nullptr, nullptr, nullptr},
    {"adc0", "SPEC", "ADC0 input: VOLTS, sine:AMPL:FREQ[:OFFSET], ramp:FROM:TO:SECONDS, csv:PATH", OptionForm::Volts,
     true, true, setAnalog<&BoardSetup::adc0>, setAnalogVolts<&BoardSetup::adc0>, shownAnalog<&BoardSetup::adc0>,
     takeInput<&BoardSetup::adc0>},
    {"adc1", "SPEC", "ADC1 input, as --adc0", OptionForm::Volts, true, true, setAnalog<&BoardSetup::adc1>,
     setAnalogVolts<&BoardSetup::adc1>, shownAnalog<&BoardSetup::adc1>, takeInput<&BoardSetup::adc1>},
    {"gp2", "SPEC", "GP2DAT bit 1: high, low, or LEVEL@SECONDS,... (default high)", OptionForm::Level, true, true,
     setGp2, nullptr, shownGp2, takeInput<&BoardSetup::gp2>},
    {"gp2-bounce", "BOUNCES:SECONDS",
     "each change of GP2DAT bit 1 (--gp2's and any later one) goes back to the old level BOUNCES times, its "
     "2*BOUNCES+1 edges evenly spaced over SECONDS, before it settles (default: clean edges)",
     OptionForm::Pair, false, true, setGp2Bounce, nullptr, nullptr, nullptr},
    {"powcon1", "VALUE", "POWCON1's value, decimal or 0x hexadecimal (default 0)", OptionForm::Number, false, true,
     setPowcon1, nullptr, nullptr, nullptr},
    {"no-semihosting", "", "SVC 0x123456 enters the SWI vector as without a debug host", OptionForm::Flag, false,
     true, turnOff<&BoardSetup::semihosting>, nullptr, nullptr, nullptr},
    {"no-idle-skip", "", "run polling loops instruction by instruction", OptionForm::Flag, false, true,
     turnOff<&BoardSetup::idleSkip>, nullptr, nullptr, nullptr},
};

}  // namespace

// The text is kept exactly as given because file() later works out the csv path from it.
AnalogSpec AnalogSpec::parse(std::string_view text) { return {std::string(text), emu::parseAnalogInput(text)}; }

// Text and function both come from the checked value, so what is shown is what the input delivers:
// 0.45 gives "0.45" and 0.45 V at every time.
AnalogSpec AnalogSpec::constant(double volts) {
    const double checked = emu::checkedVolts(volts);
    return {numberText(checked), [checked](double) { return checked; }};
}

board::ContactBounce BounceSpec::parse(std::string_view text) {
    const size_t colon = text.find(':');
    // Exactly one colon is accepted: "3" and "3:0.005:1" both end here.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
        throw emu::OptionError(quoted(text) + ": expected BOUNCES:SECONDS (\"3:0.005\")");
    const std::string_view count = text.substr(0, colon);
    unsigned bounces = 0;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), bounces);
    // from_chars takes no sign or leading space for an unsigned, and stops at the first character
    // that is no digit. "-3" and a count too large for unsigned give an error; "3x" leaves `end`
    // short of the text's end.
    if (count.empty() || error != std::errc() || end != count.data() + count.size())
        throw emu::OptionError(quoted(count) + " is not a whole number of bounces");
    if (bounces > kMaxBounces)
        throw emu::OptionError(std::to_string(bounces) + " bounces are more than " + std::to_string(kMaxBounces));
    const std::string_view time = text.substr(colon + 1);
    const double seconds = emu::parseNumber(time);
    // Written as a negation so that a NaN, which compares false with everything, would be refused
    // too.
    if (!(seconds > 0)) throw emu::OptionError(quoted(time) + " s is no time: a bounce lasts longer than 0 s");
    if (seconds > kMaxSeconds)
        throw emu::OptionError(quoted(time) + " s is longer than a bounce lasts (at most " + numberText(kMaxSeconds) +
                               " s)");
    const board::ContactBounce bounce{bounces, emu::secondsToCycles(seconds)};
    // BOUNCES bounces make 2*BOUNCES+1 edges with 2*BOUNCES gaps between them, and each gap needs
    // at least one cycle. "3:0.005" has 7 edges and 6 gaps, so it needs 6 cycles or more. Zero
    // bounces pass with any time.
    if (bounce.within < 2 * board::Cycles{bounces})
        throw emu::OptionError(std::to_string(bounces) + " bounces within " + std::string(time) +
                               " s would be closer than one clock cycle apart");
    return bounce;
}

std::vector<emu::NamedFile> BoardSetup::inputFiles(const std::string& prefix) const {
    std::vector<emu::NamedFile> files;
    // Unset inputs and those that are not csv: add nothing, so the list may be empty.
    for (const auto& [name, input] : {std::pair{"adc0", &adc0}, std::pair{"adc1", &adc1}})
        if (*input && !(*input)->file().empty()) files.push_back({prefix + name, (*input)->file()});
    return files;
}

void BoardSetup::takeInputs(const BoardSetup& change) {
    // Rows without `take`, such as powcon1 and gp2-bounce, are passed over: their settings stay as
    // they were even if `change` holds others.
    for (const SetupOption& option : kOptions)
        if (option.take) option.take(*this, change);
}

// Unset inputs leave the configuration's own values standing, but the two core switches are always
// overwritten. uartRx, coverage, trace and gdbPort are not passed on here; whoever starts the
// board reads them from the set-up.
void BoardSetup::configure(emu::RunConfig& config) const {
    if (adc0) config.board.adc0Volts = adc0->volts;
    if (adc1) config.board.adc1Volts = adc1->volts;
    if (gp2) {
        config.board.gp2Bit1Initial = gp2->script.initial;
        config.board.gp2Bit1Edges = gp2->script.edges;
    }
    if (gp2Bounce) config.board.gp2Bit1Bounce = *gp2Bounce;
    if (powcon1) config.board.powcon1 = *powcon1;
    config.machine.semihosting = semihosting;
    config.machine.idleSkip = idleSkip;
}

std::span<const SetupOption> setupOptions() { return kOptions; }

// The name is matched whole and without dashes: "adc0", not "--adc0". The pointer leads into the
// static table, so it stays valid and must not be freed; an unknown name gives null.
const SetupOption* findSetupOption(std::string_view name) {
    const auto found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                    [name](const SetupOption& option) { return name == option.name; });
    return found == std::end(kOptions) ? nullptr : found;
}

std::string optionFlag(const SetupOption& option) { return std::string("--") + option.name; }

void applyOption(BoardSetup& setup, const SetupOption& option, std::string_view text) {
    forOption(optionFlag(option).c_str(), [&] { option.apply(setup, text); });
}

void applyVolts(BoardSetup& setup, const SetupOption& option, double volts) {
    // Tested outside forOption, since a row without applyVolts is the caller's mistake and not a
    // bad value: it throws std::invalid_argument instead of an OptionError.
    if (!option.applyVolts) throw std::invalid_argument(optionFlag(option) + " takes no number of volts");
    forOption(optionFlag(option).c_str(), [&] { option.applyVolts(setup, volts); });
}

std::string optionTableMarkdown() {
    std::string table = "| Option | Meaning |\n|--------|---------|\n";
    for (const SetupOption& option : kOptions) {
        table += "| `" + optionFlag(option);
        // A flag's value is an empty string, not null, so its cell shows the name alone, as in
        // `--no-idle-skip`.
        if (*option.value) table += std::string(" ") + option.value;
        table += "` | " + std::string(option.help) + " |\n";
    }
    return table;
}

}  // namespace vostrel::drive
