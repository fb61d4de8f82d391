// GTKWave's own tools read the board's trace: vcd2fst converts it to FST
// and fst2vcd writes it back, and every signal comes back with the same
// changes at the same times. GTKWave's tools are quiet about input they do
// not understand, so the round trip, not their exit code, is the check.
// Without the tools the test is skipped, except in CI (CI=true), where it
// fails: there they are part of the machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BoardTrace.h"
#include "Dac.h"
#include "Scenario.h"
#include "VcdReader.h"

namespace vostrel::trace::test {
namespace {

namespace fs = std::filesystem;

std::string onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir) / tool;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::string shellQuoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Vectors as numbers, so that "b0110" and "b110" compare equal.
std::string canonicalBits(const std::string& value) {
    const auto bits = bitsOf(value);
    return bits ? std::to_string(*bits) : "x";
}

// fst2vcd prints reals with 16 significant digits, one short of a double's
// 17, so the last digit may differ.
bool sameReal(const std::string& a, const std::string& b) {
    const double x = realOf(a), y = realOf(b);
    return x == y || std::fabs(x - y) <= 1e-15 * std::max(std::fabs(x), std::fabs(y));
}

TEST(Gtkwave, TheBoardTraceSurvivesARoundTripThroughFst) {
    const std::string vcd2fst = onPath("vcd2fst"), fst2vcd = onPath("fst2vcd");
    if (vcd2fst.empty() || fst2vcd.empty()) {
        if (inCi()) FAIL() << "GTKWave's vcd2fst and fst2vcd are missing (Debian package gtkwave)";
        GTEST_SKIP() << "GTKWave's vcd2fst and fst2vcd are not installed (Debian package gtkwave)";
    }
    const fs::path dir = fs::temp_directory_path() / ("vostrel-gtkwave-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path vcdPath = dir / "run.vcd", fstPath = dir / "run.fst", backPath = dir / "back.vcd";
    {
        std::ofstream out(vcdPath);
        BoardTrace trace(out, {&board::Dac::levelFor});
        Scenario s;
        s.results = 300;
        s.sinks = {&trace};
        trace.finish(runScenario(s));
    }
    const std::string convert = shellQuoted(vcd2fst) + " -v " + shellQuoted(vcdPath) + " -f " + shellQuoted(fstPath) + " >" +
                                shellQuoted(dir / "vcd2fst.log") + " 2>&1";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
    ASSERT_GT(fs::file_size(fstPath), 0u);
    const std::string back = shellQuoted(fst2vcd) + " -f " + shellQuoted(fstPath) + " -o " + shellQuoted(backPath) + " 2>" +
                             shellQuoted(dir / "fst2vcd.log");
    ASSERT_EQ(std::system(back.c_str()), 0) << back;

    const Vcd ours = readVcdFile(vcdPath.string());
    const Vcd theirs = readVcdFile(backPath.string());
    ASSERT_TRUE(ours.problems.empty()) << ours.problems.front();
    ASSERT_TRUE(theirs.problems.empty()) << theirs.problems.front();
    EXPECT_EQ(theirs.timescale, "10fs");
    ASSERT_EQ(theirs.vars.size(), ours.vars.size());
    for (const auto& [name, var] : ours.vars) {
        SCOPED_TRACE(name);
        ASSERT_EQ(theirs.vars.count(name), 1u);
        const VcdVar& other = theirs.var(name);
        EXPECT_EQ(other.type, var.type);
        EXPECT_EQ(other.width, var.width);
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
    EXPECT_EQ(theirs.stamps.back(), ours.stamps.back());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vostrel::trace::test
