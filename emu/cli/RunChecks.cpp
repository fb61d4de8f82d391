/*
 * Judges a run while it happens, with one State shared between the loop in run() and the byte
 * watch. The loop first carries out the scenario steps that need no more time, then lets the board
 * run to the nearest limit: the stop time, the timeout or the end of the started step. Meanwhile
 * the UART's bytes go through hear(), which can stop the board early and leaves its result in
 * State for the loop to pick up. The first verdict stands, and the description, the report and the
 * exit status are read from it afterwards.
 */
#include "RunChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Printable.h"
#include "RunReport.h"
#include "UnreadOutput.h"

namespace vostrel::emu {
namespace {

using drive::UnreadOutput;  // what the UART sent that no wait-serial has taken yet

// A failed wait names at most this many of the last bytes sent.
constexpr size_t kShownBytes = 200;

std::string seconds(Cycles when) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", board::secondsAt(when));
    return text;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// Bytes as a C string literal would write them: nothing in it moves the
// terminal's cursor or starts an escape sequence, and the line stays one.
std::string escaped(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                text += c;
            } else {
                char hex[8];
                // The cast keeps a byte such as 0xe9 at two digits; where char is signed, it would
                // otherwise widen to a negative int and print as ffffffe9.
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                text += hex;
            }
        }
    }
    return text;
}

// What the UART sent since the previous wait, for a wait that failed.
std::string sentSince(const UnreadOutput& output) {
    const std::string since = output.anyTaken() ? "since the previous wait" : "since reset";
    const uint64_t count = output.sentSinceTaken();
    if (count == 0) return since + " the UART sent nothing";
    std::string_view bytes = output.untaken();
    std::string which;
    // "The last N" is said when the text is cut, and also when fewer bytes are held than were
    // sent. With 500 sent and 300 held the last 200 are shown; with 500 sent and 120 held, all
    // 120.
    if (bytes.size() > kShownBytes || count > bytes.size()) {
        bytes = bytes.substr(bytes.size() - std::min(bytes.size(), kShownBytes));
        which = ", the last " + std::to_string(bytes.size());
    }
    return since + " the UART sent " + std::to_string(count) + (count == 1 ? " byte" : " bytes") + which + ": \"" +
           escaped(bytes) + "\"";
}

// Running holds until something is settled. Unfinished is set only when the run ended by itself
// with a text or a step still awaited.
enum class Verdict { Running, Passed, FailText, Timeout, StepFailed, Unfinished };

// How one run of the board ended; the emulator's failure is an end like
// any other here, which the report tells.
struct RunOnce {
    RunEnd end;
    bool watched;  // the watch stopped it
};

// lastEnd() is asked after an engine failure too, so the failure comes back as a value and run()
// needs no handler of its own.
RunOnce runOnce(drive::DrivenBoard& board, Cycles until, const drive::Watch* watch) {
    try {
        const drive::Stop stop = board.runUntil(until, watch);
        return {board.lastEnd(), stop == drive::Stop::Output};
    } catch (const drive::EngineError&) {
        return {board.lastEnd(), false};
    }
}

}  // namespace

struct RunChecks::State {
    // Members are initialised in the order they are declared, so plan must stay above texts: the
    // texts are read from plan, once p has been moved from.
    explicit State(ChecksPlan p) : plan(std::move(p)), texts(plan.expectTexts, plan.failTexts) {}

    ChecksPlan plan;
    TextWatch texts;

    Verdict verdict = Verdict::Running;
    bool decidedHere = false;  // the checks, not the run, ended it
    Cycles decidedAt = 0;
    std::string failure;  // what failed, for the report

    // The scenario: the step running (or next), its deadline, its match.
    size_t step = 0;
    // True once the current step's wait has begun; stepEnds counts only while this is set.
    bool started = false;
    Cycles stepEnds = 0;
    bool matched = false;
    UnreadOutput unread;

