#include "DrivenBoard.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "CoreRegisters.h"
#include "MemoryMap.h"
#include "OutputFiles.h"
#include "OptionValues.h"
#include "RegisterNames.h"
#include "RunReport.h"
#include "TraceFile.h"
#include "ioVostrel.h"

namespace vostrel::drive {

const char* stopName(Stop stop) {
    switch (stop) {
    case Stop::Time: return "time";
    case Stop::Output: return "output";
    case Stop::Changed: return "changed";
    case Stop::Interrupted: return "interrupted";
    case Stop::Exit: return "exit";
    case Stop::Fault: return "fault";
    case Stop::Lines: return "lines";
    }
    return "time";
}

DrivenBoard::DrivenBoard(const std::string& imagePath, const BoardSetup& options) {
    emu::RunConfig config;
    inputs_.push_back({"image", imagePath});
    keepInputs(options);
    options.configure(config);
    if (options.adc0) adc0_.volts = options.adc0->volts;
    if (options.adc1) adc1_.volts = options.adc1->volts;
    sendRx_ = options.uartRx.value_or(board::UartRx::Line);
    image_ = std::make_unique<emu::ElfImage>(emu::ElfImage::fromFile(imagePath));
    if (options.coverage) {
        try {
            coverage_ = std::make_unique<emu::coverage::CoverageRecording>(imagePath);
        } catch (const emu::coverage::DebugInfoError& e) {
            throw emu::ImageError(e.what());
        }
    }
    start(std::move(config));
    if (coverage_) coverage_->attach(*run_);
    if (!options.trace.empty()) {
        // The board program's own check and opening, as for every output.
        emu::OutputRequest request;
        request.trace = options.trace;
        try {
            request.traceFd = emu::openOutputs(inputs_, {{"--trace", options.trace}}).front();
        } catch (const emu::OptionError& e) {
            throw emu::OutputError(e.what());
        }
        written_.push_back({"--trace", options.trace});
        outputs_ = std::make_unique<emu::RunOutputs>(request, [this](double s) { return adc0_.at(s); },
                                                     [this](double s) { return adc1_.at(s); });
        outputs_->attach(*run_);
    }
    if (options.gdbPort) {
        try {
            gdb_ = std::make_unique<GdbAttachment>(*run_, *options.gdbPort);
        } catch (const std::system_error& e) {
            throw emu::OutputError(std::string("--gdb: ") + e.what());
        }
    }
}

DrivenBoard::DrivenBoard(HostedRun hosted)
    : image_(std::move(hosted.image)),
      adc0_{std::move(hosted.config.board.adc0Volts), 0},
      adc1_{std::move(hosted.config.board.adc1Volts), 0},
      host_(Host{hosted.slice, std::move(hosted.betweenSlices)}),
      capturing_(hosted.capture),
      sendRx_(hosted.config.uartInputRx) {
    start(std::move(hosted.config));
}

// Every board's inputs are live signals, and every byte it sends goes
// through its capture and its watch (after wherever else the
// configuration sends it).
void DrivenBoard::start(emu::RunConfig config) {
    config.board.adc0Volts = [this](double s) { return adc0_.at(s); };
    config.board.adc1Volts = [this](double s) { return adc1_.at(s); };
    config.uartOutput = [this, next = std::move(config.uartOutput)](uint8_t byte, Cycles when) {
        if (next) next(byte, when);
        heard(byte, when);
    };
    symbols_ = std::make_unique<SymbolNames>(image_->symbols());
    run_ = std::make_unique<emu::BoardRun>(*image_, std::move(config));
    run_->board().keepDacHistory(false);  // it grows with every change of level
}

void DrivenBoard::heard(uint8_t byte, Cycles when) {
    if (capturing_) uart_.append(byte);
    if (!watch_) return;
    if ((watch_->heard && watch_->heard(byte, when)) || (!watch_->output.empty() && watch_->output.stopsAt(uart_.unread())))
        watched(Stop::Output);
}

Stop DrivenBoard::waitForGdb(const Interruption& interrupted) {
    if (gdb_ && !gdb_->waitWhileHeld(interrupted)) return Stop::Interrupted;
    return Stop::Time;
}

DrivenBoard::~DrivenBoard() { close(); }

// The writers stay, still hooked to the board, which runs no more.
std::vector<std::string> DrivenBoard::close() {
    gdb_.reset();  // GDB hears of the end now, not when the board goes
    if (!outputs_ || closed_) return {};
    closed_ = true;
    return outputs_->finish(now());
}

void DrivenBoard::keepInputs(const BoardSetup& setup) {
    for (const emu::NamedFile& file : setup.inputFiles()) {
        const bool known = std::any_of(inputs_.begin(), inputs_.end(), [&](const emu::NamedFile& input) {
            return input.path == file.path;
        });
        if (!known) inputs_.push_back(file);
    }
}

// One output into a file of its own: the same check and the same opening as
// the board program's outputs, so a refused file is left as it was. A later
// write of the same output may go over its own earlier file.
void DrivenBoard::writeOutput(const char* name, const std::string& path,
                              const std::function<void(std::ostream&)>& write) {
    std::vector<emu::NamedFile> keep = inputs_;
    for (const emu::NamedFile& earlier : written_)
        if (earlier.option != name) keep.push_back(earlier);
    std::vector<int> fds;
    try {
        fds = emu::openOutputs(keep, {{name, path}});
    } catch (const emu::OptionError& e) {
        throw std::runtime_error(e.what());
    }
    trace::TraceFile file(fds.front(), path, true);
    write(file.stream());
    file.close();
    const bool known = std::any_of(written_.begin(), written_.end(), [&](const emu::NamedFile& f) {
        return f.option == name && f.path == path;
    });
    if (!known) written_.push_back({name, path});
}

void DrivenBoard::writeCoverage(const std::string& path, bool allFiles) {
    if (!coverage_) throw std::runtime_error("coverage: the board was made without coverage");
    writeOutput("write_coverage", path, [&](std::ostream& out) { coverage_->writeCoverage(out, allFiles); });
}

void DrivenBoard::writeProfile(const std::string& path) {
    if (!coverage_) throw std::runtime_error("profile: the board was made without coverage");
    writeOutput("write_profile", path, [&](std::ostream& out) { coverage_->writeProfile(out); });
}

void DrivenBoard::changeInputs(const BoardSetup& change) {
    keepInputs(change);
    if (change.adc0 || change.adc1) run_->board().analogInputsChanging();
    if (change.adc0) adc0_ = {change.adc0->volts, seconds()};
    if (change.adc1) adc1_ = {change.adc1->volts, seconds()};
    if (change.gp2) run_->board().setGp2Bit1(nullptr, change.gp2->script.initial, change.gp2->script.edges);
}

void DrivenBoard::send(std::string_view bytes) {
    for (char c : bytes) run_->receive(static_cast<uint8_t>(c), sendRx_);
}

// While a byte goes out, the run's limit is the end of its character time:
// the byte that completes a match is seen there, before the core runs on.
Cycles DrivenBoard::nextByteDone() const {
    const board::Board& board = run_->board();
    return board.uartTransmitting() ? board.nextChangeOf(MMR_BASE + Z_COMSTA0) : board::kNever;
}

Stop DrivenBoard::runUntil(Cycles until, const Watch* watch, const Interruption& interrupted) {
    if (!failure_.empty()) throw EngineError(failure_);
    if (closed_) throw std::runtime_error("the board's trace is closed: the board runs no more");
    if (ended_) return *ended_;
    if (host_) return runHosted(until, watch);
    if (watch && (watch->dac || watch->board)) hearBoardChanges();
    const bool byByte = watch && (!watch->output.empty() || watch->heard);
    watch_ = watch;
    watched_.reset();
    struct Unwatch {
        DrivenBoard& board;
        ~Unwatch() {
            board.watch_ = nullptr;
            board.watchStopped_ = false;
            board.run_->setStopAt(std::nullopt);
            board.run_->machine().clearStopRequest();
        }
    } const unwatch{*this};
    for (;;) {
        if (watched_) return *watched_;
        if (now() >= until) return Stop::Time;
        if (interrupted && interrupted()) return Stop::Interrupted;
        if (gdb_) {
            gdb_->takeStop(emu::RunEnd::Requested);  // GDB's Ctrl-C since the last run, if any
            if (!gdb_->waitWhileHeld(interrupted)) return Stop::Interrupted;
        }
        Cycles limit = std::min(until, board::later(now(), kSlice));
        if (byByte) limit = std::min(limit, nextByteDone());
        run_->setStopAt(limit);
        run_->machine().clearStopRequest();  // a request of the last run's very end
        switch (const emu::RunEnd end = run_->run()) {
        case emu::RunEnd::SemihostingExit:
            if (gdb_) gdb_->end(GdbAttachment::End::Exited);  // GDB hears the exit as it comes
            return *(ended_ = Stop::Exit);
        case emu::RunEnd::HandlerLoop: return *(ended_ = Stop::Fault);
        case emu::RunEnd::EngineFailure:
            failure_ = emu::describeEnd(*run_, *image_, end);
            throw EngineError(failure_);
        default:  // the limit, a stop this board asked for, or one for GDB
            if (gdb_) gdb_->takeStop(end);
            break;
        }
    }
}

// The host's own run, in its slices, to `until`. A stop a watch asked for
// may come as the run reaches its limit: the next run, which then stops at
// once, is the watch's.
Stop DrivenBoard::runHosted(Cycles until, const Watch* watch) {
    if (watch && (watch->dac || watch->board)) hearBoardChanges();
    watch_ = watch;
    watched_.reset();
    run_->setStopAt(until == board::kNever ? std::nullopt : std::optional<Cycles>(until));
    lastEnd_ = run_->run(host_->slice, host_->betweenSlices);
    watch_ = nullptr;
    switch (lastEnd_) {
    case emu::RunEnd::TimeLimit: return Stop::Time;
    case emu::RunEnd::Lines: return Stop::Lines;
    case emu::RunEnd::Requested:
        if (!std::exchange(watchStopped_, false)) return Stop::Interrupted;
        return watched_.value_or(Stop::Output);
    case emu::RunEnd::SemihostingExit: return *(ended_ = Stop::Exit);
    case emu::RunEnd::HandlerLoop: return *(ended_ = Stop::Fault);
    case emu::RunEnd::EngineFailure:
        failure_ = emu::describeEnd(*run_, *image_, lastEnd_);
        throw EngineError(failure_);
    case emu::RunEnd::Breakpoint:
    case emu::RunEnd::Watchpoint: break;  // a debugger's, which a hosted board's host serves itself
    }
    return Stop::Interrupted;
}

Stop DrivenBoard::runFor(double seconds, const Interruption& interrupted) {
    if (!std::isfinite(seconds) || seconds < 0)
        throw std::invalid_argument("the time to run must be a finite number of seconds, not negative");
    return runUntil(board::later(now(), emu::secondsToCycles(seconds)), nullptr, interrupted);
}

// The observers cost every access a call, so a board hears them only once
// a wait or a record has asked.
void DrivenBoard::hearBoardChanges() {
    if (hearingBoard_) return;
    hearingBoard_ = true;
    lastDac_ = dac();
    run_->addAccessObserver([this](const board::AccessEvent&) {
        if (watch_ && watch_->board) watched(Stop::Changed);
    });
    run_->addEventObserver([this](const board::BoardEvent& event) {
        bool dacChanged = false;
        if (event.kind == board::EventKind::DacWrite) {
            const double volts = board::Dac::levelFor(event.value);
            dacChanged = volts != lastDac_;
            lastDac_ = volts;
            if (dacChanged && dacLimit_) {
                if (dacRecord_.size() == *dacLimit_) {
                    dacRecord_.pop_front();
                    ++dacDropped_;
                }
                if (*dacLimit_ != 0) dacRecord_.push_back({board::secondsAt(event.time), volts});
            }
        }
        if (watch_ && (watch_->board || (watch_->dac && dacChanged))) watched(Stop::Changed);
    });
}

// The first thing watched for ends the run, where the next block starts.
void DrivenBoard::watched(Stop why) {
    watchStopped_ = true;
    if (watched_ && !host_) return;
    if (!watched_) watched_ = why;
    run_->requestStop();
}

void DrivenBoard::hearRegisterAccesses(RegisterAccess heard) {
    run_->addAccessObserver(
        [heard = std::move(heard)](const board::AccessEvent& access) { heard(access.address, access.write); });
}

void DrivenBoard::startDacRecord(size_t limit) {
    hearBoardChanges();
    dacLimit_ = limit;
    dacRecord_.clear();
    dacDropped_ = 0;
}

void DrivenBoard::writeMemory(uint32_t address, std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!run_->machine().pokeSram(address, {data, bytes.size()}))
        throw std::out_of_range(std::to_string(bytes.size()) + " bytes from " + emu::hex32(address) +
                                " are not all in SRAM");
}

