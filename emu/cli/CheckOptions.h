// CheckOptions.h - the board program's options that judge a run:
// --expect-text, --fail-text, --timeout, --timeout-exit-code, --scenario.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "OutputFiles.h"
#include "RunChecks.h"

namespace CLI {
class App;
}

namespace vostrel::emu {

struct CheckOptions {
    std::vector<std::string> expectTexts, failTexts;
    std::optional<std::string> timeout, timeoutExitCode, scenario;
    bool given() const { return !expectTexts.empty() || !failTexts.empty() || timeout || timeoutExitCode || scenario; }
};

void addCheckOptions(CLI::App& app, CheckOptions& options);

// The checks the options ask for; throws OptionError naming the option.
// The scenario file and the files its steps read join `inputs`, which no
// output may overwrite.
ChecksPlan configureChecks(const CheckOptions& options, std::vector<NamedFile>& inputs);

}  // namespace vostrel::emu
