/*
 * Runs a VCD through vcd2fst and fst2vcd in a shell and compares the result with the original. The
 * tools are looked up on PATH first, and the outcome comes back as text for the caller to act on,
 * so a missing tool and a failed command stay distinct. The comparison works on parsed traces and
 * on values, not on text, because the tools may write the same value differently.
 */
#include "GtkwaveTools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace vostrel::trace::test {
namespace {

namespace fs = std::filesystem;

std::string shellQuoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Vectors as numbers, so that "b0110" and "b110" compare equal.
std::string canonicalBits(const std::string& value) {
    const auto bits = bitsOf(value);
    return bits ? std::to_string(*bits) : "x";
}

// fst2vcd prints reals with 16 significant digits, one short of a double's
// 17, so the last digit may differ.
bool sameReal(const std::string& a, const std::string& b) {
    // Equality is tested first so that equal infinities pass, whose difference is NaN. Otherwise
    // the tolerance is relative: around 0.6 it allows a difference of 6e-16.
    const double x = realOf(a), y = realOf(b);
    return x == y || std::fabs(x - y) <= 1e-15 * std::max(std::fabs(x), std::fabs(y));
}

}  // namespace

std::string onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir) / tool;
        // An empty entry, as between the colons of "/usr/bin::/bin", is skipped, and the first
        // directory with a match wins.
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// With both `missing` and `failure` empty, `back` names a written file. `dir` must already exist,
// since the shell opens the logs there.
FstRoundTrip roundTripThroughFst(const fs::path& vcd, const fs::path& dir) {
    FstRoundTrip result;
    const std::string vcd2fst = onPath("vcd2fst"), fst2vcd = onPath("fst2vcd");
    if (vcd2fst.empty() || fst2vcd.empty()) {
        result.missing = "GTKWave's vcd2fst and fst2vcd are not installed (Debian package gtkwave)";
        return result;
    }
    const fs::path fst = dir / "run.fst";
    result.back = dir / "back.vcd";
    const std::string convert = shellQuoted(vcd2fst) + " -v " + shellQuoted(vcd) + " -f " + shellQuoted(fst) + " >" +
                                shellQuoted(dir / "vcd2fst.log") + " 2>&1";
    // A zero exit status is not enough here: the FST must also exist and hold something before it
    // is converted back.
    if (std::system(convert.c_str()) != 0 || !fs::exists(fst) || fs::file_size(fst) == 0) {
        result.failure = convert;
        return result;
    }
    const std::string back = shellQuoted(fst2vcd) + " -f " + shellQuoted(fst) + " -o " + shellQuoted(result.back) +
                             " 2>" + shellQuoted(dir / "fst2vcd.log");
    if (std::system(back.c_str()) != 0) result.failure = back;
    return result;
}

void expectSameTrace(const Vcd& ours, const Vcd& theirs) {
    // gtest streams the message only when the list is not empty.
    // cppcheck-suppress containerOutOfBounds
    ASSERT_TRUE(ours.problems.empty()) << ours.problems.front();
    // cppcheck-suppress containerOutOfBounds
    ASSERT_TRUE(theirs.problems.empty()) << theirs.problems.front();
    // Equal counts, with each of our names found below, also rule out extra signals in theirs.
    ASSERT_EQ(theirs.vars.size(), ours.vars.size());
    for (const auto& [name, var] : ours.vars) {
        SCOPED_TRACE(name);
        ASSERT_EQ(theirs.vars.count(name), 1u);
        const VcdVar& other = theirs.var(name);
        EXPECT_EQ(other.type, var.type);
        EXPECT_EQ(other.width, var.width);
        // Fatal, because the loop indexes both lists by the same i.
        ASSERT_EQ(other.changes.size(), var.changes.size());
        for (size_t i = 0; i < var.changes.size(); ++i) {
            ASSERT_EQ(other.changes[i].time, var.changes[i].time) << "change " << i;
            const std::string& mine = var.changes[i].value;
            const std::string& back = other.changes[i].value;
            if (var.type == "real")
                ASSERT_TRUE(sameReal(back, mine)) << back << " for " << mine << " at " << var.changes[i].time;
            else
                ASSERT_EQ(canonicalBits(back), canonicalBits(mine)) << "change " << i << " at " << var.changes[i].time;
        }
    }
    ASSERT_FALSE(ours.stamps.empty());
    ASSERT_FALSE(theirs.stamps.empty());
    // The last stamp shows where the trace ends, even if no signal changes then.
    EXPECT_EQ(theirs.stamps.back(), ours.stamps.back());
}

}  // namespace vostrel::trace::test