void DrivenBoard::setRegister(std::string_view name, uint32_t value) {
    if (!emu::writeCoreRegister(run_->machine(), name, value))  // throws for a mode the core does not have
        throw std::invalid_argument("no core register is named \"" + std::string(name) + "\"");
}

uint32_t DrivenBoard::reg(std::string_view name) const {
    for (const board::RegisterEntry& entry : board::registerTable())
        if (name == entry.name) return reg(entry.address);
    if (const auto value = emu::readCoreRegister(run_->machine(), name)) return *value;
    throw std::invalid_argument("no register is named \"" + std::string(name) + "\"");
}

uint32_t DrivenBoard::reg(uint32_t address) const {
    if (address < MMR_BASE) throw std::invalid_argument(emu::hex32(address) + " is not in the register window");
    return run_->board().peek(address);
}

std::vector<uint8_t> DrivenBoard::memory(uint32_t address, uint32_t size) const {
    // Refuses an absurd size before the vector is allocated; peek then decides whether the whole
    // range is readable.
    if (size > emu::kFlashSize) throw std::out_of_range(std::to_string(size) + " bytes are more than any memory holds");
    std::vector<uint8_t> bytes(size);
    if (!run_->machine().peek(address, bytes))
        throw std::out_of_range(std::to_string(size) + " bytes from " + emu::hex32(address) +
                                " are not all in flash or SRAM");
    return bytes;
}

std::optional<uint32_t> DrivenBoard::exitCode() const {
    const auto& report = run_->machine().exitReport();
    // ended_ is empty while the firmware can still run, and an empty optional differs from
    // Stop::Exit, so this test covers that case as well.
    if (ended_ != Stop::Exit || !report) return std::nullopt;
    return report->reason == emu::semihosting::kApplicationExit ? report->subcode : report->reason;
}

std::optional<std::string> DrivenBoard::fault() const {
    if (ended_ != Stop::Fault) return std::nullopt;
    return emu::describeEnd(*run_, *image_, emu::RunEnd::HandlerLoop);
}

}  // namespace vostrel::drive
