// Report.h - the analysis as people read it and as programs read it.
#pragma once

#include <string>

#include "StackBound.h"

namespace vostrel::stack {

// Both texts for people escape what the image's names hold that a terminal
// would take as control bytes.
std::string textReport(const Analysis& analysis);
std::string jsonReport(const Analysis& analysis);
// One line per entry that does not fit or has no bound, for the build's
// error message; empty when every entry fits.
std::string failures(const Analysis& analysis);
// Text from outside (names of the image, paths) safe for a terminal, line
// by line: control bytes and bytes that are no UTF-8 become \xHH.
std::string printableLines(const std::string& text);

}  // namespace vostrel::stack
