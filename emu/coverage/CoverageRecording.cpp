#include "CoverageRecording.h"

#include <vector>

#include "ExecutionRecorder.h"
#include "LcovWriter.h"
#include "Profile.h"

namespace vostrel::emu::coverage {

CoverageRecording::CoverageRecording(const std::string& imagePath)
    : imagePath_(imagePath), debug_(DebugInfo::fromFile(imagePath)) {}

CoverageRecording::~CoverageRecording() = default;

void CoverageRecording::attach(BoardRun& run) {
    std::vector<ExecutionRecorder::Function> functions;
    for (const DebugFunction& f : debug_.functions()) functions.push_back({f.low, f.high});
    recorder_ = std::make_unique<ExecutionRecorder>(run.machine(), functions);
    run_ = &run;
    run.machine().setBlockObserver(recorder_.get());
}

void CoverageRecording::detach() {
    if (run_) run_->machine().setBlockObserver(nullptr);
}

void CoverageRecording::writeCoverage(std::ostream& out, bool allFiles) const {
    if (!run_) return;
    const Machine& machine = run_->machine();
    writeLcov(out, debug_, recorder_->counts(machine.reg(15)), [&machine](uint32_t a) { return machine.readWord(a); },
              LcovOptions{allFiles});
}

void CoverageRecording::writeProfile(std::ostream& out) const {
    if (!run_) return;
    const ExecutionCounts counts = recorder_->counts(run_->machine().reg(15));
    Profile(run_->image(), debug_, counts).writeCallgrind(out, imagePath_);
}

std::string CoverageRecording::summary() const {
    if (!run_) return {};
    const ExecutionCounts counts = recorder_->counts(run_->machine().reg(15));
    return Profile(run_->image(), debug_, counts).summary();
}

}  // namespace vostrel::emu::coverage
