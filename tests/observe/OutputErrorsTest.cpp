// Trace, log and plot files that cannot be had: a clear one-line error and
// exit status 2 before the run starts, or, when writing fails during the
// run, after the report, never a silently short file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "BoardProcess.h"

namespace vostrel::observe_test {
namespace {

using namespace vostrel::test;

TEST(OutputFiles, ThatCannotBeCreatedStopTheBoardBeforeTheRun) {
    if (!firmwareBuilt()) GTEST_SKIP() << firmwarePath() << " is not built";
    const std::string shared = tempPath("same");
    const std::string png = tempPath("plot.png");
    // The same file by another name.
    const std::string sameOtherwise =
        (std::filesystem::path(shared).parent_path() / "." / std::filesystem::path(shared).filename()).string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } const cases[] = {
        {{"--trace", "/no/such/dir/run.vcd"}, "--trace: cannot create '/no/such/dir/run.vcd'"},
        {{"--trace-mmio", "/no/such/dir/mmio.log"}, "--trace-mmio: cannot create"},
        {{"--trace-pins", "/no/such/dir/pins.vcd"}, "--trace-pins: cannot create"},
        {{"--trace", shared, "--trace-pins", sameOtherwise}, "--trace-pins: " + sameOtherwise + " is also the --trace file"},
        {{"--plot", "/no/such/dir/run.svg"}, "--plot: cannot create"},
        {{"--trace", ::testing::TempDir()}, "--trace: cannot create"},
        {{"--plot", png}, "PNG is not supported"},
        {{"--plot", tempPath("PLOT.PNG")}, "PNG is not supported"},
        {{"--trace", shared, "--plot", shared}, "--plot: " + shared + " is also the --trace file"},
        {{"--trace-mmio", shared, "--trace", sameOtherwise}, "--trace-mmio: " + shared + " is also the --trace file"},
        {{"--coverage", "/no/such/dir/run.info"}, "--coverage: cannot create"},
        {{"--profile", "/no/such/dir/run.out", "--trace", shared}, "--profile: cannot create"},
        {{"--coverage", shared, "--profile", sameOtherwise}, "--profile: " + sameOtherwise + " is also the --coverage file"},
        {{"--coverage-all", "--profile", shared}, "--coverage-all: it widens --coverage FILE.info, which is not given"},
        {{"--profile", firmwarePath()}, "--profile: " + firmwarePath() + " is also the IMAGE file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {firmwarePath(), "--speed", "max", "--seconds", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[1]);
        const Finished r = runBoard(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "") << "the run started";
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("vostrel-board: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(png));
    EXPECT_FALSE(std::filesystem::exists(shared)) << "a refused run created a file";
}

// /dev/full opens, then refuses every write: the run ends with its report,
// one line naming the output and the error, and status 5. The UART's bytes
// and a busy register log fail while the run goes on, and end it early; a
// trace or plot written at the end fails there.
TEST(OutputFiles, ThatFailWhileWritingEndTheRunWithTheReport) {
    if (!firmwareBuilt()) GTEST_SKIP() << firmwarePath() << " is not built";
    struct Case {
        std::vector<std::string> args;
        std::string option;
        bool duringRun;
    } const cases[] = {
        {{"file:/dev/full"}, "--uart", true},
        {{"--trace-mmio", "/dev/full"}, "--trace-mmio", true},
        {{"--trace", "/dev/full"}, "--trace", false},
        {{"--trace-pins", "/dev/full"}, "--trace-pins", false},
        {{"--plot", "/dev/full"}, "--plot", false},
        {{"--coverage", "/dev/full"}, "--coverage", false},
        {{"--profile", "/dev/full"}, "--profile", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> args = {firmwarePath(), "--speed", "max", "--seconds", "2", "--uart"};
        if (c.option != "--uart") args.push_back("file:/dev/null");
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished r = runBoard(args);
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_NE(r.err.find("simulated time"), std::string::npos) << "no report: " << r.err;
        const std::string says = c.option + ": writing '/dev/full' failed: No space left on device";
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("stopped at the time limit") == std::string::npos, c.duringRun) << r.err;
    }
}

}  // namespace
}  // namespace vostrel::observe_test
