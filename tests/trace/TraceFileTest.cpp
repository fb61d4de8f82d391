// Output files: a path that cannot be created and a disk that fills up both
// give an error that names the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "TraceFile.h"

namespace vostrel::trace::test {
namespace {

// Only runtime_error is turned into text; another type of exception passes through and fails the
// test. If nothing is thrown, the fixed text returned lacks the file name, so the checks on the
// message fail.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(TraceFile, APathThatCannotBeCreatedNamesTheFileAndTheReason) {
    const std::string path = "/nonexistent-dir/run.vcd";
    const std::string m = messageOf([&] { TraceFile f(path); });
    EXPECT_NE(m.find(path), std::string::npos) << m;
    EXPECT_NE(m.find("No such file or directory"), std::string::npos) << m;
}

TEST(TraceFile, AFullDiskIsReportedWhenTheFileIsClosed) {
    // On Linux this device opens normally but refuses every write with "no space left", so the
    // constructor succeeds and the error comes later.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TraceFile f("/dev/full");
    // The 2,000,000 bytes far exceed a usual stream buffer, so writes fail during the loop. The
    // loop must still run through, with the error kept until close.
    for (int i = 0; i < 100000; ++i) f.stream() << "a line of the trace\n";
    const std::string m = messageOf([&] { f.close(); });
    EXPECT_NE(m.find("/dev/full"), std::string::npos) << m;
}

TEST(TraceFile, WritesWhatItIsGiven) {
    // The process id keeps test runs at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("vostrel-trace-file-" + std::to_string(::getpid()) + ".txt");
    {
        TraceFile f(path.string());
        f.stream() << "first\nsecond\n";
        f.close();
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "first\nsecond\n");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace vostrel::trace::test
