// RunReport.h - how a run ended and what it cost, as the board program
// prints it at exit, and the exit status that goes with it.
#pragma once

#include <string>

#include "BoardRun.h"

namespace vostrel::emu {

// Exit statuses of the board program.
namespace exit_status {
constexpr int kStopped = 0;          // time, line count, Ctrl-C; or an application exit reported
constexpr int kFirmwareFailure = 1;  // semihosting exit with another reason than application exit
constexpr int kBadInput = 2;         // bad image, bad options, input or output files
constexpr int kHandlerLoop = 3;      // a fault ended in a default exception handler
constexpr int kEngineFailure = 4;    // the emulator itself could not go on
constexpr int kOutputFailed = 5;     // an output could not be written during the run: a full disk, a reader gone
}  // namespace exit_status

int exitStatusOf(const BoardRun& run, RunEnd end);

// One line: why the run stopped, with the fault or the exit reason.
std::string describeEnd(const BoardRun& run, const ElfImage& image, RunEnd end);

// The figures: simulated time, instructions, wall time, speed, stack,
// UART bytes, warnings; one per line. At most kWarningsListed warnings are
// listed (escaped for the terminal), then a line that counts the rest.
constexpr size_t kWarningsListed = 100;
std::string describeFigures(const BoardRun& run, double wallSeconds);

}  // namespace vostrel::emu
