/*
 * Runs a firmware image against the board's models until a limit, a stop or a failure ends the
 * run. The core advances in slices, the board catches up after each, and the core's stop reason
 * becomes a RunEnd. Bytes the UART sends come back through uartSent, which counts lines and shares
 * linesReached_, lineEnding_ and lineEndAt_ with the loop in run.
 */
#include "BoardRun.h"

#include <algorithm>

#include "MemoryMap.h"

namespace vostrel::emu {

const char* runEndName(RunEnd end) {
    switch (end) {
    case RunEnd::TimeLimit: return "time limit";
    case RunEnd::Lines: return "line count";
    case RunEnd::Requested: return "stop requested";
    case RunEnd::Breakpoint: return "breakpoint";
    case RunEnd::Watchpoint: return "watchpoint";
    case RunEnd::SemihostingExit: return "semihosting exit";
    case RunEnd::HandlerLoop: return "exception handler loop";
    case RunEnd::EngineFailure: return "engine failure";
    }
    return "stop";
}

// A clock shift of 3 turns 1 cycle per instruction into 8.
MachineConfig BoardRun::scaled(MachineConfig config, unsigned clockShift) {
    config.cyclesPerInstruction <<= clockShift;  // the core runs on the divided clock
    return config;
}

// The order of initialisation matters: config_ gives up its board and machine parts by move, and
// machine_ needs both peripherals_ and the clock shift of a finished board_.
BoardRun::BoardRun(const ElfImage& image, RunConfig config)
    : image_(image),
      config_(std::move(config)),
      board_(std::move(config_.board)),
      peripherals_(board_),
      machine_(image_, peripherals_, scaled(std::move(config_.machine), board_.clockShift())) {
    // Without both symbols, in order and inside SRAM, stack_ stays empty and stackUse and
    // stackSize return nullopt. The order is tested before the subtraction, which would otherwise
    // wrap.
    const auto base = image_.symbolAddress("CSTACK$$Base"), limit = image_.symbolAddress("CSTACK$$Limit");
    if (base && limit && *base < *limit && inSram(*base, *limit - *base)) stack_ = StackRange{*base, *limit};
    // The sink captures this, so the object has to stay at its address while the board can call
    // it.
    board_.setUartSink([this](uint8_t byte, Cycles when) { uartSent(byte, when); });
    for (const ScriptedInput& input : config_.uartInput)
        for (char c : input.bytes) {
            board_.uartReceive(static_cast<uint8_t>(c), input.when, config_.uartInputRx);
            ++given_;
        }
}

std::optional<uint32_t> BoardRun::stackUse() const {
    if (!stack_) return std::nullopt;
    return machine_.stackUse(stack_->base, stack_->limit);
}

std::optional<uint32_t> BoardRun::stackSize() const {
    if (!stack_) return std::nullopt;
    return stack_->limit - stack_->base;
}

// With a limit of 2 lines, the output a\nb\n\rc ends its last line at the second \n. The \r is
// still kept and moves lineEndAt_; the c stops the run and is neither counted nor passed on.
void BoardRun::uartSent(uint8_t byte, Cycles when) {
    if (linesReached_) return;  // the run stops before the next instruction
    if (lineEnding_ && byte != '\r') {
        // The last line is whole: this byte belongs to the next one.
        linesReached_ = true;
        machine_.requestStop();
        return;
    }
    ++bytesSent_;
    if (config_.keepUartBytes) sent_.push_back({byte, when});
    if (config_.uartOutput) config_.uartOutput(byte, when);
    if (lineEnding_) lineEndAt_ = when;
    if (byte == '\n' && ++lines_ == config_.stopAfterLines) {
        lineEnding_ = true;
        lineEndAt_ = when;
    }
}

// Two characters' time after the last byte of the last line: no carriage
// return follows that late.
Cycles BoardRun::lineQuietLimit() const {
    return board::later(lineEndAt_, 2 * std::max<Cycles>(board_.uartCharacterCycles(), 1));
}

// Latches the result, so that uartSent drops whatever comes after the quiet time has run out.
bool BoardRun::linesDone() {
    if (lineEnding_ && now() >= lineQuietLimit()) linesReached_ = true;
    return linesReached_;
}

RunEnd BoardRun::run() { return run(kDefaultSlice, nullptr); }

// A line count already reached is tested before the time limit and so wins over it; a further call
// then returns Lines at once. A slice of 0 is raised to 1, since the core would otherwise be given
// no time to run.
RunEnd BoardRun::run(Cycles slice, const std::function<void()>& betweenSlices) {
    slice = std::max<Cycles>(slice, 1);
    for (;;) {
        if (linesReached_) return RunEnd::Lines;
        if (config_.stopAt && now() >= *config_.stopAt) return RunEnd::TimeLimit;
        if (linesDone()) return RunEnd::Lines;
        // The nearest limit wins: at cycle 1000 with a slice of 500 and stopAt 1200, the core is
        // run until 1200.
        Cycles until = board::later(now(), slice);
        if (config_.stopAt) until = std::min(until, *config_.stopAt);
        if (lineEnding_) until = std::min(until, lineQuietLimit());
        const StopReason reason = machine_.runUntil(until);
        // What is due by now happens now, even while the core makes no access.
        if (now() > board_.now()) board_.advanceTo(now());
        // The board catches up before this point because that can call uartSent and change the
        // line state tested below.
        switch (reason) {
        case StopReason::TimeLimit:
        case StopReason::Step: break;  // only step() stops so
        case StopReason::Requested:
            // uartSent stops the core by a request too; linesReached_ tells its request from one
            // made elsewhere.
            if (linesReached_) return RunEnd::Lines;
            return RunEnd::Requested;
        case StopReason::Breakpoint: return RunEnd::Breakpoint;
        case StopReason::Watchpoint: return RunEnd::Watchpoint;
        case StopReason::SemihostingExit: return RunEnd::SemihostingExit;
        case StopReason::HandlerLoop: return RunEnd::HandlerLoop;
        case StopReason::EngineFailure: return RunEnd::EngineFailure;
        }
        if (linesDone()) return RunEnd::Lines;
        if (betweenSlices) betweenSlices();
    }
}

void BoardRun::receive(uint8_t byte, board::UartRx rx) {
    // The later of the two clocks is taken, so the byte is not dated before a time either side has
    // already reached.
    board_.uartReceive(byte, std::max(now(), board_.now()), rx);
    ++given_;
}

// The board gets one function, set with the first observer, that calls the whole list in the order
// of adding. An observer must not add another of its kind while being called, as that changes the
// list under the loop.
void BoardRun::addAccessObserver(AccessObserver observer) {
    if (accessObservers_.empty())
        board_.setAccessObserver([this](const board::AccessEvent& access) {
            for (const AccessObserver& each : accessObservers_) each(access);
        });
    accessObservers_.push_back(std::move(observer));
}

void BoardRun::addEventObserver(EventObserver observer) {
    if (eventObservers_.empty())
        board_.setEventObserver([this](const board::BoardEvent& event) {
            for (const EventObserver& each : eventObservers_) each(event);
        });
    eventObservers_.push_back(std::move(observer));
}

// Empty unless keepUartBytes is set, since uartSent stores bytes only then.
std::string BoardRun::uartText() const {
    std::string text;
    text.reserve(sent_.size());
    for (const UartByte& b : sent_) text.push_back(static_cast<char>(b.byte));
    return text;
}

// The core's warnings come first, then the board's; the two lists are not merged by time.
std::vector<std::string> BoardRun::warnings() const {
    std::vector<std::string> all = machine_.warnings();
    all.insert(all.end(), board_.warnings().begin(), board_.warnings().end());
    return all;
}

uint64_t BoardRun::warningsSuppressed() const {
    return machine_.warningsSuppressed() + board_.warningsSuppressed();
}

}  // namespace vostrel::emu
