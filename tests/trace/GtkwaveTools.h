// GtkwaveTools.h - GTKWave's own tools on a trace: vcd2fst converts it to
// FST, fst2vcd writes it back, and the two must hold the same signals with
// the same changes at the same times. GTKWave's tools are quiet about input
// they do not understand, so the round trip, not their exit code, is the
// check. Without the tools a test is skipped, except in CI (CI=true), where
// it fails: there they are part of the machine.
#pragma once

#include <filesystem>
#include <string>

#include "VcdReader.h"

namespace vostrel::trace::test {

// The tool's full path if it is on PATH, else empty.
std::string onPath(const std::string& tool);
bool inCi();

struct FstRoundTrip {
    std::string missing;  // not empty: the tools are not installed (says so)
    std::string failure;  // not empty: a tool failed (the command)
    std::filesystem::path back;  // the VCD that fst2vcd wrote
};

// Converts `vcd` to FST and back, with the files (and the tools' logs) in `dir`.
FstRoundTrip roundTripThroughFst(const std::filesystem::path& vcd, const std::filesystem::path& dir);

// gtest expectations: `theirs` has every signal of `ours`, of the same kind
// and width, with the same changes at the same times, and ends at the same
// time. Reals compare to fst2vcd's 16 significant digits.
void expectSameTrace(const Vcd& ours, const Vcd& theirs);

}  // namespace vostrel::trace::test
