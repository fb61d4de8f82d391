// Nothing given to the board is lost: no output goes over the image, a CSV
// input or another output, however it is named; a refused run touches no
// file; a reader that goes away, or a standard stream closed at the start,
// neither kills the board silently nor sends bytes astray; and input that
// the firmware does not take stays with its sender.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "BoardProcess.h"

extern char** environ;

namespace vostrel::observe_test {
namespace {

using namespace vostrel::test;
namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The board program with its standard streams as `setUp` arranges them
// (stderr into a file, unless it says otherwise).
Finished spawnBoard(std::vector<std::string> args, const std::function<void(posix_spawn_file_actions_t&)>& setUp,
                    const std::function<void(pid_t)>& whileRunning = nullptr) {
    args.insert(args.begin(), VOSTREL_BOARD_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errPath = tempPath("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    setUp(actions);
    pid_t pid = 0;
    Finished result;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    if (whileRunning) whileRunning(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = slurp(errPath);
    std::remove(errPath.c_str());
    return result;
}

class UserFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!firmwareBuilt()) GTEST_SKIP() << firmwarePath() << " is not built";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy_file(firmwarePath(), image_);
        writeFile(csv_, "0,0.1\n1,0.9\n");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string in(const std::string& name) const { return dir_ + "/" + name; }
    // Every file in the directory with its bytes.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::directory_iterator(dir_))
            all[entry.path().filename().string()] = entry.is_symlink() ? "-> " + fs::read_symlink(entry).string()
                                                                       : slurp(entry.path().string());
        return all;
    }

    const std::string dir_ = tempPath("files");
    const std::string image_ = in("fw.elf");
    const std::string csv_ = in("in.csv");
};

// Each clash is one line naming both options, exit status 2, and not a byte
// of any file changed or a file made.
TEST_F(UserFiles, NoOutputGoesOverAnInputOrAnotherOutput) {
    fs::create_symlink("fw.elf", in("link.elf"));
    fs::create_hard_link(csv_, in("hard.csv"));
    fs::create_symlink("new.vcd", in("dangling"));
    writeFile(in("old.txt"), "kept\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } const cases[] = {
        {{"--trace", image_}, "--trace: " + image_ + " is also the IMAGE file"},
        {{"--uart", "file:" + image_}, "--uart: " + image_ + " is also the IMAGE file"},
        {{"--trace-mmio", in("link.elf")}, "--trace-mmio: " + in("link.elf") + " is also the IMAGE file"},
        {{"--trace-pins", in("link.elf")}, "--trace-pins: " + in("link.elf") + " is also the IMAGE file"},
        {{"--adc0", "csv:" + csv_, "--trace-pins", in("hard.csv")}, "--trace-pins: " + in("hard.csv") + " is also the --adc0 file"},
        {{"--plot", dir_ + "/./fw.elf"}, "is also the IMAGE file"},
        {{"--adc0", "csv:" + csv_, "--plot", csv_}, "--plot: " + csv_ + " is also the --adc0 file"},
        {{"--adc1", "csv:" + csv_, "--trace", in("hard.csv")}, "--trace: " + in("hard.csv") + " is also the --adc1 file"},
        {{"--uart", "file:" + in("old.txt"), "--trace", in("old.txt")}, "--trace: " + in("old.txt") + " is also the --uart file"},
        {{"--uart", "file:" + in("x"), "--trace", in("x")}, "--trace: " + in("x") + " is also the --uart file"},
        {{"--trace", in("new.vcd"), "--plot", in("dangling")}, "--plot: " + in("dangling") + " is also the --trace file"},
    };
    const auto before = contents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {image_, "--speed", "max", "--seconds", "0.1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished r = runBoard(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(contents(), before);
    }
}

// Whatever refuses the run, refuses it before a file is created or emptied.
TEST_F(UserFiles, ARefusedRunTouchesNothing) {
    writeFile(in("keep.txt"), "the user's own text\n");
    writeFile(in("keep.vcd"), "an older trace\n");
    const std::vector<std::string> keep = {"--uart", "file:" + in("keep.txt"), "--trace", in("keep.vcd"),
                                           "--trace-mmio", in("new.log")};
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } const cases[] = {
        {{"--plot", in("x.png")}, "PNG is not supported"},
        {{"--plot", "/no/such/dir/x.svg"}, "--plot: cannot create '/no/such/dir/x.svg'"},
        {{"--adc0", "sine:1e308:1"}, "--adc0"},
        {{"--seconds", ""}, "--seconds"},
        {{"--gdb", "http"}, "--gdb"},
        {{"--uart-in", "a@2", "--uart-in", "b@1"}, "--uart-in"},
        {{"--adc1", "csv:/no/such.csv"}, "--adc1"},
    };
    const auto before = contents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {image_, "--speed", "max", "--seconds", "0.1"};
        args.insert(args.end(), keep.begin(), keep.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished r = runBoard(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(contents(), before);
    }
    // The same outputs accepted: written now.
    const Finished r = runBoard({image_, "--speed", "max", "--seconds", "0.5", "--uart", "file:" + in("keep.txt"),
                                 "--trace", in("keep.vcd")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(in("keep.txt")).rfind("Val0=", 0), 0u);
    EXPECT_NE(slurp(in("keep.vcd")).find("$timescale"), std::string::npos);
}

// An output named by a link to no file yet: a refused run leaves no file at
// the link's target either; an accepted one writes there.
TEST_F(UserFiles, ALinkToNoFileGetsNoFileFromARefusedRun) {
    fs::create_symlink("made.vcd", in("dangling.vcd"));
    fs::create_symlink(in("dangling.vcd"), in("link-to-link.vcd"));
    const auto before = contents();
    for (const char* name : {"dangling.vcd", "link-to-link.vcd"}) {
        SCOPED_TRACE(name);
        const Finished r = runBoard(
            {image_, "--speed", "max", "--seconds", "0.1", "--trace", in(name), "--plot", "/no/such/dir/x.svg"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("--plot: cannot create"), std::string::npos) << r.err;
        EXPECT_EQ(contents(), before);
    }
    const Finished r = runBoard({image_, "--speed", "max", "--seconds", "0.1", "--trace", in("link-to-link.vcd")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(in("made.vcd")).find("$timescale"), std::string::npos);
}

// `vostrel-board IMAGE | head -c 100`: the report, the terminal as it was,
// status 5, not a silent death by SIGPIPE.
TEST_F(UserFiles, AReaderThatGoesAwayEndsTheRunWithTheReport) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const Finished r = spawnBoard(
        {image_, "--speed", "max"},
        [&](posix_spawn_file_actions_t& a) {
            posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_adddup2(&a, pipeFds[1], 1);
            posix_spawn_file_actions_addclose(&a, pipeFds[0]);
        },
        [&](pid_t) {
            close(pipeFds[1]);
            char some[100];
            size_t got = 0;
            while (got < sizeof some) {
                const ssize_t n = read(pipeFds[0], some + got, sizeof some - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            close(pipeFds[0]);  // the reader is gone
        });
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("stopped: --uart: writing 'standard output' failed: Broken pipe"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("simulated time"), std::string::npos) << r.err;
}

// `>&-`: the first file the board opens would get descriptor 1.
TEST_F(UserFiles, AClosedStandardOutputGetsNoBytesAstray) {
    const auto closedStdout = [](posix_spawn_file_actions_t& a) {
        posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addclose(&a, 1);
    };
    Finished r = spawnBoard({image_, "--speed", "max", "--seconds", "0.5", "--trace", in("t.vcd")}, closedStdout);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--uart: standard output is closed"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(in("t.vcd")));

    r = spawnBoard({image_, "--speed", "max", "--seconds", "0.5", "--trace", in("t.vcd"), "--uart",
                    "file:" + in("u.txt")},
                   closedStdout);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string vcd = slurp(in("t.vcd"));
    EXPECT_EQ(vcd.find("Val0="), std::string::npos);
    EXPECT_NE(vcd.find("$enddefinitions"), std::string::npos);
    EXPECT_EQ(slurp(in("u.txt")).rfind("Val0=", 0), 0u);
}

// `yes | vostrel-board ...`: the board reads only what the firmware takes,
// so the rest waits in the pipe (and the board's memory stays small).
TEST_F(UserFiles, InputTheFirmwareDoesNotTakeStaysWithItsSender) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);  // the board may end first
    size_t accepted = 0;
    const Finished r = spawnBoard(
        {image_, "--speed", "max", "--seconds", "20"},
        [&](posix_spawn_file_actions_t& a) {
            posix_spawn_file_actions_adddup2(&a, pipeFds[0], 0);
            posix_spawn_file_actions_addopen(&a, 1, "/dev/null", O_WRONLY, 0);
        },
        [&](pid_t) {
            close(pipeFds[0]);
            fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
            const std::string lots(1 << 16, 'y');
            // Offer far more than the firmware takes in 20 s (one character
            // a pass) for as long as the board runs.
            for (int round = 0; round < 400; ++round) {
                const ssize_t n = write(pipeFds[1], lots.data(), lots.size());
                if (n > 0) accepted += static_cast<size_t>(n);
                if (n < 0 && errno == EPIPE) break;
                usleep(1000);
            }
            close(pipeFds[1]);
        });
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(r.status, 0) << r.err;
    // The pipe's own buffer, and a little the board holds for the firmware.
    EXPECT_LT(accepted, size_t{1} << 17) << r.err;
    EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace vostrel::observe_test
