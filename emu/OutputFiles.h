// OutputFiles.h - the files a run writes, opened so that no file the user
// gave is lost: no output goes over an input (the image, a CSV file) or over
// another output, by file identity (so hard and symbolic links count) and,
// for files that do not exist yet, by the path they resolve to; and nothing
// is created or truncated until every output has been opened.
#pragma once

#include <string>
#include <vector>

#include "OptionValues.h"

namespace vostrel::emu {

struct NamedFile {
    std::string option;  // "--trace", or for an input what it is ("IMAGE", "--adc0")
    std::string path;
};

// Throws OptionError, one line naming both options, when an output is an
// input or another output. Outputs that are no regular files (/dev/null, a
// terminal, a pipe) clash with nothing.
void checkDistinct(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

// Opens every output for writing, in order, and only when all are open
// (and still distinct, now by what was opened) truncates those that existed.
// Returns their descriptors. Throws OptionError naming the option and the
// reason; then every file it created is removed again and no file that
// existed has changed.
std::vector<int> openOutputs(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

}  // namespace vostrel::emu
