/*
 * Drives one simulated board against a wall clock that the caller passes in. advance() works out
 * how far simulated time should have got and calls runTo() in slices that end at sample times;
 * each slice hands over at most one typed key, runs the board and passes its UART output to the
 * history, the report reader and the listener. Page commands come in through apply() and change
 * the inputs, speed or pause state that later slices use. restart() swaps in a fresh board built
 * from the same image and the current setup_. replay() and stateJson() describe the run so far
 * without changing it.
 */
#include "BoardHost.h"

#include <cmath>
#include <limits>

#include "Json.h"
#include "OptionValues.h"
#include "PickedRegisters.h"

namespace vostrel::web {
namespace {

using board::Cycles;

// Behind by more than this, the board stops trying to catch up: a slow
// machine runs it slower, never in bursts.
constexpr double kMostBehindWallSeconds = 0.25;

}  // namespace

// The board is built from the members image_ and setup_, since the parameters have been moved from
// by then. This relies on the header declaring both before board_, because members are initialised
// in declaration order.
BoardHost::BoardHost(std::string image, drive::BoardSetup setup, std::optional<double> speed)
    : image_(std::move(image)), setup_(std::move(setup)), speed_(speed),
      board_(std::make_unique<drive::DrivenBoard>(image_, setup_)) {
    hearRegisters();
}

// Must be called for each new board, as the callback belongs to the board it was given to. The
// callback keeps `this`, so the host must stay at one address while the board lives.
void BoardHost::hearRegisters() {
    board_->hearRegisterAccesses([this](uint32_t address, bool write) {
        touched_.heard(address, write, [this](uint32_t at, bool writing) {
            return board_->registerNameForAccess(at, writing);
        });
    });
}

void BoardHost::setWatched(bool watched, Clock::time_point now) {
    // Only the change from unwatched to watched restarts the pace; otherwise the time nobody was
    // watching would count as due and be run at once. Repeating `true` leaves the pace alone.
    if (watched && !watched_) repace(now);
    watched_ = watched;
}

// Makes the board's present time the one due at `now`, forgetting any backlog, and starts a new
// speed measurement from the same point so that it doesn't span the jump.
void BoardHost::repace(Clock::time_point now) {
    pacer_.restart(now, board_->now());
    measureWall_ = now;
    measureSeconds_ = seconds();
}

void BoardHost::advance(Clock::time_point now, Clock::duration budget) {
    if (!running()) {
        measured_ = 0;
        return;
    }
    const Clock::time_point deadline = Clock::now() + budget;
    // Without a speed factor the target stays out of reach, and only the budget or a stopped board
    // ends the loop.
    Cycles target = board::kNever;
    if (speed_) {
        pacer_.setFactor(*speed_);
        target = emu::secondsToCycles(pacer_.dueSeconds(now));
    }
    while (running() && board_->now() < target) {
        // No slice is asked to go past the next sample time, so samples stay evenly spaced.
        // nextSample_ starts at 0, so a new board is sampled at the start of its run.
        runTo(std::min(target, nextSample_));
        if (board_->now() >= nextSample_) {
            takeSample();
            nextSample_ = board::later(nextSample_, kSampleCycles);
        }
        // Checked after the slice, so even a budget of zero makes some progress. It can be overrun
        // by the time one slice takes.
        if (Clock::now() >= deadline) break;
    }
    // The allowance is wall time scaled by the factor: at speed 2 the board may lag 2 * 0.25 = 0.5
    // simulated seconds before the backlog is dropped.
    if (speed_ && running() && board::secondsAt(target) - seconds() > *speed_ * kMostBehindWallSeconds) repace(now);

    const double wall = std::chrono::duration<double>(now - measureWall_).count();
    if (wall >= 0.5) {
        // Averaged over at least half a second of wall time: 0.6 simulated seconds in 0.5 wall
        // seconds shows as 1.2.
        measured_ = (seconds() - measureSeconds_) / wall;
        measureWall_ = now;
        measureSeconds_ = seconds();
    }
}

// Once ended_ is set here, running() is false and advance() does nothing until restart() clears
// it.
void BoardHost::runTo(Cycles until) {
    // One key at a time, once the receiver holds none (COMSTA0's data-ready
    // bit is clear): the firmware takes one a pass, and keys typed faster
    // wait here rather than overrun its receiver.
    constexpr uint32_t kDataReady = 0x1;
    if (!typed_.empty() && board_->uartInputWaiting() == 0 && (board_->reg("COMSTA0") & kDataReady) == 0) {
        board_->send(std::string_view(typed_).substr(0, 1));
        typed_.erase(0, 1);
    }
    try {
        const drive::Stop stop = board_->runUntil(until);
        if (stop == drive::Stop::Exit)
            ended_ = "the firmware exited with code " + std::to_string(board_->exitCode().value_or(0));
        else if (stop == drive::Stop::Fault)
            ended_ = board_->fault().value_or("a fault");
    } catch (const drive::EngineError& e) {
        ended_ = std::string("the emulator failed: ") + e.what();
    }
    // Outside the try block, so what the firmware sent before an exit, fault or engine failure
    // still reaches the page.
    takeOutput();
}

void BoardHost::takeOutput() {
    const std::string_view bytes = board_->uart().unread();
    if (bytes.empty()) return;
    reports_.add(bytes);
    if (reports_.lastReport()) demonstration_ = true;
    historyBytes_.append(bytes);
    // Keeps the newest bytes: 8000 held plus 500 new makes 8500, so the oldest 308 go.
    if (historyBytes_.size() > kHistoryBytes) historyBytes_.erase(0, historyBytes_.size() - kHistoryBytes);
    if (listener_) listener_->uartOutput(bytes);
    // `bytes` is a view of the UART's unread output, so it is consumed last, once the history and
    // the listener have had it.
    board_->uart().consume(bytes.size());
}

void BoardHost::takeSample() {
    Sample sample;
    sample.seconds = seconds();
    sample.adc0 = board_->analogInput(0).at(sample.seconds);
    sample.adc1 = board_->analogInput(1).at(sample.seconds);
    // NaN stands for no reading yet and becomes null in the page's JSON.
    sample.reading = reports_.lastReport() ? reports_.lastReport()->volts : std::numeric_limits<double>::quiet_NaN();
    sample.dac = board_->dac();
    sample.gain = board_->reg("ADC0CON") & 0xFu;
    historySamples_.push_back(sample);
    if (historySamples_.size() > kHistorySamples) historySamples_.pop_front();
    if (listener_) listener_->sampled(sample);
}

std::string BoardHost::setInput(const drive::SetupOption& input, const std::string& spec) {
    // The page names no file: nothing it sends reaches the file system.
    if (input.form == drive::OptionForm::Volts && !emu::analogInputFile(spec).empty())
        return std::string(input.name) + ": a file input cannot be given from the page";
    // The option is applied to an empty change first, so a spec that throws leaves both the board
    // and setup_ as they were.
    drive::BoardSetup change;
    try {
        input.apply(change, spec);
    } catch (const emu::OptionError& e) {
        return std::string(input.name) + ": " + e.what();
    }
    board_->changeInputs(change);
    // Recorded as well as applied: restart() builds the next board from setup_, and stateJson()
    // shows the inputs from it.
    setup_.takeInputs(change);
    return {};
}

std::string BoardHost::apply(const WebCommand& command, Clock::time_point now) {
    using Kind = WebCommand::Kind;
    switch (command.kind) {
    case Kind::Key:
        // Taken whole or refused whole: with 250 keys waiting, 6 more fit and 7 are all turned
        // down.
        if (typed_.size() + command.argument.size() > kTypedLimit)
            return "key: " + std::to_string(kTypedLimit) + " keys are already waiting for the firmware";
        typed_ += command.argument;
        return {};
    case Kind::Input: return setInput(*command.input, command.argument);
    case Kind::Speed:
        try {
            speed_ = parseSpeed(command.argument);
        } catch (const emu::OptionError& e) {
            return std::string("speed: ") + e.what();
        }
        // Restarts the pace so that the new factor counts from now on, not over time already run
        // at the old one.
        repace(now);
        return {};
    case Kind::Pause: paused_ = true; return {};
    case Kind::Resume:
        // A resume while not paused must not restart the pace, as that would drop a backlog still
        // to be caught up.
        if (paused_) repace(now);
        paused_ = false;
        return {};
    case Kind::Registers: {
        // An empty list goes back to showing the registers the firmware has touched. A list with a
        // wrong name leaves the earlier pick in place.
        if (command.argument.empty()) {
            picked_.reset();
            return {};
        }
        std::string error;
        auto picked = pickRegisters(command.argument, error);
        if (!picked) return "registers: " + error;
        picked_ = std::move(picked);
        return {};
    }
    case Kind::Reset: {
        std::string error = restart();
        // Comes after restart(), since the pace must start from the new board's clock.
        repace(now);
        return error;
    }
    }
    return {};
}

std::string BoardHost::restart() {
    try {
        // The new board is complete before it replaces the old one, so if its construction throws,
        // the old board, its history and its state all carry on.
        board_ = std::make_unique<drive::DrivenBoard>(image_, setup_);
    } catch (const std::exception& e) {
        return std::string("reset: ") + e.what();
    }
    hearRegisters();
    reports_.clear();
    touched_.clear();
    typed_.clear();
    historyBytes_.clear();
    historySamples_.clear();
    // The sample time belongs to the old board's clock; kept, it would hold back samples until the
    // new run got that far.
    nextSample_ = 0;
    ended_.reset();
    // Told last, so a listener that looks at the host sees the cleared state. Speed, pause,
    // watching and picked registers outlive the reset.
    if (listener_) listener_->restarted();
    return {};
}

void BoardHost::replay(ClientFeed& feed) const {
    // First, because it empties the feed's UART bytes and samples; later it would discard the
    // history just added.
    feed.reset();
    feed.uart(historyBytes_);
    for (const Sample& sample : historySamples_) feed.sample(sample);
    feed.state(stateJson());
}

std::string BoardHost::stateJson() const {
    std::string out = "{\"seconds\":";
    appendJsonNumber(out, seconds());
    out += ",\"speed\":";
    if (speed_) appendJsonNumber(out, *speed_);
    else out += "\"max\"";
    out += ",\"measured\":";
    appendJsonNumber(out, measured_);
    out += ",\"paused\":";
    out += paused_ ? "true" : "false";
    out += ",\"watched\":";
    out += watched_ ? "true" : "false";
    out += ",\"ended\":";
    if (ended_) appendJsonString(out, *ended_);
    else out += "null";
    // None when the image does not say where its stack is.
    const std::optional<uint32_t> stack = board_->stackHighWater();
    out += ",\"stack\":" + (stack ? std::to_string(*stack) : std::string("null"));
    const std::vector<std::string> warnings = board_->warnings();
    // The count covers all the warnings while the list stops at kWarningsShown: 25 warnings give a
    // count of 25 and 20 strings.
    out += ",\"warningCount\":" + std::to_string(warnings.size()) + ",\"warnings\":[";
    for (size_t i = 0; i < warnings.size() && i < kWarningsShown; ++i) {
        if (i) out += ',';
        appendJsonString(out, warnings[i]);
    }
    out += "],\"line\":";
    appendJsonString(out, reports_.lastLine());
    out += ",\"reading\":";
    if (reports_.lastReport()) appendJsonNumber(out, reports_.lastReport()->volts);
    else out += "null";
    out += ",\"gain\":";
    if (reports_.lastReport()) out += std::to_string(reports_.lastReport()->gain);
    else out += "null";
    out += ",\"demonstration\":";
    out += demonstration_ ? "true" : "false";
    out += ",\"registersPicked\":";
    out += picked_ ? "true" : "false";
    out += ",\"registers\":[";
    bool first = true;
    for (const TouchedRegisters::Register& shown : picked_ ? *picked_ : touched_.registers()) {
        out += first ? "[" : ",[";
        first = false;
        appendJsonString(out, shown.name);
        out += ',' + std::to_string(board_->reg(shown.address)) + ']';
    }
    out += "],\"inputs\":{";
    first = true;
    for (const drive::SetupOption& input : drive::setupOptions()) {
        if (!input.live) continue;
        if (!first) out += ',';
        first = false;
        appendJsonString(out, input.name);
        out += ':';
        appendJsonString(out, input.shown(setup_));
    }
    out += "},\"keysWaiting\":" + std::to_string(typed_.size()) + '}';
    return out;
}

}  // namespace vostrel::web
