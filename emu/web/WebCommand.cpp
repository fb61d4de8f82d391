/*
 * Turns one text message from a page into a WebCommand, or into a sentence saying what is wrong
 * with it. The message splits at its first space; the name is looked up first among the board's
 * live inputs and then in a fixed table of verbs. Only the form is checked here: the value of a
 * speed or an input stays text in the command.
 */
#include "WebCommand.h"

#include "OptionValues.h"

namespace vostrel::web {
namespace {

enum class Value { None, Required, Optional };
struct Verb {
    std::string_view name;
    WebCommand::Kind kind;
    Value value;
};
constexpr Verb kVerbs[] = {
    {"key", WebCommand::Kind::Key, Value::Required},       {"speed", WebCommand::Kind::Speed, Value::Required},
    {"pause", WebCommand::Kind::Pause, Value::None},
    {"resume", WebCommand::Kind::Resume, Value::None},     {"reset", WebCommand::Kind::Reset, Value::None},
    {"registers", WebCommand::Kind::Registers, Value::Optional},
};

}  // namespace

std::optional<WebCommand> parseWebCommand(std::string_view message, std::string& error) {
    const size_t space = message.find(' ');
    const std::string_view name = message.substr(0, space);
    // Without the npos test "pause" would get itself as argument, since npos + 1 wraps to 0. In
    // "key a b" the argument is "a b", later spaces included.
    const std::string_view argument = space == std::string_view::npos ? std::string_view{} : message.substr(space + 1);
    // An input that is not live falls through to the verbs.
    if (const drive::SetupOption* input = drive::findSetupOption(name); input && input->live) {
        if (argument.empty()) {
            error = std::string(name) + ": a value is missing";
            return std::nullopt;
        }
        return WebCommand{WebCommand::Kind::Input, std::string(argument), input};
    }
    for (const Verb& verb : kVerbs) {
        if (name != verb.name) continue;
        if (verb.value == Value::Required && argument.empty()) {
            error = std::string(name) + ": a value is missing";
            return std::nullopt;
        }
        // The space is tested, not the argument, so "pause " is refused too.
        if (verb.value == Value::None && space != std::string_view::npos) {
            error = std::string(name) + " takes no value";
            return std::nullopt;
        }
        if (verb.kind == WebCommand::Kind::Key && argument.size() > kKeyBytesLimit) {
            error = "key: at most " + std::to_string(kKeyBytesLimit) + " bytes at a time";
            return std::nullopt;
        }
        return WebCommand{verb.kind, std::string(argument)};
    }
    error = "no such command: \"" + std::string(name.substr(0, 20)) + "\"";
    return std::nullopt;
}

std::optional<double> parseSpeed(std::string_view text) {
    if (text == "max") return std::nullopt;
    double factor = 0;
    try {
        factor = emu::parseNumber(text);
    } catch (const emu::OptionError&) {
        throw emu::OptionError("\"" + std::string(text) + "\" is neither a factor of real time nor max");
    }
    // Both ends are allowed.
    if (factor < 0.01 || factor > 1000)
        throw emu::OptionError("a speed between 0.01 and 1000 times real time, or max, not " + std::string(text));
    return factor;
}

}  // namespace vostrel::web
