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

namespace {

std::unique_ptr<trace::TraceFile> create(const char* option, const std::string& path, int fd) {
    if (fd >= 0) return std::make_unique<trace::TraceFile>(fd, path, true);
    try {
        return std::make_unique<trace::TraceFile>(path);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(option) + ": " + e.what());
    }
}

}  // namespace

CoverageOutputs::CoverageOutputs(const CoverageRequest& request) {
    const char* option = request.coverage.empty() ? "--profile" : "--coverage";
    try {
        state_ = std::make_unique<State>(request);
    } catch (const DebugInfoError& e) {
        throw std::runtime_error(std::string(option) + ": " + e.what());
    }
    if (!request.coverage.empty()) state_->coverageFile = create("--coverage", request.coverage, request.coverageFd);
    if (!request.profile.empty()) state_->profileFile = create("--profile", request.profile, request.profileFd);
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
    if (!s.attached) return problems;
    auto attempt = [&](const char* option, trace::TraceFile& file, auto&& write) {
        try {
            write(file.stream());
            file.close();
        } catch (const std::exception& e) {
            // The file knows why a write failed, with its name.
            const auto why = file.failure();
            problems.push_back(std::string(option) + ": " + (why ? *why : std::string(e.what())));
        }
    };
    if (s.coverageFile)
        attempt("--coverage", *s.coverageFile,
                [&](std::ostream& out) { s.recording.writeCoverage(out, s.request.allFiles); });
    if (s.profileFile)
        attempt("--profile", *s.profileFile, [&](std::ostream& out) { s.recording.writeProfile(out); });
    s.recording.detach();
    s.attached = false;
    return problems;
}

}  // namespace vostrel::emu::coverage
