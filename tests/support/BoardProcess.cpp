/*
 * Spawns the board program with posix_spawn and hands back its exit status and output, either in
 * one blocking call or through an object that streams standard error. runBoard sends both outputs
 * to temporary files and reads them once the child has ended, so a full pipe can't stall it.
 * BoardProcess holds a pipe instead: fill moves bytes from it into errText_, and errLine and wait
 * both drain it through fill. A pid_ or err_ of -1 means there is no child left to signal or no
 * pipe left to read, and the methods test for that first.
 */
#include "BoardProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace vostrel::test {
namespace {

// The pointers lead into the strings of `args`, so that vector must stay alive and unchanged until
// the spawn is done. The closing null is how the child's argument list ends.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// An exit with 3 gives 3; death by SIGKILL (9) gives 137.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

std::string firmwarePath() { return std::string(VOSTREL_TARGET_DIR) + "/VostrelEx/VostrelEx.elf"; }
bool firmwareBuilt() { return std::filesystem::exists(firmwarePath()); }

std::string tempPath(const std::string& what) {
    // Outside a test (in a suite's set-up) the suite's name.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    std::string name = test ? std::string(test->test_suite_name()) + "_" + test->name()
                            : std::string(suite ? suite->name() : "outside");
    // Parameterised tests have '/' in their names, which would otherwise read as directories in
    // the path.
    for (char& c : name)
        if (c == '/') c = '_';
    return ::testing::TempDir() + "/board_" + name + "_" + std::to_string(getpid()) + "_" + what;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

Finished runBoard(const std::vector<std::string>& args) {
    std::vector<std::string> all = {VOSTREL_BOARD_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    const std::string outPath = tempPath("stdout"), errPath = tempPath("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = argvOf(all);
    pid_t pid = 0;
    Finished result;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number; the result then keeps its status of -1, which no ended
    // child can give.
    if (spawned != 0) return result;
    int raw = 0;
    waitpid(pid, &raw, 0);
    result.status = statusOf(raw);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

BoardProcess::BoardProcess(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    std::vector<std::string> all = {VOSTREL_BOARD_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv = argvOf(all);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must let go of its write end: while it stays open, read never reports the end of
    // the pipe, even after the child is gone.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return;
    }
    pid_ = pid;
    err_ = pipeFds[0];
}

BoardProcess::~BoardProcess() {
    // The guard matters because kill with a pid of -1 would signal every process it may reach. The
    // waitpid after it reaps the child.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
}

// Reads what standard error has within `seconds`; false at its end.
bool BoardProcess::fill(double seconds) {
    if (err_ < 0) return false;
    pollfd ready{err_, POLLIN, 0};
    // Running out of time isn't the end of the stream, so it returns true with nothing added; only
    // a read that yields no bytes closes the pipe and returns false.
    if (poll(&ready, 1, static_cast<int>(seconds * 1000)) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(err_, buffer, sizeof buffer);
    if (n <= 0) {
        close(err_);
        err_ = -1;
        return false;
    }
    errText_.append(buffer, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> BoardProcess::errLine(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // With "ab\ncd" buffered, this gives out "ab" and moves errRead_ to 3; "cd" waits there
        // until its newline arrives.
        const size_t end = errText_.find('\n', errRead_);
        if (end != std::string::npos) {
            std::string line = errText_.substr(errRead_, end - errRead_);
            errRead_ = end + 1;
            return line;
        }
        // The time left is worked out anew on each turn, so a line that comes in several pieces
        // still shares one deadline.
        const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !fill(left)) return std::nullopt;
    }
}

void BoardProcess::signal(int number) {
    if (pid_ > 0) kill(pid_, number);
}

Finished BoardProcess::wait() {
    Finished result;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Slices of one second let the deadline be checked even when the child is silent; fill returns
    // false once the pipe has ended.
    while (std::chrono::steady_clock::now() < until && fill(1)) {
    }
    // A pipe still open here means the loop stopped at the deadline, as fill sets err_ to -1 at
    // the end of the stream.
    if (err_ >= 0) {
        ADD_FAILURE() << "the board program did not end within two minutes; killed";
        signal(SIGKILL);
    }
    if (pid_ > 0) {
        int raw = 0;
        waitpid(pid_, &raw, 0);
        result.status = statusOf(raw);
        // Once reaped, the pid may be given to another process, so the destructor and signal must
        // not use it again.
        pid_ = -1;
    }
    result.err = errText_;
    return result;
}

}  // namespace vostrel::test
