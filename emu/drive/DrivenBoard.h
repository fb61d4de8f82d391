// DrivenBoard.h - the board as a program drives it: load an image, set the
// inputs, run for a while or until the UART sends something, stop and look,
// all in the board's virtual time. Nothing here waits in real time (a
// hosted board's host may, between the slices of its runs: HostedRun).
//
// A wait stops the run where what it waits for happened: at the end of the
// character time of the byte that completes a match, at the access or event
// that changed the board. Nothing later has run when it returns.
//
// Every board is independent of every other: several may run in one
// process, each on its own thread. One board is used by one thread at a
// time. Memory stays bounded however long a board runs (UartCapture).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "BoardRun.h"
#include "BoardSetup.h"
#include "CoverageRecording.h"
#include "ElfImage.h"
#include "GdbAttachment.h"
#include "LiveSignal.h"
#include "OutputFiles.h"
#include "OutputWatch.h"
#include "RunOutputs.h"
#include "SymbolNames.h"
#include "UartCapture.h"

namespace vostrel::drive {

using board::Cycles;

// Why a run returned.
enum class Stop {
    Time,    // the time asked for
    Output,       // the output watched for completed (Watch::output)
    Changed,      // the DAC, or anything on the board, changed (Watch::dac, Watch::board)
    Interrupted,  // the caller's interruption check said so
    Exit,    // the firmware reported its exit through semihosting
    Fault,   // a fault ended in a default handler, which never returns
    Lines,   // a hosted run's whole lines were sent (emu::RunConfig::stopAfterLines)
};

const char* stopName(Stop stop);  // "time", "output", "changed", "interrupted", "exit", "fault", "lines"

// What a run watches for besides its time limit.
struct Watch {
    OutputWatch output;  // bytes of the UART output
    bool dac = false;    // every write that changes the DAC's level
    bool board = false;  // every access to the register window and every event of the board
    // Each byte of the UART output as it completes, with the time its stop
    // bit left the line, for a check that keeps its own state byte by byte
    // (the board program's judged run): true stops the run there, as a
    // match of `output` does.
    std::function<bool(uint8_t byte, Cycles when)> heard;
};

// A board whose run a program hosts itself, as the board program does: the
// run's configuration made and checked by that program (its inputs, the
// scripted input, a limit in lines, and where the UART's bytes go besides
// the board's capture), and what it does between slices of each run (the
// host's input, pacing in real time, signals). Each run is one
// emu::BoardRun::run in those slices: a stop the host asks for
// (emu::BoardRun::requestStop) ends it with Stop::Interrupted.
struct HostedRun {
    std::unique_ptr<emu::ElfImage> image;
    emu::RunConfig config;
    Cycles slice = emu::BoardRun::kDefaultSlice;
    std::function<void()> betweenSlices;
    // Whether the board keeps what the UART sent in its capture (uart()),
    // for a host that reads it there: each byte costs a copy. Without it a
    // Watch's `output` finds nothing, and `heard` still hears every byte.
    bool capture = true;
};

// A point of the DAC's output: from `seconds` on, `volts`.
struct DacChange {
    double seconds;
    double volts;
};

// The emulator itself could not go on; the board is of no further use.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DrivenBoard {
public:
    // Throws emu::ImageError for an image that cannot be used. A trace
    // that cannot be made throws emu::OutputError ("--trace: ..."), before
    // any file is created. The set-up's receiver mode is send()'s (by
    // default line, as the chip).
    DrivenBoard(const std::string& imagePath, const BoardSetup& setup);
    // Throws std::invalid_argument for a configuration that contradicts
    // itself. The receiver mode of send() is the scripted input's.
    explicit DrivenBoard(HostedRun hosted);
    ~DrivenBoard();
    DrivenBoard(const DrivenBoard&) = delete;
    DrivenBoard& operator=(const DrivenBoard&) = delete;

    // The inputs `change` gives (BoardSetup::takeInputs), from now on: the
    // times in a spec count from now.
    void changeInputs(const BoardSetup& change);

