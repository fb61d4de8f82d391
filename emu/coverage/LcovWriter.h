// LcovWriter.h - an lcov tracefile of a run: for each source file, its
// functions, lines and branch pairs, as genhtml reads and lcov -a merges.
//
// A line counts the runs of each of its statements, added up (as gcov
// counts a line that the compiler split): a statement ran when its first
// instruction retired with its condition passed, or, of one that starts
// with conditional instructions, when any of those passed
// (ExecutionRecorder.h). Each conditional instruction that writes the PC is
// one branch pair at the line the line table gives that instruction:
// taken, and not taken.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

#include "DebugInfo.h"
#include "ExecutionRecorder.h"

namespace vostrel::emu::coverage {

using ReadWord = std::function<std::optional<uint32_t>(uint32_t address)>;

struct LcovOptions {
    bool allFiles = false;  // also the files outside the project (C library, compiler support)
};

void writeLcov(std::ostream& out, const DebugInfo& debug, const ExecutionCounts& counts, const ReadWord& readWord,
               const LcovOptions& options);

}  // namespace vostrel::emu::coverage
