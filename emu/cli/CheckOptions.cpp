/*
 * Declares the options that judge a run and turns their raw strings into a ChecksPlan. Parsing by
 * CLI11 comes between the two steps: addCheckOptions binds the fields, and configureChecks then
 * validates and converts what they hold. The first bad value throws, so a plan is returned only
 * when all were accepted.
 */
#include "CheckOptions.h"

#include <CLI/CLI.hpp>

namespace vostrel::emu {
namespace {

// An exit status, 0-255, in decimal.
int parseExitStatus(const std::string& text) {
    // The length test comes first and keeps stoi within its range. "007" passes as 7; "256", "-1"
    // and "+5" are refused.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) > 255)
        throw OptionError("\"" + text + "\": expected an exit status, 0 to 255");
    return std::stoi(text);
}

}  // namespace

// CLI11 keeps references to these fields and fills them when it parses, so `options` must outlive
// the parse.
void addCheckOptions(CLI::App& app, CheckOptions& options) {
    app.add_option("--expect-text", options.expectTexts,
                   "TEXT the UART must send; repeated, the texts must come in that order (the run ends after the last)");
    app.add_option("--fail-text", options.failTexts, "TEXT that fails the run wherever it appears (repeatable)");
    app.add_option("--timeout", options.timeout,
                   "SECONDS of simulated time before the run fails with --timeout-exit-code");
    app.add_option("--timeout-exit-code", options.timeoutExitCode, "exit status after --timeout (default 7)");
    app.add_option("--scenario", options.scenario, "FILE.yaml: steps run in order on simulated time");
}

ChecksPlan configureChecks(const CheckOptions& options, std::vector<NamedFile>& inputs) {
    ChecksPlan plan;
    for (const auto& [name, texts, to] : {std::tuple{"--expect-text", &options.expectTexts, &plan.expectTexts},
                                          std::tuple{"--fail-text", &options.failTexts, &plan.failTexts}}) {
        // An empty text is refused because it would match anywhere.
        for (const std::string& text : *texts)
            if (text.empty()) throw OptionError(std::string(name) + ": an empty text");
        *to = *texts;
    }
    if (options.timeout)
        plan.timeout = forOption("--timeout", [&] { return secondsToCycles(parseSeconds(*options.timeout)); });
    if (options.timeoutExitCode) {
        // A status that could never be used is an error, not silently ignored.
        if (!options.timeout) throw OptionError("--timeout-exit-code: there is no --timeout");
        plan.timeoutStatus = forOption("--timeout-exit-code", [&] { return parseExitStatus(*options.timeoutExitCode); });
    }
    if (options.scenario) {
        if (options.scenario->empty()) throw OptionError("--scenario: an empty file name");
        plan.scenario = forOption("--scenario", [&] { return loadScenario(*options.scenario); });
        // Joined only after loading, which is what yields the list of files the steps read.
        inputs.push_back({"--scenario", *options.scenario});
        for (const std::string& file : plan.scenario->inputFiles) inputs.push_back({"--scenario's csv:", file});
    }
    return plan;
}

}  // namespace vostrel::emu
