// CoverageRecording.h - one run's coverage and profile: the image's debug
// information and the counts that the run's core gives from the moment the
// recording is attached, written out whenever asked (the run may go on).
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "BoardRun.h"
#include "DebugInfo.h"

namespace vostrel::emu::coverage {

class ExecutionRecorder;

// A recorder on the machine's core that counts the image's functions and
// statements.
std::unique_ptr<ExecutionRecorder> recorderFor(const Machine& machine, const DebugInfo& debug);

class CoverageRecording {
public:
    // Throws DebugInfoError naming the image.
    explicit CoverageRecording(const std::string& imagePath);
    ~CoverageRecording();  // leaves the run alone: it may be gone already
    CoverageRecording(const CoverageRecording&) = delete;
    CoverageRecording& operator=(const CoverageRecording&) = delete;

    // Once, before the first instruction. The core reports to the recording
    // until detach(): a run that goes on must not outlive it (make the
    // recording before the run, so that it goes after it).
    void attach(BoardRun& run);
    void detach();

    // The lcov tracefile: the project's own files, or all.
    void writeCoverage(std::ostream& out, bool allFiles) const;
    // The callgrind profile.
    void writeProfile(std::ostream& out) const;
    // The five functions with the most instructions, for the report.
    std::string summary() const;

private:
    std::string imagePath_;
    DebugInfo debug_;
    BoardRun* run_ = nullptr;
    std::unique_ptr<ExecutionRecorder> recorder_;
};

}  // namespace vostrel::emu::coverage
