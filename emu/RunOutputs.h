// RunOutputs.h - what a run leaves behind besides the UART: the VCD trace
// (--trace), the register-access log (--trace-mmio) and the plot (--plot),
// fed from one run's board through BoardRun's observers.
//
// Every file is created when the outputs are set up, before the run starts,
// so a path that cannot be written is an error before any time is spent.
// The writers never throw inside the run; finish() reports what went wrong.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoardRun.h"

namespace vostrel::emu {

struct OutputRequest {
    std::string trace;  // VCD; empty = none
    std::string mmio;   // one line per register access; empty = none
    std::string plot;   // SVG; empty = none
};

// Names the option it is about ("--plot: ...").
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RunOutputs {
public:
    // Checks the names and creates the files. The register-access log turns
    // the idle skip off in `config` (a skipped poll makes no bus access, and
    // the log is for seeing every one); the trace and the plot take copies
    // of the analogue inputs, which they sample again at each result. Throws
    // OutputError.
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

    // A plot of this name would not be what the user asked for.
    static bool isPngName(const std::string& path);

private:
    struct Writers;
    std::unique_ptr<Writers> writers_;
};

}  // namespace vostrel::emu
