// CoverageOutputs.h - the board program's --coverage (an lcov tracefile)
// and --profile (callgrind's format) of one run: the files created before
// the run, the counts taken from the core as it runs, both written at the
// end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BoardRun.h"
#include "DebugInfo.h"

namespace vostrel::emu::coverage {

struct CoverageRequest {
    std::string image;     // the image's file: its debug information
    std::string coverage;  // lcov tracefile; empty = none
    bool allFiles = false; // the C library's and compiler's files too
    std::string profile;   // callgrind profile; empty = none
    // Descriptors already open for writing, taken over; -1: open the path.
    int coverageFd = -1, profileFd = -1;
};

class CoverageOutputs {
public:
    // Reads the image's debug information and creates the files. Throws
    // std::runtime_error naming the option.
    explicit CoverageOutputs(const CoverageRequest& request);
    ~CoverageOutputs();
    CoverageOutputs(const CoverageOutputs&) = delete;
    CoverageOutputs& operator=(const CoverageOutputs&) = delete;

    // From before the first instruction; once. Until finish() the core
    // reports to the outputs: the run must not go on after they are gone.
    void attach(BoardRun& run);
    // The most expensive functions, for the report; empty without --profile.
    std::string summary() const;
    // Writes and closes the files, and lets the run go: one message per
    // file that failed.
    std::vector<std::string> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vostrel::emu::coverage
