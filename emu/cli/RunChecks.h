// RunChecks.h - a run of the board program judged as it goes: texts the
// UART must send in order (--expect-text) or must never send (--fail-text),
// a limit in simulated time (--timeout), and a scenario's steps
// (--scenario). The checks are waits on the driven board, as a program
// driving it makes them: each run goes to the next moment a check must
// look, watching the UART's bytes as they come. The checks end the run as
// soon as they are decided, and the exit status says how it went.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoardRun.h"
#include "DrivenBoard.h"
#include "Scenario.h"
#include "TextWatch.h"

namespace vostrel::emu {

// Exit statuses of a judged run, beyond the board program's own.
namespace exit_status {
constexpr int kFailText = 6;       // a --fail-text appeared
constexpr int kTimeout = 7;        // --timeout passed first (the default of --timeout-exit-code)
constexpr int kStepFailed = 8;     // a scenario step failed
constexpr int kUnfinished = 9;     // the run ended otherwise before every text was seen and every step ran
}  // namespace exit_status

struct ChecksPlan {
    std::vector<std::string> expectTexts, failTexts;
    std::optional<Cycles> timeout;
    int timeoutStatus = exit_status::kTimeout;
    std::optional<Scenario> scenario;
    bool active() const { return !expectTexts.empty() || !failTexts.empty() || timeout || scenario; }
};

class RunChecks {
public:
    explicit RunChecks(ChecksPlan plan);
    RunChecks(const RunChecks&) = delete;
    RunChecks& operator=(const RunChecks&) = delete;
    ~RunChecks();

    // Runs `board` (a hosted one) until the checks are decided or the run
    // ends otherwise: at `stopAt`, after its lines, by the firmware, by a
    // stop its host asked for, by the emulator's failure. Returns how, as
    // the board program reports a run's end.
    RunEnd run(drive::DrivenBoard& board, std::optional<Cycles> stopAt);

    // Why the run stopped, when the checks stopped it.
    std::optional<std::string> stopDescription() const;
    // The verdict for the report: each expected text with the time it was
    // seen, and what failed or is still awaited. One line each.
    std::vector<std::string> report() const;
    // The exit status: the board's own when it is not 0 (a fault, a failed
    // exit), else the verdict's.
    int exitStatus(int boardStatus) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vostrel::emu
