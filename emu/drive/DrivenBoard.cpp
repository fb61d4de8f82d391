#include "DrivenBoard.h"

#include <algorithm>
#include <cmath>

#include "MemoryMap.h"
#include "OptionValues.h"
#include "RegisterNames.h"
#include "RunReport.h"
#include "TraceFile.h"
#include "ioVostrel.h"

namespace vostrel::drive {
namespace {

using emu::forOption;


const char* optionName(AnalogInput input) { return input == AnalogInput::Adc0 ? "--adc0" : "--adc1"; }

struct CoreRegister {
    const char* name;
    unsigned number;  // 16: the status register
};
constexpr CoreRegister kCoreRegisters[] = {
    {"r0", 0}, {"r1", 1}, {"r2", 2}, {"r3", 3}, {"r4", 4}, {"r5", 5}, {"r6", 6}, {"r7", 7}, {"r8", 8},
    {"r9", 9}, {"r10", 10}, {"r11", 11}, {"r12", 12}, {"r13", 13}, {"r14", 14}, {"r15", 15},
    {"sp", 13}, {"lr", 14}, {"pc", 15}, {"cpsr", 16},
};

}  // namespace

const char* stopName(Stop stop) {
    switch (stop) {
    case Stop::Time: return "time";
    case Stop::Output: return "output";
    case Stop::Exit: return "exit";
    case Stop::Fault: return "fault";
    }
    return "time";
}

DrivenBoard::DrivenBoard(const std::string& imagePath, const BoardOptions& options) {
    emu::RunConfig config;
    inputs_.push_back({"image", imagePath});
    keepInput("adc0", options.adc0);
    keepInput("adc1", options.adc1);
    if (!options.adc0.empty()) adc0_.volts = forOption("--adc0", [&] { return emu::parseAnalogInput(options.adc0); });
    if (!options.adc1.empty()) adc1_.volts = forOption("--adc1", [&] { return emu::parseAnalogInput(options.adc1); });
    if (!options.gp2.empty()) {
        const emu::LevelScript script = forOption("--gp2", [&] { return emu::parseLevelScript(options.gp2); });
        config.board.gp2Bit1Initial = script.initial;
        config.board.gp2Bit1Edges = script.edges;
    }
    if (!options.powcon1.empty())
        config.board.powcon1 = forOption("--powcon1", [&] { return emu::parseRegisterValue(options.powcon1); });
    if (!options.uartRx.empty()) sendRx_ = forOption("--uart-rx", [&] { return emu::parseUartRx(options.uartRx); });
    config.machine.semihosting = options.semihosting;
    config.machine.idleSkip = options.idleSkip;
    config.board.adc0Volts = [this](double s) { return adc0_.at(s); };
    config.board.adc1Volts = [this](double s) { return adc1_.at(s); };
    config.uartOutput = [this](uint8_t byte, Cycles) {
        uart_.append(byte);
        if (returnOnOutput_ && byte == '\n') run_->requestStop();
    };
    image_ = std::make_unique<emu::ElfImage>(emu::ElfImage::fromFile(imagePath));
    if (options.coverage) {
        try {
            coverage_ = std::make_unique<emu::coverage::CoverageRecording>(imagePath);
        } catch (const emu::coverage::DebugInfoError& e) {
            throw emu::ImageError(e.what());
        }
    }
    run_ = std::make_unique<emu::BoardRun>(*image_, std::move(config));
    run_->board().keepDacHistory(false);  // it grows with every change of level
    if (coverage_) coverage_->attach(*run_);
}

void DrivenBoard::keepInput(const char* name, std::string_view spec) {
    const std::string file = emu::analogInputFile(spec);
    if (file.empty()) return;
    for (const emu::NamedFile& input : inputs_)
        if (input.path == file) return;
    inputs_.push_back({name, file});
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

void DrivenBoard::setAnalogInput(AnalogInput input, std::string_view spec) {
    auto volts = forOption(optionName(input), [&] { return emu::parseAnalogInput(spec); });
    keepInput(input == AnalogInput::Adc0 ? "adc0" : "adc1", spec);
    run_->board().analogInputsChanging();
    signal(input) = {std::move(volts), seconds()};
}

void DrivenBoard::setAnalogInput(AnalogInput input, double volts) {
    volts = forOption(optionName(input), [volts] { return emu::checkedVolts(volts); });
    run_->board().analogInputsChanging();
    signal(input) = {[volts](double) { return volts; }, seconds()};
}

void DrivenBoard::setGp2(std::string_view spec) {
    const emu::LevelScript script = forOption("--gp2", [&] { return emu::parseLevelScript(spec); });
    run_->board().setGp2Bit1(nullptr, script.initial, script.edges);
}

void DrivenBoard::send(std::string_view bytes) {
    for (char c : bytes) run_->receive(static_cast<uint8_t>(c), sendRx_);
}

Stop DrivenBoard::runUntil(Cycles until, bool returnOnOutput) {
    if (!failure_.empty()) throw EngineError(failure_);
    if (ended_) return *ended_;
    if (now() >= until) return Stop::Time;
    run_->setStopAt(until);
    returnOnOutput_ = returnOnOutput;
    const uint64_t sentBefore = uart_.total();
    const auto afterSlice = [&] {
        if (uart_.total() != sentBefore) run_->requestStop();
    };
    emu::RunEnd end = returnOnOutput ? run_->run(kOutputSlice, afterSlice) : run_->run();
    // A line feed at the very end of the last run may have left a request.
    while (end == emu::RunEnd::Requested && !returnOnOutput) end = run_->run();
    returnOnOutput_ = false;
    run_->setStopAt(std::nullopt);
    switch (end) {
    case emu::RunEnd::SemihostingExit: return *(ended_ = Stop::Exit);
    case emu::RunEnd::HandlerLoop: return *(ended_ = Stop::Fault);
    case emu::RunEnd::EngineFailure:
        failure_ = emu::describeEnd(*run_, *image_, end);
        throw EngineError(failure_);
    case emu::RunEnd::Requested: return Stop::Output;
    default: return Stop::Time;  // no line count, breakpoint or watchpoint is ever set
    }
}

Stop DrivenBoard::runFor(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        throw std::invalid_argument("the time to run must be a finite number of seconds, not negative");
    return runUntil(board::later(now(), emu::secondsToCycles(seconds)));
}

uint32_t DrivenBoard::reg(std::string_view name) const {
    for (const board::RegisterEntry& entry : board::registerTable())
        if (name == entry.name) return reg(entry.address);
    for (const CoreRegister& core : kCoreRegisters)
        if (name == core.name) return core.number == 16 ? run_->machine().cpsr() : run_->machine().reg(core.number);
    throw std::invalid_argument("no register is named \"" + std::string(name) + "\"");
}

uint32_t DrivenBoard::reg(uint32_t address) const {
    if (address < MMR_BASE) throw std::invalid_argument(emu::hex32(address) + " is not in the register window");
    return run_->board().peek(address);
}

std::vector<uint8_t> DrivenBoard::memory(uint32_t address, uint32_t size) const {
    if (size > emu::kFlashSize) throw std::out_of_range(std::to_string(size) + " bytes are more than any memory holds");
    std::vector<uint8_t> bytes(size);
    if (!run_->machine().peek(address, bytes))
        throw std::out_of_range(std::to_string(size) + " bytes from " + emu::hex32(address) +
                                " are not all in flash or SRAM");
    return bytes;
}

std::optional<uint32_t> DrivenBoard::exitCode() const {
    const auto& report = run_->machine().exitReport();
    if (ended_ != Stop::Exit || !report) return std::nullopt;
    return report->reason == emu::semihosting::kApplicationExit ? report->subcode : report->reason;
}

std::optional<std::string> DrivenBoard::fault() const {
    if (ended_ != Stop::Fault) return std::nullopt;
    return emu::describeEnd(*run_, *image_, emu::RunEnd::HandlerLoop);
}

}  // namespace vostrel::drive
