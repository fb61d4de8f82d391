// SetupFlags.h - the board program's flags for the board set-up, one for
// each row of its table (BoardSetup.h), as given on the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BoardSetup.h"

namespace CLI {
class App;
}

namespace vostrel::emu {

// Each row's value as given, in the table's order: absent, or a text that
// must parse (an empty one is an error, not "not given").
struct SetupFlags {
    struct Given {
        std::optional<std::string> text;
        bool flag = false;
    };
    std::vector<Given> given = std::vector<Given>(drive::setupOptions().size());

    bool any(bool onPage) const;  // any row given whose onPage is that
    // The set-up they give; throws OptionError naming the option.
    drive::BoardSetup setup() const;
};

void addSetupFlags(CLI::App& app, SetupFlags& flags);

// "--adc0, --adc1, ... and --no-idle-skip": the rows the page's launch takes.
std::string pageFlagList();

}  // namespace vostrel::emu
