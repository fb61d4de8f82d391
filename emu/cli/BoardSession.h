// BoardSession.h - one run of the board program, from its checked command
// line to the report: the UART on the terminal, a file or a pty, the host's
// input, the traces and other outputs, GDB, pacing in real time, and the
// checks that judge the run. The board is a driven board (DrivenBoard)
// that this session hosts: the session prepares its run and its outputs
// and does its work between the run's slices; the run's waits are the
// driven board's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoardRun.h"
#include "DrivenBoard.h"
#include "ElfImage.h"
#include "GdbServer.h"
#include "OptionValues.h"
#include "OutputFiles.h"
#include "PtyPort.h"
#include "RealTimePacer.h"
#include "RunChecks.h"
#include "RunOutputs.h"
#include "Terminal.h"
#include "TraceFile.h"

namespace vostrel::emu {

// What the command line asks of a run, every option checked.
struct Plan {
    std::string image;  // the ELF file
    RunConfig config;
    bool realtime = true;
    UartTarget uart;
    board::UartRx typedRx = board::UartRx::Hold;  // keys and the pty: nothing typed is lost
    std::optional<uint16_t> gdbPort;
    OutputRequest outputs;
    std::vector<NamedFile> inputs;  // the image and any CSV file
    ChecksPlan checks;
};

// One run of the board, from the checked command line to the report. Its
// members go in the order the run makes them: each is gone before what it
// uses (the run before the checks it calls, the outputs before the run).
class BoardSession {
public:
    // Each returns what refused the command line, nothing once it is taken.
    std::optional<std::string> check(Plan plan);
    std::optional<std::string> build();
    std::optional<std::string> connectGdb();
    // Runs until the run ends; returns how.
    RunEnd run();
    // The report, and the exit status.
    int finish(RunEnd end);

private:
    // Why the run ended when the program, not the firmware, ended it.
    struct HostStop {
        std::optional<std::string> writeFailure;  // "--uart: writing ... failed: ..."
        int signal = 0;                           // SIGTERM, SIGHUP
    };

    void limitInterruptedWrites() const;
    std::optional<std::string> makeUartTarget();
    std::optional<std::string> openOutputFiles();
    void checkOutputs();
    void takeHostInput(size_t room);
    void betweenSlices();
    void restartPacing() { pacer_.restart(std::chrono::steady_clock::now(), board_->now()); }
    BoardRun& boardRun() { return board_->boardRun(); }
    const BoardRun& boardRun() const { return board_->boardRun(); }
    void startRunning();
    std::optional<RunEnd> runUnderGdb();
    void reportPty();
    std::string describeStop(RunEnd end) const;

    Plan plan_;
    std::unique_ptr<ElfImage> image_;  // checked with the command line, then the board's
    std::optional<Cycles> stopAt_;     // --seconds
    std::vector<NamedFile> outputs_;  // every output, in the order they are opened
    std::unique_ptr<trace::TraceFile> uartFile_;
    std::unique_ptr<PtyPort> pty_;
    std::unique_ptr<RunChecks> checks_;
    std::unique_ptr<drive::DrivenBoard> board_;
    gdb::GdbServer gdbServer_;
    std::unique_ptr<RunOutputs> runOutputs_;
    HostStop hostStop_;
    std::unique_ptr<RawTerminal> terminal_;
    bool inputEnded_ = true;
    Cycles slice_ = BoardRun::kMaxSpeedSlice;
    std::chrono::steady_clock::time_point wallStart_;
    drive::RealTimePacer pacer_;  // real time is kept from the start, and again after each halt under GDB
    bool killed_ = false;
    std::chrono::steady_clock::duration held_{};  // GDB held the core: no part of the run's wall time
};

}  // namespace vostrel::emu
