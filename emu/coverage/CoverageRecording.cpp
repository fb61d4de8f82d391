/*
 * Ties one emulated run to its image's debug information. attach() puts a recorder on the
 * machine's core, and the output methods turn its counts into an lcov tracefile, a callgrind
 * profile or a short text. Each output takes a new snapshot of the counts, so the run can continue
 * afterwards. Before attach() they write nothing or return an empty string.
 */
#include "CoverageRecording.h"

#include <vector>

#include "ExecutionRecorder.h"
#include "LcovWriter.h"
#include "Profile.h"

namespace vostrel::emu::coverage {

std::unique_ptr<ExecutionRecorder> recorderFor(const Machine& machine, const DebugInfo& debug) {
    std::vector<ExecutionRecorder::Function> functions;
    for (const DebugFunction& f : debug.functions()) functions.push_back({f.low, f.high});
    std::vector<ExecutionRecorder::Statement> statements;
    for (const StatementStart& start : debug.statementStarts()) {
        const DebugInfo::Content content = debug.contentAt(start.address);
        const LineRange* range = debug.rangeAt(start.address);
        // Data words and addresses without a line are left out. The end of the line range goes
        // along because it bounds the recorder's search for leading conditional instructions.
        if (content == DebugInfo::Content::Data || !range) continue;
        statements.push_back({start.address, range->end, content == DebugInfo::Content::Thumb});
    }
    return std::make_unique<ExecutionRecorder>(machine, functions, statements);
}

CoverageRecording::CoverageRecording(const std::string& imagePath)
    : imagePath_(imagePath), debug_(DebugInfo::fromFile(imagePath)) {}

CoverageRecording::~CoverageRecording() = default;

void CoverageRecording::attach(BoardRun& run) {
    recorder_ = recorderFor(run.machine(), debug_);
    run_ = &run;
    run.machine().setBlockObserver(recorder_.get());
}

void CoverageRecording::detach() {
    // Only the observer is removed: run_ and recorder_ stay set, so an output asked for later
    // still reads the machine.
    if (run_) run_->machine().setBlockObserver(nullptr);
}

void CoverageRecording::writeCoverage(std::ostream& out, bool allFiles) const {
    if (!run_) return;
    const Machine& machine = run_->machine();
    // Register 15 is the PC: it tells the recorder where control went after the last block, whose
    // exit is otherwise still undecided.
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
