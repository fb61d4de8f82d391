/*
 * Ties one recording of a run to the files made from it. The constructor loads the debug
 * information and opens the requested files, attach() starts the counting, and finish() writes
 * from the counts and disconnects the core. The run must still exist at finish(), because the
 * writers read its machine.
 */
#include "CoverageOutputs.h"

#include <optional>
#include <stdexcept>

#include "CoverageRecording.h"
#include "TraceFile.h"

namespace vostrel::emu::coverage {

struct CoverageOutputs::State {
    explicit State(const CoverageRequest& r) : request(r), recording(r.image) {}
    CoverageRequest request;
    CoverageRecording recording;
    std::unique_ptr<trace::TraceFile> coverageFile, profileFile;
    bool attached = false;
};

CoverageOutputs::CoverageOutputs(const CoverageRequest& request) {
    // Both outputs share the debug information; with both requested, a failure to read it is
    // reported under --coverage.
    const char* option = request.coverage.empty() ? "--profile" : "--coverage";
    try {
        state_ = std::make_unique<State>(request);
    } catch (const DebugInfoError& e) {
        throw std::runtime_error(std::string(option) + ": " + e.what());
    }
    if (!request.coverage.empty()) state_->coverageFile = trace::openOutput("--coverage", request.coverage, request.coverageFd);
    if (!request.profile.empty()) state_->profileFile = trace::openOutput("--profile", request.profile, request.profileFd);
}

// The run may be gone already (the board program makes it after the outputs).
CoverageOutputs::~CoverageOutputs() = default;

void CoverageOutputs::attach(BoardRun& run) {
    state_->recording.attach(run);
    state_->attached = true;
}

std::string CoverageOutputs::summary() const { return state_->profileFile ? state_->recording.summary() : ""; }

std::vector<std::string> CoverageOutputs::finish() {
    std::vector<std::string> problems;
    State& s = *state_;
    // Never attached or already finished: nothing is written and no problem is reported.
    if (!s.attached) return problems;
    const auto attempt = [&](const char* option, trace::TraceFile& file, const std::function<void()>& write) {
        if (auto problem = trace::finishOutput(option, file, write)) problems.push_back(std::move(*problem));
    };
    // A problem returned for the first file does not keep the second from being written.
    if (s.coverageFile)
        attempt("--coverage", *s.coverageFile,
                [&] { s.recording.writeCoverage(s.coverageFile->stream(), s.request.allFiles); });
    if (s.profileFile)
        attempt("--profile", *s.profileFile, [&] { s.recording.writeProfile(s.profileFile->stream()); });
    s.recording.detach();
    s.attached = false;
    return problems;
}

}  // namespace vostrel::emu::coverage
