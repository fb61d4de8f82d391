// GdbBatch.h - runs gdb-multiarch in batch mode, as a user would from a
// script, so tests can check what a real GDB makes of our server. Output
// (stdout and stderr together) goes to a temporary file read at the end.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vostrel::gdb::test {

// The gdb-multiarch on PATH, if there is one.
std::optional<std::string> findGdbMultiarch();

class GdbBatch {
public:
    // gdb-multiarch -nx -batch [file] -ex command... with stdin from /dev/null.
    GdbBatch(const std::string& gdb, const std::vector<std::string>& commands, const std::string& file = {});
    ~GdbBatch();
    GdbBatch(const GdbBatch&) = delete;
    GdbBatch& operator=(const GdbBatch&) = delete;

    // What the user's Ctrl-C does: SIGINT to GDB, which passes it on to the
    // running target.
    void interrupt();

    struct Result {
        std::string output;
        int exitStatus;  // -1: killed after the timeout
    };
    Result wait(std::chrono::seconds timeout);

private:
    pid_t pid_ = -1;
    std::string outputPath_;
};

}  // namespace vostrel::gdb::test