    // Bytes arriving on the UART receiver from now on, at the line's pace;
    // one the firmware has not read in time is lost unless the board holds
    // input back (BoardSetup::uartRx).
    void send(std::string_view bytes);
    // Bytes sent that have not reached the receiver's FIFO yet.
    size_t uartInputWaiting() const { return run_->board().uartPendingInput(); }
    // Bytes lost since reset because the firmware had not read the one
    // before in time: the run report's "lost to overruns".
    uint64_t uartOverruns() const { return run_->uartOverruns(); }

    // Runs until virtual time `until` (exactly, to within the core's last
    // block of instructions), until the firmware stops, or until what
    // `watch` asks for happens: then the core stands where it happened (to
    // within its block) and the next run goes on from there.
    // `interrupted` is asked often enough to answer within a few
    // milliseconds of real time; when it says yes the run returns, and the
    // board stays usable at the time reached. Once the firmware has stopped
    // every run returns at once, saying why. Throws EngineError when the
    // emulator fails, and for every run after. A hosted board asks no
    // `interrupted` and stops where the host asks; it stops at the block
    // that completed a match rather than at the end of its byte.
    using Interruption = std::function<bool()>;
    Stop runUntil(Cycles until, const Watch* watch = nullptr, const Interruption& interrupted = {});
    // Throws std::invalid_argument for a negative or non-finite time.
    Stop runFor(double seconds, const Interruption& interrupted = {});
    // With BoardSetup::gdbPort: waits until GDB has connected and let the
    // core run (Stop::Time), or until `interrupted` (Stop::Interrupted).
    // Every run waits so while GDB holds the board after a stop for it.
    Stop waitForGdb(const Interruption& interrupted);

    Cycles now() const { return run_->now(); }
    double seconds() const { return board::secondsAt(now()); }
    // Instructions since reset, as virtual time counts them, and how many
    // of those the idle skip counted without the engine running them.
    uint64_t instructions() const { return run_->machine().instructions(); }
    uint64_t skippedInstructions() const { return run_->machine().skippedInstructions(); }

    // A register of the window ("ADC0CON") or of the core ("r0"-"r15", "sp",
    // "lr", "pc", "cpsr"), or a register window address: its value, read
    // without any effect on the peripherals. Throws std::invalid_argument.
    uint32_t reg(std::string_view name) const;
    uint32_t reg(uint32_t address) const;
    // Bytes of flash (or its alias at 0) and SRAM as the core sees them.
    // Throws std::out_of_range for a range that leaves them.
    std::vector<uint8_t> memory(uint32_t address, uint32_t size) const;
    // Stores into SRAM, as from outside the core. Throws std::out_of_range
    // for a range that leaves SRAM.
    void writeMemory(uint32_t address, std::string_view bytes);
    // A core register ("r0"-"r15", "sp", "lr", "pc", "cpsr"); a status
    // register must name one of the core's modes. Throws std::invalid_argument.
    void setRegister(std::string_view name, uint32_t value);
    // The address of a symbol of the image, by any name GDB takes for it
    // (SymbolNames); none if it has no such symbol. Throws
    // std::invalid_argument for a name that several symbols have.
    std::optional<uint32_t> symbol(std::string_view name) const { return symbols_->find(name); }

    // Each access to the register window from now on: its address and its
    // direction. Every access then costs a call, so a board makes it only
    // for a caller that asks.
    using RegisterAccess = std::function<void(uint32_t address, bool write)>;
    void hearRegisterAccesses(RegisterAccess heard);
    // The name of the register an access at `address` in that direction
    // reaches now ("COMRX", "COMDIV0", ...); nullptr if none.
    const char* registerNameForAccess(uint32_t address, bool write) const {
        return run_->board().registerNameForAccess(address, write);
    }

    double dac() const { return run_->board().dacLevel(); }
    // Records each change of the DAC's level from now on, forgetting any
    // recorded before; at most `limit`, the newest kept.
    void startDacRecord(size_t limit);
    std::vector<DacChange> dacRecord() const { return {dacRecord_.begin(), dacRecord_.end()}; }
    uint64_t dacRecordDropped() const { return dacDropped_; }
    // None when the image does not say where its stack is (BoardRun::stackUse).
    std::optional<uint32_t> stackHighWater() const { return run_->stackUse(); }
    // The semihosting exit: the subcode of an application exit, else the
    // reason code; none while the firmware runs.
    std::optional<uint32_t> exitCode() const;
    // What stopped the core in a default handler, as the board program
    // reports it; none unless that happened.
    std::optional<std::string> fault() const;
    std::vector<std::string> warnings() const { return run_->warnings(); }