    size_t stepCount() const { return plan.scenario ? plan.scenario->steps.size() : 0; }
    // Null both without a scenario and after its last step, so callers need not tell the two
    // apart.
    const ScenarioStep* current() const { return step < stepCount() ? &plan.scenario->steps[step] : nullptr; }
    std::string describe(const ScenarioStep& s, size_t index) const {
        return "scenario step " + std::to_string(index + 1) + " (" + stepName(s) + ", line " +
               std::to_string(s.line) + ")";
    }
    // Something is awaited: a text, or a step.
    bool pending() const { return texts.awaited() || current(); }
    // Fail texts or a timeout alone give nothing to pass early. Without this test advance() would
    // find nothing pending and pass such a run before it began.
    bool judgesAnything() const { return texts.expectsAny() || plan.scenario; }

    // Only the first decision counts. It also sets decidedHere, which finishUnfinished() leaves
    // alone, so that stopDescription() speaks only of ends the checks brought about.
    void decide(Verdict v, Cycles when, std::string why = {}) {
        if (verdict != Verdict::Running) return;
        verdict = v;
        decidedHere = true;
        decidedAt = when;
        failure = std::move(why);
    }
    // Needs a current step, and must come before step moves on, as the message describes the step
    // at that index.
    void failStep(Cycles when, const std::string& why) {
        decide(Verdict::StepFailed, when, describe(*current(), step) + " failed at " + seconds(when) + ": " + why);
    }

    bool hear(uint8_t byte, Cycles when);
    bool matchNow();
    bool matchUnread();
    void advance(drive::DrivenBoard& board);
    void finishUnfinished(Cycles now);
};

// The awaited text or regex ends with the byte just kept: taken.
bool RunChecks::State::matchNow() {
    const ScenarioStep& s = *current();
    return s.regex ? unread.takeRegex(*s.regex) : unread.takeText(s.text);
}

// At the start of a wait: a match in what came before it.
bool RunChecks::State::matchUnread() {
    const ScenarioStep& s = *current();
    return s.regex ? unread.takeEarlierRegex(*s.regex) : unread.takeEarlierText(s.text);
}

// One byte sent; true when the run is to stop there for the checks.
bool RunChecks::State::hear(uint8_t byte, Cycles when) {
    // Once decided, later bytes change neither the texts nor the kept output, so the report shows
    // them as they were at the verdict.
    if (verdict != Verdict::Running) return false;
    if (texts.hear(byte, when)) {
        if (const auto& failed = texts.failure()) {
            decide(Verdict::FailText, failed->when);
            return true;
        }
        // With no fail text seen, the run passes here only if neither a text nor a step is still
        // awaited; otherwise the same byte goes on to the scenario below.
        if (!pending()) {
            decide(Verdict::Passed, when);
            return true;
        }
    }
    if (!plan.scenario) return false;
    // Kept whatever the current step is, so that a later wait-serial can match output that came
    // before it started.
    unread.keep(byte);
    const ScenarioStep* s = current();
    if (!s || !started) return false;
    if (s->kind == StepKind::ExpectQuiet) {
        failStep(when, "the UART sent a byte (" + hex(byte) + ")");
        return true;
    }
    if (s->kind == StepKind::WaitSerial && !matched && matchNow()) {
        // Stops the board at the matching byte. advance() then sees the match and goes on to the
        // next step at this moment, not at the deadline.
        matched = true;
        return true;
    }
    return false;
}

