// Report.h - the analysis as people read it and as programs read it.
#pragma once

#include <string>

#include "StackBound.h"

namespace vostrel::stack {

std::string textReport(const Analysis& analysis);
std::string jsonReport(const Analysis& analysis);
// One line per entry that does not fit or has no bound, for the build's
// error message; empty when every entry fits.
std::string failures(const Analysis& analysis);

}  // namespace vostrel::stack
