/*
 * Turns a YAML scenario into steps whose values are already converted and checked, so that
 * mistakes show before the board runs. loadScenario() reads the file up to a size limit and hands
 * its text to parseScenario(), which checks the top-level map and has a Reader make a ScenarioStep
 * of each list item. What does not fit is thrown as an OptionError, with the file and the line
 * wherever a node or a parser mark gives one. Files that the inputs name are gathered in the
 * Scenario along the way.
 */
#include "Scenario.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Printable.h"
#include "RegisterByName.h"

namespace vostrel::emu {
namespace {

struct StepName {
    const char* name;
    StepKind kind;
};
// One table serves the parsing, stepName() and the list of names in complaints, which follows its
// order.
constexpr StepName kSteps[] = {
    {"delay", StepKind::Delay},
    {"wait-serial", StepKind::WaitSerial},
    {"write-serial", StepKind::WriteSerial},
    {"set-", StepKind::SetInput},  // set-NAME for each live input of the set-up, in its table's order
    {"expect-register", StepKind::ExpectRegister},
    {"expect-dac", StepKind::ExpectDac},
    {"expect-quiet", StepKind::ExpectQuiet},
};

// "a, b, c".
template <typename Names>
std::string joined(const Names& names) {
    std::string list;
    for (const char* name : names) list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

constexpr std::string_view kSetPrefix = "set-";

// Expands the table's single "set-" entry into one name per live option, so a new live input shows
// up in the complaints without a change here.
std::vector<std::string> stepNames() {
    std::vector<std::string> names;
    for (const StepName& step : kSteps) {
        if (step.kind != StepKind::SetInput) {
            names.emplace_back(step.name);
            continue;
        }
        for (const drive::SetupOption& input : drive::setupOptions())
            if (input.live) names.push_back(std::string(kSetPrefix) + input.name);
    }
    return names;
}

std::string stepList() {
    std::string list;
    for (const std::string& name : stepNames()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// The live input a set-NAME step sets; nullptr for any other name.
const drive::SetupOption* setInputNamed(std::string_view name) {
    if (!name.starts_with(kSetPrefix)) return nullptr;
    const drive::SetupOption* input = drive::findSetupOption(name.substr(kSetPrefix.size()));
    // An option that exists but is not live is treated as an unknown name, in keeping with
    // stepNames(), which leaves it out.
    return input && input->live ? input : nullptr;
}

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// Reads one file's nodes, every complaint naming the file and the line.
class Reader {
public:
    Reader(std::string path, std::string directory) : path_(std::move(path)), directory_(std::move(directory)) {}

    // Never returns, and callers count on it: the code after a refuse() uses the node as already
    // checked, and value() ends in one without a return.
    [[noreturn]] void refuse(const YAML::Node& at, const std::string& what) const {
        throw OptionError(path_ + ":" + std::to_string(lineOf(at)) + ": " + what);
    }
    static unsigned lineOf(const YAML::Node& node) {
        const YAML::Mark mark = node.Mark();
        return mark.line >= 0 ? static_cast<unsigned>(mark.line) + 1 : 1;
    }

    std::string scalar(const YAML::Node& node, const std::string& what) const {
        // A key with nothing after it is a null node, not a scalar, and is refused here. A quoted
        // empty string gets through, which is why text() tests for it.
        if (!node.IsScalar()) refuse(node, what + ": expected a single value");
        return node.Scalar();
    }
    std::string text(const YAML::Node& node, const std::string& what) const {
        std::string value = scalar(node, what);
        if (value.empty()) refuse(node, what + ": an empty text");
        return value;
    }
    // A value in the options' own form, parsed by `parse`; its complaint
    // carries this line.
    template <typename Parse>
    auto value(const YAML::Node& node, const std::string& what, Parse parse) const {
        const std::string given = scalar(node, what);
        try {
            return parse(given);
        } catch (const OptionError& e) {
            refuse(node, what + ": " + e.what());
        }
    }

    // The keys of a step's map, each allowed and given once.
    std::map<std::string, YAML::Node> fields(const YAML::Node& map, const std::string& step,
                                             std::initializer_list<const char*> allowed) const {
        if (!map.IsMap()) refuse(map, step + ": expected a map of " + joined(allowed));
        std::map<std::string, YAML::Node> found;
        for (const auto& entry : map) {
            const std::string key = scalar(entry.first, step + ": a key");
            bool known = false;
            for (const char* name : allowed) known = known || key == name;
            if (!known) refuse(entry.first, step + ": unknown key " + inQuotes(key) + " (expected " + joined(allowed) + ")");
            // The walk sees the map's entries one by one, so a repeated key is refused rather than
            // one of its values quietly winning.
            if (found.contains(key)) refuse(entry.first, step + ": " + inQuotes(key) + " is given twice");
            found.emplace(key, entry.second);
        }
        return found;
    }

    // An analogue input spec as --adc0 takes it; a relative csv: file is
    // the scenario directory's.
    std::string analogSpec(std::string spec) const {
        // For a scenario at tests/a.yaml, "csv:in.csv" becomes "csv:tests/in.csv". An absolute
        // path, or a spec that names no file, stays as given.
        const std::string file = analogInputFile(spec);
        if (!file.empty() && std::filesystem::path(file).is_relative())
            spec = "csv:" + (std::filesystem::path(directory_) / file).string();
        return spec;
    }

    ScenarioStep step(const YAML::Node& node, Scenario& scenario) const;

private:
    std::string path_, directory_;
};

ScenarioStep Reader::step(const YAML::Node& node, Scenario& scenario) const {
    // The single entry is required here because begin() below is taken as the whole step.
    if (!node.IsMap() || node.size() != 1)
        refuse(node, "a step is one of " + stepList() + " with its value, as \"- delay: 0.5\"");
    const auto entry = *node.begin();
    const std::string name = scalar(entry.first, "a step's name");
    ScenarioStep step;
    // Stored because the nodes are gone when the step runs, and RunChecks names the line in its
    // messages.
    step.line = lineOf(entry.first);
    step.input = setInputNamed(name);
    bool known = step.input != nullptr;
    if (known) step.kind = StepKind::SetInput;
    // The bare "set-" of the table is passed over: it stands for the inputs, which setInputNamed()
    // has already tried.
    for (const StepName& each : kSteps)
        if (name == each.name && each.kind != StepKind::SetInput) {
            step.kind = each.kind;
            known = true;
        }
    if (!known) refuse(entry.first, "unknown step " + inQuotes(name) + " (expected one of " + stepList() + ")");
    const YAML::Node& given = entry.second;
    const auto seconds = [&](const YAML::Node& at, const std::string& what) {
        // The conversion to cycles happens inside the parser given to value(), so a complaint from
        // either call gets the line.
        return value(at, what, [](const std::string& s) { return secondsToCycles(parseDuration(s)); });
    };
    switch (step.kind) {
    case StepKind::Delay:
    case StepKind::ExpectQuiet: step.duration = seconds(given, name); break;
    case StepKind::WaitSerial: {
        // Holds for the short form, a bare text, and for a map without a timeout; only a timeout
        // key replaces it.
        step.duration = secondsToCycles(kDefaultWaitSeconds);
        if (given.IsScalar()) {
            step.text = text(given, name);
            break;
        }
        auto fields = this->fields(given, name, {"text", "regex", "timeout"});
        // The two tests are equal when both keys are there or neither is, and both cases are
        // refused.
        if (fields.contains("text") == fields.contains("regex"))
            refuse(given, name + ": expected either text or regex");
        if (fields.contains("timeout")) step.duration = seconds(fields["timeout"], name + ": timeout");
        if (fields.contains("text")) {
            step.text = text(fields["text"], name + ": text");
            break;
        }
        // The pattern's source is kept in text beside the compiled regex, for the message of a
        // wait that fails.
        step.text = text(fields["regex"], name + ": regex");
        try {
            // Compiled while reading, so a bad pattern is refused with its line instead of ending
            // a run halfway.
            step.regex = std::make_shared<const drive::SerialRegex>(step.text);
        } catch (const std::invalid_argument& e) {
            refuse(fields["regex"], name + ": regex " + inQuotes(printable(step.text)) + " is not valid: " + e.what());
        }
        break;
    }
    case StepKind::WriteSerial: step.text = text(given, name); break;
    case StepKind::SetInput:
        step.text = text(given, name);
        // Must come before apply(), which is given the spec with its path already resolved.
        if (step.input->form == drive::OptionForm::Volts) step.text = analogSpec(step.text);
        // The parser ignores the raw value it is handed and applies step.text, where a relative
        // csv: path has been replaced. value() serves only to put the line on a complaint.
        value(given, name, [&](const std::string&) { step.input->apply(step.change, step.text); });
        for (const NamedFile& file : step.change.inputFiles()) scenario.inputFiles.push_back(file.path);
        break;
    case StepKind::ExpectRegister: {
        auto fields = this->fields(given, name, {"name", "value", "mask"});
        if (!fields.contains("name") || !fields.contains("value")) refuse(given, name + ": expected name and value");
        step.text = text(fields["name"], name + ": name");
        if (!isRegisterName(step.text)) refuse(fields["name"], name + ": no register is named " + inQuotes(step.text));
        step.value = value(fields["value"], name + ": value", [](const std::string& s) { return parseRegisterValue(s); });
        if (fields.contains("mask"))
            step.mask = value(fields["mask"], name + ": mask", [](const std::string& s) { return parseRegisterValue(s); });
        // With the mask 0x0f the value 0x13 leaves 0x10 over. The check masks the register before
        // it compares, so that bit could never be seen.
        if ((step.value & ~step.mask) != 0)
            refuse(fields["value"], name + ": the value has bits outside the mask: it can never match");
        break;
    }
    case StepKind::ExpectDac: {
        auto fields = this->fields(given, name, {"volts", "tolerance"});
        if (!fields.contains("volts") || !fields.contains("tolerance"))
            refuse(given, name + ": expected volts and tolerance");
        step.volts = value(fields["volts"], name + ": volts", [](const std::string& s) { return parseNumber(s); });
        step.tolerance = value(fields["tolerance"], name + ": tolerance", [](const std::string& s) {
            const double tolerance = parseNumber(s);
            // The step compares an absolute difference with the tolerance, so a negative one would
            // fail at any voltage. Zero is allowed and asks for the exact value.
            if (tolerance < 0) throw OptionError("a tolerance is not negative");
            return tolerance;
        });
        break;
    }
    }
    return step;
}

struct DurationUnit {
    const char* name;
    double seconds;
};
// The order matters: "us" and "ms" also end in "s", so "s" must come last. Tried first, it would
// split "300ms" into "300m" and "s" and refuse it.
constexpr DurationUnit kDurationUnits[] = {{"us", 1e-6}, {"ms", 1e-3}, {"s", 1.0}};

// "12" or "0.25": digits, and a fraction's after a point.
bool plainDecimal(std::string_view text) {
    const size_t point = text.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Digits are needed on both sides of a point, so "5." and ".5" are refused, and so is "1.2.3",
    // whose second part still holds a point. Signs and exponents fail as well.
    return point == std::string_view::npos ? digits(text) : digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

}  // namespace

double parseDuration(const std::string& text) {
    const std::string shown = inQuotes(printable(text));
    for (const DurationUnit& unit : kDurationUnits) {
        // A unit alone is not taken by its own entry, which also keeps number from being empty at
        // back() below.
        if (!text.ends_with(unit.name) || text.size() == std::strlen(unit.name)) continue;
        const std::string number = text.substr(0, text.size() - std::strlen(unit.name));
        if (number.back() == ' ') throw OptionError(shown + ": write the unit right after the number (\"300ms\")");
        if (!plainDecimal(number))
            throw OptionError(shown + ": before its unit a duration is a plain number (\"300ms\", \"2.5s\")");
        // "250ms" gives 250 times 1e-3, or 0.25 s. The limit below is on this product, not on the
        // number as written.
        const double seconds = parseSeconds(number) * unit.seconds;
        if (seconds > 1e9) throw OptionError(shown + " is too long a time");
        return seconds;
    }
    try {
        return parseSeconds(text);  // a bare number is seconds, in any form --seconds takes ("1e-3" too)
    } catch (const OptionError& e) {
        // A text made only of a number's characters, such as "-5", keeps parseSeconds()'s own
        // complaint; others get the list of accepted forms instead.
        if (text.find_first_not_of("0123456789.+-eE") == std::string::npos) throw;  // a number, but not a time
        throw OptionError(shown + " is no duration: seconds (\"0.25\") or a number with its unit, us, ms or s (\"250ms\")");
    }
}

std::string stepName(const ScenarioStep& step) {
    // Reader::step() sets this kind only together with a non-null input, which the dereference
    // relies on.
    if (step.kind == StepKind::SetInput) return std::string(kSetPrefix) + step.input->name;
    for (const StepName& each : kSteps)
        if (each.kind == step.kind) return each.name;
    return "step";
}

Scenario parseScenario(const std::string& text, const std::string& path) {
    const std::string directory = std::filesystem::path(path).parent_path().string();
    // A path with no directory part gives an empty parent, and "." then stands for the current
    // directory.
    const Reader reader(path, directory.empty() ? "." : directory);
    std::vector<YAML::Node> documents;
    const auto lineOf = [](const YAML::Mark& mark) { return std::to_string(mark.line >= 0 ? mark.line + 1 : 1); };
    try {
        documents = YAML::LoadAll(text);
    } catch (const YAML::DeepRecursion& e) {
        // yaml-cpp calls this a "bad file"; say what is bad about it.
        throw OptionError(path + ":" + lineOf(e.mark) + ": nested " + std::to_string(e.depth()) +
                          " deep: more than any scenario needs");
    } catch (const YAML::Exception& e) {
        throw OptionError(path + ":" + lineOf(e.mark) + ": " + e.msg);
    }
    if (documents.empty() || documents[0].IsNull()) throw OptionError(path + ": no scenario: expected a map with steps");
    if (documents.size() > 1) reader.refuse(documents[1], "a second document: a file holds one scenario");
    const YAML::Node& root = documents[0];
    if (!root.IsMap()) reader.refuse(root, "expected a map with steps (and a name)");
    Scenario scenario;
    scenario.path = path;
    // version and author as scenarios written for other runners carry them;
    // the author is only for the reader.
    auto fields = reader.fields(root, "the scenario", {"version", "author", "name", "steps"});
    // The version may be left out. It is compared as text, so "1.0" is refused although it is the
    // same number.
    if (fields.contains("version") && reader.scalar(fields["version"], "version") != "1")
        reader.refuse(fields["version"], "version " + inQuotes(printable(fields["version"].Scalar())) +
                                             ": this board reads version 1 only");
    // Read with scalar(), not text(), so an empty name is accepted; the report then shows the path
    // instead.
    if (fields.contains("name")) scenario.name = reader.scalar(fields["name"], "name");
    if (!fields.contains("steps")) reader.refuse(root, "the scenario has no steps");
    const YAML::Node& steps = fields["steps"];
    if (!steps.IsSequence() || steps.size() == 0) reader.refuse(steps, "steps: expected a list of steps");
    for (const YAML::Node& step : steps) scenario.steps.push_back(reader.step(step, scenario));
    return scenario;
}

Scenario loadScenario(const std::string& path) {
    std::error_code error;
    // On Linux a directory can be opened and fails only when read, so it is told apart first. With
    // the error_code a path that does not exist gives false instead of an exception, and is
    // refused by the open below.
    if (std::filesystem::is_directory(path, error)) throw OptionError(path + ": a directory, not a scenario file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OptionError(path + ": cannot open it");
    std::string text;
    char buffer[4096];
    // The last, short block makes read() fail, yet gcount() still tells how much came: 5000 bytes
    // arrive as 4096 and then 904. Without the second test that tail would be lost.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        // Tested inside the loop, so an endless or huge file is given up at most one buffer past
        // the limit.
        if (text.size() > kMaxScenarioBytes)
            throw OptionError(path + ": longer than " + std::to_string(kMaxScenarioBytes) + " bytes");
    }
    // The loop ends the same way at the end of the file and on a read error; bad() tells the
    // error, so that a partial text is not parsed.
    if (in.bad()) throw OptionError(path + ": reading it failed");
    return parseScenario(text, path);
}

}  // namespace vostrel::emu
