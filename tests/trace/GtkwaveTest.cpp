// GTKWave's own tools read the board's trace: vcd2fst converts it to FST
// and fst2vcd writes it back, and every signal comes back with the same
// changes at the same times (see GtkwaveTools.h).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "BoardTrace.h"
#include "Dac.h"
#include "GtkwaveTools.h"
#include "Scenario.h"
#include "VcdReader.h"

namespace vostrel::trace::test {
namespace {

namespace fs = std::filesystem;

TEST(Gtkwave, TheBoardTraceSurvivesARoundTripThroughFst) {
    const fs::path dir = fs::temp_directory_path() / ("vostrel-gtkwave-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path vcdPath = dir / "run.vcd";
    {
        std::ofstream out(vcdPath);
        BoardTrace trace(out, {&board::Dac::levelFor});
        Scenario s;
        s.results = 300;
        s.sinks = {&trace};
        trace.finish(runScenario(s));
    }
    const FstRoundTrip trip = roundTripThroughFst(vcdPath, dir);
    if (!trip.missing.empty()) {
        if (inCi()) FAIL() << trip.missing;
        GTEST_SKIP() << trip.missing;
    }
    ASSERT_EQ(trip.failure, "");
    const Vcd ours = readVcdFile(vcdPath.string());
    const Vcd theirs = readVcdFile(trip.back.string());
    EXPECT_EQ(theirs.timescale, "10fs");
    expectSameTrace(ours, theirs);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vostrel::trace::test
