// RunOutputs.h - what a run leaves behind besides the UART: the VCD trace
// (--trace), the pins for a logic analyser (--trace-pins), the register-access log (--trace-mmio) and the plot (--plot),
// fed from one run's board through BoardRun's observers; the coverage
// (--coverage) and profile (--profile), fed from its core.
//
// The board program opens the files itself, all at once after checking the
// whole command line (OutputFiles.h), and hands over their descriptors;
// without one a file is created when the outputs are set up. The writers
// never throw inside the run: writeFailure() tells of a failed write as
// soon as it happens, finish() of what went wrong at the end.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoardRun.h"
#include "OutputFiles.h"

namespace vostrel::emu {

struct OutputRequest {
    std::string trace;  // VCD; empty = none
    std::string pins;   // VCD of the pins at 1 ns; empty = none
    std::string mmio;   // one line per register access; empty = none
    std::string plot;   // SVG; empty = none
    std::string coverage;      // lcov tracefile; empty = none
    bool coverageAll = false;  // with the C library's and compiler's files
    std::string profile;       // callgrind profile; empty = none
    std::string image;         // the image's file, for coverage and profile
    // Descriptors already open for writing, taken over; -1: open the path.
    int traceFd = -1, pinsFd = -1, mmioFd = -1, plotFd = -1, coverageFd = -1, profileFd = -1;
};

// Names the option it is about ("--plot: ...").
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RunOutputs {
public:
    // The names' own faults (a PNG plot); throws OutputError. The
    // constructor checks this too.
    static void check(const OutputRequest& request);
    // The outputs asked for, each with its option, for the checks of
    // OutputFiles.h.
    static std::vector<NamedFile> files(const OutputRequest& request);
    // What the outputs need of the image, once it has loaded and before any
    // file is made: coverage and profile read its debug information.
    // Throws OutputError.
    static void checkImage(const OutputRequest& request);

    // What the outputs need of the run: the register-access log turns the
    // idle skip off (a skipped poll makes no bus access, and the log is for
    // seeing every one).
    static void adjust(const OutputRequest& request, RunConfig& config);

    // Checks the names and creates the files that have no descriptor. The
    // trace and the plot sample the analogue inputs again at each result.
    // Throws OutputError.
    RunOutputs(const OutputRequest& request, board::VoltageInput adc0, board::VoltageInput adc1);
    // The same, for a run still to be made from `config`, which it adjusts.
    RunOutputs(const OutputRequest& request, RunConfig& config);
    ~RunOutputs();
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    // Hooks the writers to the run and takes the board's state now as the
    // start of the trace and the plot. Once, before the run.
    void attach(BoardRun& run);

    // Ends every output at `end`, writes what is left and closes the files.
    // One message per output that failed (naming the option and the file);
    // empty when all were written whole. Each output is finished even when
    // another failed.
    std::vector<std::string> finish(Cycles end);

    // Once a write has failed during the run: the option and why.
    std::optional<std::string> writeFailure() const;

    // With --profile, the functions with the most instructions, for the
    // report at exit; otherwise empty.
    std::string profileSummary() const;

    // A plot of this name would not be what the user asked for.
    static bool isPngName(const std::string& path);

private:
    struct Writers;
    std::unique_ptr<Writers> writers_;
};

}  // namespace vostrel::emu