// Every step that can run now, in order, up to one that needs time.
void RunChecks::State::advance(drive::DrivenBoard& board) {
    // Read once, so the steps carried out in one call share this moment: two delays of 0.5 s end 1
    // s apart from the start only because the second begins in a later call.
    const Cycles now = board.now();
    while (verdict == Verdict::Running && current()) {
        const ScenarioStep& s = *current();
        if (started) {
            // The match is looked at along with the deadline, so a wait whose text has come passes
            // even when now has reached stepEnds.
            if (s.kind == StepKind::WaitSerial && !matched && now >= stepEnds) {
                failStep(now, (s.regex ? "regex " : "") + inQuotes(printable(s.text)) + " was not seen within " + seconds(s.duration) +
                                  "; " + sentSince(unread));
                return;
            }
            // A wait-serial lasts until its match, the other timed steps until stepEnds. For
            // expect-quiet reaching that time is success, since hear() has already failed it if a
            // byte came.
            if (s.kind == StepKind::WaitSerial ? !matched : now < stepEnds) return;
        } else {
            switch (s.kind) {
            case StepKind::Delay:
            case StepKind::ExpectQuiet:
            case StepKind::WaitSerial:
                started = true;
                // A wait is first tried against the output kept from before it. On a hit the next
                // pass of the loop completes the step without any simulated time going by; a delay
                // of 0 ends the same way.
                matched = s.kind == StepKind::WaitSerial && matchUnread();
                stepEnds = board::later(now, s.duration);
                continue;
            case StepKind::WriteSerial: board.send(s.text); break;  // as --uart-in's bytes meet the receiver
            case StepKind::SetInput: board.changeInputs(s.change); break;
            case StepKind::ExpectRegister: {
                const uint32_t value = board.reg(s.text);  // a name the scenario's reading checked
                // Only the bits under the mask are compared: a register at 0x1a5 with the mask
                // 0xf0 gives 0xa0, so it meets an expected 0xa0.
                if ((value & s.mask) != s.value) {
                    std::string why = s.text + " is " + hex(value);
                    if (s.mask != 0xffffffff) why += " (" + hex(value & s.mask) + " under the mask " + hex(s.mask) + ")";
                    failStep(now, why + ", expected " + hex(s.value));
                    return;
                }
                break;
            }
            case StepKind::ExpectDac: {
                const double volts = board.dac();
                // Negated rather than written with >, because a comparison with NaN is false: this
                // way a NaN fails the step instead of passing it.
                if (!(std::fabs(volts - s.volts) <= s.tolerance)) {
                    char why[96];
                    std::snprintf(why, sizeof why, "the DAC is at %.6f V, expected %.6f V within %.6f V", volts, s.volts,
                                  s.tolerance);
                    failStep(now, why);
                    return;
                }
                break;
            }
            }
        }
        // Reached by a step that is done, at once or after its wait. Both flags are cleared, or
        // the next step would be taken as already begun.
        ++step;
        started = false;
        matched = false;
    }
    // Expected texts may still be awaited after the last step; the pass is then left to hear().
    if (verdict == Verdict::Running && judgesAnything() && !pending()) decide(Verdict::Passed, now);
}

// The run ended otherwise (its time, the firmware, a signal).
void RunChecks::State::finishUnfinished(Cycles now) {
    if (verdict != Verdict::Running) return;
    // A run with only fail texts or a timeout has nothing pending, so reaching its end counts as
    // passed.
    verdict = pending() ? Verdict::Unfinished : Verdict::Passed;
    decidedAt = now;
}

RunChecks::RunChecks(ChecksPlan plan) : state_(std::make_unique<State>(std::move(plan))) {}
RunChecks::~RunChecks() = default;

RunEnd RunChecks::run(drive::DrivenBoard& board, std::optional<Cycles> stopAt) {
    State& s = *state_;
    // Without checks no watch is set and the verdict stays Running; report() and exitStatus()
    // therefore test active() before they look at it.
    if (!s.plan.active()) return runOnce(board, stopAt.value_or(board::kNever), nullptr).end;
    drive::Watch watch;
    watch.heard = [&s](uint8_t byte, Cycles when) { return s.hear(byte, when); };
    for (;;) {
        s.advance(board);
        // This also covers a verdict that hear() reached in the stretch before, for which
        // advance() does nothing.
        if (s.verdict != Verdict::Running) return RunEnd::Requested;
        // On to the next moment the checks must look.
        std::optional<Cycles> limit = stopAt;
        // Keeps the earliest moment: with a stop at 10 s, a timeout at 5 s and a step ending at 2
        // s, the board runs to 2 s. With none of them the limit is kNever.
        const auto before = [&limit](Cycles when) { limit = limit ? std::min(*limit, when) : when; };
        if (s.plan.timeout) before(*s.plan.timeout);
        if (s.current() && s.started) before(s.stepEnds);
        const auto [end, watched] = runOnce(board, limit.value_or(board::kNever), &watch);
        const Cycles now = board.now();
        // hear() stopped the board: go round again, to complete the matched step or return the
        // verdict.
        if (watched) continue;
        if (end == RunEnd::TimeLimit) {
            // Tested before the stop time and before the step gets another look, so the timeout
            // wins a tie: a wait ending at 5 s under a timeout of 5 s is reported as the timeout.
            if (s.plan.timeout && now >= *s.plan.timeout) {
                s.decide(Verdict::Timeout, now);
                return end;
            }
            if (stopAt && now >= *stopAt) {
                s.finishUnfinished(now);
                return end;
            }
            continue;  // a step's time has come
        }
        s.finishUnfinished(now);
        return end;
    }
}

