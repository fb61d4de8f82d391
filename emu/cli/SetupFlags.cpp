/*
 * Ties the command line to the set-up table by position: slot i of the given values belongs to row
 * i of drive::setupOptions(). Parsing fills the slots through references bound beforehand, and the
 * set-up is then built from them in table order.
 */
#include "SetupFlags.h"

#include <CLI/CLI.hpp>

namespace vostrel::emu {

bool SetupFlags::any(bool onPage) const {
    for (size_t i = 0; i < given.size(); ++i)
        if ((given[i].text || given[i].flag) && drive::setupOptions()[i].onPage == onPage) return true;
    return false;
}

drive::BoardSetup SetupFlags::setup() const {
    drive::BoardSetup setup;
    for (size_t i = 0; i < given.size(); ++i) {
        const drive::SetupOption& option = drive::setupOptions()[i];
        if (given[i].flag) drive::applyOption(setup, option, {});
        if (given[i].text) drive::applyOption(setup, option, *given[i].text);
    }
    return setup;
}

// CLI11 keeps references into flags.given, so flags must outlive the parse and the vector must not
// be resized before it.
void addSetupFlags(CLI::App& app, SetupFlags& flags) {
    for (size_t i = 0; i < flags.given.size(); ++i) {
        const drive::SetupOption& option = drive::setupOptions()[i];
        if (option.form == drive::OptionForm::Flag) app.add_flag(drive::optionFlag(option), flags.given[i].flag, option.help);
        else app.add_option(drive::optionFlag(option), flags.given[i].text, option.help);
    }
}

std::string pageFlagList() {
    std::vector<std::string> names;
    for (const drive::SetupOption& option : drive::setupOptions())
        if (option.onPage) names.push_back(drive::optionFlag(option));
    std::string list;
    // Three names join as "A, B and C", two as "A and B".
    for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

}  // namespace vostrel::emu
