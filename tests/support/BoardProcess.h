// BoardProcess.h - the board program run as its users run it: to the end
// with its output kept, or in the background with its standard error read
// as it comes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vostrel::test {

// The firmware image of the target build.
std::string firmwarePath();
bool firmwareBuilt();

// A file name in the test's temporary directory, unique to this test and
// process (ctest runs tests side by side).
std::string tempPath(const std::string& what);

std::string slurp(const std::string& path);

struct Finished {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out, err;
};

// Runs the board program with `args` (the image included), standard input
// from /dev/null, and waits for it.
Finished runBoard(const std::vector<std::string>& args);

// The board program in the background, standard input from /dev/null,
// standard output discarded, standard error on a pipe.
class BoardProcess {
public:
    explicit BoardProcess(const std::vector<std::string>& args);
    ~BoardProcess();  // kills it if it still runs
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The next whole line of standard error, without its newline; nullopt
    // at the end or after `seconds`.
    std::optional<std::string> errLine(double seconds);
    // Standard error as far as errLine has read it.
    const std::string& errSoFar() const { return errText_; }
    void signal(int number);
    // Waits for the end; `err` holds all of standard error.
    Finished wait();

private:
    bool fill(double seconds);

    pid_t pid_ = -1;
    int err_ = -1;
    std::string errText_;
    size_t errRead_ = 0;  // what errLine has given out
};

}  // namespace vostrel::test