std::optional<std::string> RunChecks::stopDescription() const {
    const State& s = *state_;
    // Nothing to say when the run ended by itself, even if the verdict is Passed.
    if (!s.decidedHere) return std::nullopt;
    switch (s.verdict) {
    case Verdict::Passed: {
        std::string what;
        if (s.texts.expectsAny()) what = "every expected text was seen";
        if (s.plan.scenario) what += std::string(what.empty() ? "" : " and ") + "every scenario step passed";
        return "stopped: " + what + ", at " + seconds(s.decidedAt);
    }
    case Verdict::FailText: return "stopped: a fail text appeared, at " + seconds(s.decidedAt);
    case Verdict::Timeout: return "stopped: the timeout passed, at " + seconds(s.decidedAt);
    case Verdict::StepFailed: return "stopped: " + s.failure;
    case Verdict::Running:
    case Verdict::Unfinished: break;
    }
    return std::nullopt;
}

std::vector<std::string> RunChecks::report() const {
    const State& s = *state_;
    std::vector<std::string> lines;
    if (!s.plan.active()) return lines;
    for (const TextSeen& seen : s.texts.seen()) lines.push_back("expected text " + inQuotes(seen.text) + " seen at " + seconds(seen.when));
    if (const std::string* awaited = s.texts.awaited(); awaited && s.verdict != Verdict::Passed)
        lines.push_back("expected text " + inQuotes(*awaited) + " not seen");
    if (const auto& failed = s.texts.failure())
        lines.push_back("fail text " + inQuotes(failed->text) + " seen at " + seconds(failed->when));
    if (s.plan.scenario) {
        const Scenario& scenario = *s.plan.scenario;
        const std::string name = scenario.name.empty() ? scenario.path : scenario.name;
        // The index of the current step is also the number of steps behind it: a failure in the
        // third of five gives "2 of 5 steps passed".
        lines.push_back("scenario " + inQuotes(name) + ": " + std::to_string(s.step) + " of " +
                        std::to_string(scenario.steps.size()) + " steps passed");
        // A failed step is told in the line that says why the run stopped.
        if (const ScenarioStep* step = s.current(); step && s.verdict == Verdict::Unfinished)
            lines.push_back(s.describe(*step, s.step) + " had not finished");
    }
    // The verdict is Timeout only when the plan has a timeout, so the dereference holds.
    if (s.verdict == Verdict::Timeout) lines.push_back("the timeout of " + seconds(*s.plan.timeout) + " of simulated time passed first");
    return lines;
}

int RunChecks::exitStatus(int boardStatus) const {
    const State& s = *state_;
    // The board's own failure goes out unchanged, ahead of any verdict.
    if (!s.plan.active() || boardStatus != exit_status::kStopped) return boardStatus;
    switch (s.verdict) {
    case Verdict::Passed: return exit_status::kStopped;
    case Verdict::FailText: return exit_status::kFailText;
    case Verdict::Timeout: return s.plan.timeoutStatus;
    case Verdict::StepFailed: return exit_status::kStepFailed;
    case Verdict::Running:
    case Verdict::Unfinished: break;
    }
    // A verdict still at Running, as before run() is called, counts as unfinished too.
    return exit_status::kUnfinished;
}

}  // namespace vostrel::emu