    // The coverage (an lcov tracefile: the project's own files, or all)
    // and the profile (callgrind's format) from reset until now, into a new
    // file. Neither goes over the image, a CSV input or a file this board
    // wrote the other one to, by the board program's own check of file
    // identity. Throws std::runtime_error naming the file, or when the
    // board was made without BoardSetup::coverage.
    void writeCoverage(const std::string& path, bool allFiles = false);
    void writeProfile(const std::string& path);

    // Ends the GDB session, GDB hearing that the program was terminated,
    // and ends the trace at the time reached and closes it: what went
    // wrong, one message for each output, empty when all was written. A
    // board with a closed trace runs no more (a run throws
    // std::runtime_error); one without runs on as without GDB. Later calls
    // find nothing to do; the destructor makes the first one.
    std::vector<std::string> close();

    UartCapture& uart() { return uart_; }
    const UartCapture& uart() const { return uart_; }

    // The analogue inputs as they are now (changeInputs replaces them),
    // for a trace or a plot of the run.
    const LiveSignal& analogInput(size_t channel) const { return channel == 0 ? adc0_ : adc1_; }
    // A hosted board's run, for its host's report, GDB and signals, and
    // how its last run ended.
    emu::BoardRun& boardRun() { return *run_; }
    const emu::BoardRun& boardRun() const { return *run_; }
    emu::RunEnd lastEnd() const { return lastEnd_; }

private:
    // The longest a run goes without asking whether it is interrupted: at
    // the board's usual speed a few milliseconds of real time.
    static constexpr Cycles kSlice = board::kCoreClockHz / 50;  // 20 ms

    struct Host {
        Cycles slice;
        std::function<void()> betweenSlices;
    };

    void start(emu::RunConfig config);
    void heard(uint8_t byte, Cycles when);
    Stop runHosted(Cycles until, const Watch* watch);
    void hearBoardChanges();  // from now on; once
    void watched(Stop why);
    Cycles nextByteDone() const;

    void keepInputs(const BoardSetup& setup);
    void writeOutput(const char* name, const std::string& path, const std::function<void(std::ostream&)>& write);

    std::unique_ptr<emu::ElfImage> image_;
    std::unique_ptr<SymbolNames> symbols_;
    std::vector<emu::NamedFile> inputs_;   // the image and every CSV file given: never overwritten
    std::vector<emu::NamedFile> written_;  // the files each output went to
    LiveSignal adc0_, adc1_;
    UartCapture uart_;
    const Watch* watch_ = nullptr;  // during a run
    std::optional<Stop> watched_;   // what it watched for happened
    bool watchStopped_ = false;     // a watch asked the core to stop, and the run has not yet stopped so
    std::optional<Host> host_;      // a hosted board's
    bool capturing_ = true;         // the UART's bytes go into uart_
    emu::RunEnd lastEnd_ = emu::RunEnd::TimeLimit;
    bool hearingBoard_ = false;
    std::optional<size_t> dacLimit_;  // recording the DAC's changes
    std::deque<DacChange> dacRecord_;
    uint64_t dacDropped_ = 0;
    double lastDac_ = 0.0;
    board::UartRx sendRx_ = board::UartRx::Line;
    std::unique_ptr<emu::coverage::CoverageRecording> coverage_;  // before run_: it goes after it
    std::unique_ptr<emu::BoardRun> run_;
    std::unique_ptr<emu::RunOutputs> outputs_;  // after run_: it is finished before the run goes
    std::unique_ptr<GdbAttachment> gdb_;        // after run_: it ends before the run goes
    bool closed_ = false;
    std::optional<Stop> ended_;  // the firmware's exit or fault
    std::string failure_;        // the engine's, after which no run is tried
};

}  // namespace vostrel::drive
