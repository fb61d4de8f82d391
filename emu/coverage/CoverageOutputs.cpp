#include "CoverageOutputs.h"

#include <optional>
#include <stdexcept>

#include "ExecutionRecorder.h"
#include "LcovWriter.h"
#include "Profile.h"
#include "TraceFile.h"

namespace vostrel::emu::coverage {

struct CoverageOutputs::State {
    CoverageRequest request;
    DebugInfo debug;
    std::unique_ptr<trace::TraceFile> coverageFile, profileFile;
    BoardRun* run = nullptr;
    std::unique_ptr<ExecutionRecorder> recorder;

    ExecutionCounts counts() const { return recorder->counts(run->machine().reg(15)); }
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
    DebugInfo debug;
    try {
        debug = DebugInfo::fromFile(request.image);
    } catch (const DebugInfoError& e) {
        throw std::runtime_error(std::string(option) + ": " + e.what());
    }
    state_ = std::make_unique<State>(State{request, std::move(debug), nullptr, nullptr, nullptr, nullptr});
    if (!request.coverage.empty()) state_->coverageFile = create("--coverage", request.coverage, request.coverageFd);
    if (!request.profile.empty()) state_->profileFile = create("--profile", request.profile, request.profileFd);
}


// The run may be gone already (the board program makes it after the outputs).
CoverageOutputs::~CoverageOutputs() = default;

void CoverageOutputs::attach(BoardRun& run) {
    std::vector<ExecutionRecorder::Function> functions;
    for (const DebugFunction& f : state_->debug.functions()) functions.push_back({f.low, f.high});
    state_->run = &run;
    state_->recorder = std::make_unique<ExecutionRecorder>(run.machine(), functions);
    run.machine().setBlockObserver(state_->recorder.get());
}

void CoverageOutputs::detach() {
    if (state_->run && state_->recorder) state_->run->machine().setBlockObserver(nullptr);
    state_->run = nullptr;
}

std::string CoverageOutputs::summary() const {
    if (!state_->profileFile || !state_->run) return {};
    const ExecutionCounts counts = state_->counts();
    return Profile(state_->run->image(), state_->debug, counts).summary();
}

std::vector<std::string> CoverageOutputs::finish() {
    std::vector<std::string> problems;
    State& s = *state_;
    if (!s.run) return problems;
    const ExecutionCounts counts = s.counts();
    auto attempt = [&](const char* option, trace::TraceFile& file, auto&& write) {
        try {
            write(file.stream());
            file.close();
        } catch (const std::exception& e) {
            problems.push_back(std::string(option) + ": " + e.what());
        }
    };
    if (s.coverageFile)
        attempt("--coverage", *s.coverageFile, [&](std::ostream& out) {
            const Machine& machine = s.run->machine();
            writeLcov(out, s.debug, counts, [&machine](uint32_t a) { return machine.readWord(a); },
                      LcovOptions{s.request.allFiles});
        });
    if (s.profileFile)
        attempt("--profile", *s.profileFile, [&](std::ostream& out) {
            Profile(s.run->image(), s.debug, counts).writeCallgrind(out, s.request.image);
        });
    detach();
    return problems;
}

}  // namespace vostrel::emu::coverage
