// GdbBatch.cpp - spawning GDB and collecting what it printed.
#include "GdbBatch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vostrel::gdb::test {

std::optional<std::string> findGdbMultiarch() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the current directory.
        std::string candidate = (dir.empty() ? "." : dir) + "/gdb-multiarch";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Starts GDB at once and returns without waiting. Its output goes to a file, not a pipe, so GDB
// cannot block on a full pipe while nobody reads.
GdbBatch::GdbBatch(const std::string& gdb, const std::vector<std::string>& commands, const std::string& file) {
    char outputTemplate[] = "/tmp/gdb-batch-XXXXXX";
    int out = ::mkstemp(outputTemplate);
    if (out < 0) throw std::runtime_error("GdbBatch: cannot create an output file in /tmp");
    // Copied only now because mkstemp writes the real name over the X's.
    outputPath_ = outputTemplate;

    std::vector<std::string> args = {gdb, "-nx", "-batch"};
    if (!file.empty()) args.push_back(file);
    for (const std::string& command : commands) {
        args.push_back("-ex");
        args.push_back(command);
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change until the spawn is done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both streams share one open file and its offset, so messages and errors land in the order
    // written.
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    // posix_spawn returns its error number. pid_ goes to -1 because a failed spawn leaves it
    // unspecified.
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("GdbBatch: cannot start " + gdb);
    }
}

GdbBatch::~GdbBatch() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!outputPath_.empty()) ::unlink(outputPath_.c_str());
}

void GdbBatch::interrupt() {
    // The guard matters: pid_ is -1 once GDB is reaped, and kill with -1 signals every process the
    // caller may signal.
    if (pid_ > 0) ::kill(pid_, SIGINT);
}

// Polls every 10 ms until GDB ends or the timeout passes, then kills it. The status stays -1 after
// a timeout or a death by signal, and in a second call, which only reads the output again.
GdbBatch::Result GdbBatch::wait(std::chrono::seconds timeout) {
    Result result{{}, -1};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // The pid is reaped and may be reused, so interrupt() and the destructor must not
            // signal it any more.
            pid_ = -1;
        } else if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Read only once GDB is gone, so everything it wrote is there, even after a timeout.
    std::ifstream in(outputPath_);
    std::ostringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

}  // namespace vostrel::gdb::test
