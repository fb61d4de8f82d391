/*
 * Sets up, feeds and closes the optional output files of one run. The constructor refuses bad
 * names, opens the files and builds a writer for each one requested; attach() then registers
 * observers that pass board events and register accesses on, through a shared decoder for the
 * trace and the plot and directly for the access log. finish() comes last and turns failures into
 * messages. The state shared by these steps lives in one heap-allocated Writers, whose address
 * stays the same for the observers.
 */
#include "RunOutputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "BoardSignalDecoder.h"
#include "BoardTrace.h"
#include "Dac.h"
#include "MmioLog.h"
#include "SvgPlot.h"
#include "TraceFile.h"

namespace vostrel::emu {
namespace {

using trace::TraceFile;

std::unique_ptr<TraceFile> create(const char* option, const std::string& path) {
    try {
        return std::make_unique<TraceFile>(path);
    } catch (const std::runtime_error& e) {
        throw OutputError(std::string(option) + ": " + e.what());
    }
}

// Two outputs in one file would overwrite each other.
std::string sameFileKey(const std::string& path) {
    // weakly_canonical accepts a path whose last parts do not exist yet, as is usual for an
    // output; on an error the path is compared as it was spelled.
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

}  // namespace

// Member order matters: destruction runs backwards, so the writers go before the files whose
// streams they were given, and the decoder goes last, after its sinks.
struct RunOutputs::Writers {
    trace::BoardSignalDecoder decoder;
    std::unique_ptr<TraceFile> vcdFile, plotFile, logFile;
    std::optional<trace::BoardTrace> vcd;
    std::optional<trace::SvgPlot> plot;
    std::optional<trace::MmioLog> mmio;
    std::string vcdPath, plotPath, logPath;

    Writers(board::VoltageInput adc0, board::VoltageInput adc1) : decoder(std::move(adc0), std::move(adc1)) {}
};

bool RunOutputs::isPngName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".png";
}

RunOutputs::RunOutputs(const OutputRequest& request, RunConfig& config) {
    if (!request.plot.empty() && isPngName(request.plot))
        throw OutputError("--plot: " + request.plot +
                          ": PNG is not supported; the plot is SVG, so give a name ending in .svg");
    struct Named {
        const char* option;
        const std::string& path;
    } const named[] = {{"--trace", request.trace}, {"--trace-mmio", request.mmio}, {"--plot", request.plot}};
    // Compares each pair once, before any file is created, so a refused request leaves existing
    // files untouched. Unrequested outputs have empty paths and must not count as equal.
    for (size_t i = 0; i < std::size(named); ++i)
        for (size_t j = 0; j < i; ++j)
            if (!named[i].path.empty() && !named[j].path.empty() &&
                sameFileKey(named[i].path) == sameFileKey(named[j].path))
                throw OutputError(std::string(named[i].option) + ": " + named[i].path + " is also the " +
                                  named[j].option + " file; give each output a file of its own");

    auto w = std::make_unique<Writers>(config.board.adc0Volts, config.board.adc1Volts);
    // All files first: none of the writers has written anything yet.
    w->vcdPath = request.trace;
    w->logPath = request.mmio;
    w->plotPath = request.plot;
    if (!request.trace.empty()) w->vcdFile = create("--trace", request.trace);
    if (!request.mmio.empty()) w->logFile = create("--trace-mmio", request.mmio);
    if (!request.plot.empty()) w->plotFile = create("--plot", request.plot);

    if (w->vcdFile) {
        w->vcd.emplace(w->vcdFile->stream(), trace::BoardTraceOptions{&board::Dac::levelFor});
        w->decoder.addSink(*w->vcd);
    }
    if (w->plotFile) {
        trace::SvgPlotOptions options;
        options.dacVolts = &board::Dac::levelFor;
        w->plot.emplace(options);
        w->decoder.addSink(*w->plot);
    }
    if (w->logFile) {
        w->mmio.emplace(w->logFile->stream());
        config.machine.idleSkip = false;
    }
    writers_ = std::move(w);
}

// Defined here because unique_ptr needs the complete Writers type to delete it, and the header
// only declares it.
RunOutputs::~RunOutputs() = default;

// The observers keep references to the Writers, so this object must outlive the last event or
// access the run reports.
void RunOutputs::attach(BoardRun& run) {
    Writers& w = *writers_;
    const bool signals = w.vcd || w.plot;
    if (signals) {
        // The decoder is fed only when it has a sink; with the access log alone, this work is left
        // out.
        run.addEventObserver([&w](const board::BoardEvent& e) { w.decoder.onEvent(e); });
        run.addAccessObserver([&w](const board::AccessEvent& a) { w.decoder.onAccess(a); });
        w.decoder.start(run.board());
    }
    if (w.mmio) {
        BoardRun* r = &run;
        run.addAccessObserver([&w, r](const board::AccessEvent& a) {
            w.mmio->record(a, r->machine().accessPc(), r->board().registerNameForAccess(a.address, a.write));
        });
    }
}

std::vector<std::string> RunOutputs::finish(Cycles end) {
    Writers& w = *writers_;
    std::vector<std::string> problems;
    // The writers' own messages may not name the file; the file's do.
    auto attempt = [&](const char* option, const std::string& path, auto&& work) {
        // Catching per output lets the next one still be finished. With path t.vcd, an error "disk
        // full" becomes "--trace: t.vcd: disk full"; a message that already holds the path is not
        // given it twice.
        try {
            work();
        } catch (const std::exception& e) {
            const std::string what = e.what();
            problems.push_back(std::string(option) + ": " +
                               (what.find(path) == std::string::npos ? path + ": " + what : what));
        }
    };
    if (w.vcd)
        attempt("--trace", w.vcdPath, [&] {
            w.vcd->finish(end);
            // Closing inside the attempt, after the writer's last output, lets an error thrown by
            // the close be reported too.
            w.vcdFile->close();
        });
    if (w.plot)
        attempt("--plot", w.plotPath, [&] {
            // The plot gets its stream only here, so its file receives no drawing during the run.
            w.plot->write(w.plotFile->stream(), end);
            w.plotFile->close();
        });
    if (w.mmio)
        attempt("--trace-mmio", w.logPath, [&] {
            w.mmio->finish();
            w.logFile->close();
        });
    return problems;
}

}  // namespace vostrel::emu
