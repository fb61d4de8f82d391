/*
 * Turns the output options of one run into open files, feeds the writers from the run and gathers
 * what went wrong. Construction checks the request, opens the files, then builds the writers on
 * them; attach() subscribes the writers before the run, and finish() ends them after it. The VCD
 * trace, the pins and the plot are sinks of one shared decoder, while the register log takes bus
 * accesses directly and coverage attaches itself. Setup problems are thrown as OutputError;
 * problems at the end come back as strings.
 */
#include "RunOutputs.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "BoardSignalDecoder.h"
#include "BoardTrace.h"
#include "CoverageOutputs.h"
#include "Dac.h"
#include "MmioLog.h"
#include "SvgPlot.h"
#include "PinTrace.h"
#include "Printable.h"
#include "TraceFile.h"

namespace vostrel::emu {
namespace {

using trace::TraceFile;

// Narrows std::runtime_error to OutputError, so a file that cannot be opened reaches the caller as
// the same type as a bad option.
std::unique_ptr<TraceFile> create(const char* option, const std::string& path, int fd) {
    try {
        return trace::openOutput(option, path, fd);
    } catch (const std::runtime_error& e) {
        throw OutputError(e.what());
    }
}

}  // namespace

// Destruction runs in reverse order of declaration, so the writers go before the files whose
// streams they were given. The decoder and the observers keep addresses of members, so this object
// must stay where it was allocated; only the pointer to it is moved.
struct RunOutputs::Writers {
    trace::BoardSignalDecoder decoder;
    std::unique_ptr<TraceFile> vcdFile, pinsFile, plotFile, logFile;
    std::optional<trace::BoardTrace> vcd;
    std::optional<trace::PinTrace> pins;
    std::optional<trace::SvgPlot> plot;
    std::optional<trace::MmioLog> mmio;
    std::unique_ptr<coverage::CoverageOutputs> coverage;

    Writers(board::VoltageInput adc0, board::VoltageInput adc1) : decoder(std::move(adc0), std::move(adc1)) {}
};

// Compares the last four characters in lower case: "Out.PNG" gives ".png" and matches, and "png"
// is too short. The lambda takes unsigned char because std::tolower is undefined for negative
// values other than EOF.
bool RunOutputs::isPngName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".png";
}

void RunOutputs::check(const OutputRequest& request) {
    if (!request.plot.empty() && isPngName(request.plot))
        throw OutputError("--plot: " + printable(request.plot) +
                          ": PNG is not supported; the plot is SVG, so give a name ending in .svg");
    if (request.coverageAll && request.coverage.empty())
        throw OutputError("--coverage-all: it widens --coverage FILE.info, which is not given");
}

void RunOutputs::checkImage(const OutputRequest& request) {
    if (request.coverage.empty() && request.profile.empty()) return;
    try {
        // The parsed result is dropped; what counts here is whether reading it throws.
        coverage::DebugInfo::fromFile(request.image);
    } catch (const coverage::DebugInfoError& e) {
        // When both options are given, the message names --coverage.
        throw OutputError(std::string(request.coverage.empty() ? "--profile: " : "--coverage: ") + e.what());
    }
}

std::vector<NamedFile> RunOutputs::files(const OutputRequest& request) {
    std::vector<NamedFile> named;
    if (!request.trace.empty()) named.push_back({"--trace", request.trace});
    if (!request.pins.empty()) named.push_back({"--trace-pins", request.pins});
    if (!request.mmio.empty()) named.push_back({"--trace-mmio", request.mmio});
    if (!request.plot.empty()) named.push_back({"--plot", request.plot});
    if (!request.coverage.empty()) named.push_back({"--coverage", request.coverage});
    if (!request.profile.empty()) named.push_back({"--profile", request.profile});
    return named;
}

void RunOutputs::adjust(const OutputRequest& request, RunConfig& config) {
    // Changes config in place, so it has an effect only before the run is made from it.
    if (!request.mmio.empty()) config.machine.idleSkip = false;
}

RunOutputs::RunOutputs(const OutputRequest& request, RunConfig& config)
    : RunOutputs(request, config.board.adc0Volts, config.board.adc1Volts) {
    // Runs after the delegated constructor has succeeded, so config is left unchanged when the
    // checks or the file creation throw. The voltage inputs were copied, and config keeps its own
    // for the board.
    adjust(request, config);
}

RunOutputs::RunOutputs(const OutputRequest& request, board::VoltageInput adc0, board::VoltageInput adc1) {
    check(request);
    try {
        const std::vector<NamedFile> image = {{"IMAGE", request.image}};
        // An empty image path is left out of the comparison rather than passed on as a name.
        checkDistinct(request.image.empty() ? std::vector<NamedFile>{} : image, files(request));
    } catch (const OptionError& e) {
        throw OutputError(e.what());
    }
    // Comes before the first create(), so an image whose debug information cannot be read fails
    // before this constructor has made a file.
    checkImage(request);

    // Built in a local and moved into writers_ at the end; if a later step throws, the files and
    // writers made so far are released with it.
    auto w = std::make_unique<Writers>(std::move(adc0), std::move(adc1));
    // All files first: none of the writers has written anything yet.
    if (!request.trace.empty()) w->vcdFile = create("--trace", request.trace, request.traceFd);
    if (!request.pins.empty()) w->pinsFile = create("--trace-pins", request.pins, request.pinsFd);
    if (!request.mmio.empty()) w->logFile = create("--trace-mmio", request.mmio, request.mmioFd);
    if (!request.plot.empty()) w->plotFile = create("--plot", request.plot, request.plotFd);
    if (!request.coverage.empty() || !request.profile.empty()) {
        try {
            // One object serves both options, and an option that was not asked for goes in as an
            // empty path.
            w->coverage = std::make_unique<coverage::CoverageOutputs>(
                coverage::CoverageRequest{request.image, request.coverage, request.coverageAll, request.profile,
                                          request.coverageFd, request.profileFd});
        } catch (const std::runtime_error& e) {
            throw OutputError(e.what());
        }
    }

    if (w->vcdFile) {
        w->vcd.emplace(w->vcdFile->stream(), trace::BoardTraceOptions{&board::Dac::levelFor});
        // The decoder stores this address. emplace() builds the trace inside the optional, so the
        // optional must not be reset or refilled while the decoder is in use.
        w->decoder.addSink(*w->vcd);
    }
    if (w->pinsFile) {
        w->pins.emplace(w->pinsFile->stream());
        w->decoder.addSink(*w->pins);
    }
    if (w->plotFile) {
        trace::SvgPlotOptions options;
        options.dacVolts = &board::Dac::levelFor;
        // Unlike the other writers, the plot gets no stream here; it collects during the run and
        // is written in finish().
        w->plot.emplace(options);
        w->decoder.addSink(*w->plot);
    }
    if (w->logFile) w->mmio.emplace(w->logFile->stream());
    writers_ = std::move(w);
}

RunOutputs::~RunOutputs() = default;

void RunOutputs::attach(BoardRun& run) {
    // The observers below capture this reference, so this RunOutputs must outlive the last
    // callback of the run.
    Writers& w = *writers_;
    const bool signals = w.vcd || w.pins || w.plot;
    if (signals) {
        run.addEventObserver([&w](const board::BoardEvent& e) { w.decoder.onEvent(e); });
        run.addAccessObserver([&w](const board::AccessEvent& a) { w.decoder.onAccess(a); });
        // Must happen before the first access of the run, because narrow accesses are merged into
        // the register words read here.
        w.decoder.start(run.board());
    }
    if (w.mmio) {
        BoardRun* r = &run;
        run.addAccessObserver([&w, r](const board::AccessEvent& a) {
            // The program counter and register name are looked up inside the callback, while the
            // run is still at this access. The name is asked for by direction as well as by
            // address.
            w.mmio->record(a, r->machine().accessPc(), r->board().registerNameForAccess(a.address, a.write));
        });
    }
    if (w.coverage) w.coverage->attach(run);
}

// The coverage object also exists when only --coverage was given; the text is then whatever its
// summary() returns.
std::string RunOutputs::profileSummary() const { return writers_->coverage ? writers_->coverage->summary() : ""; }

// Reports the first failure in the order of the table, so a second failed file stays unmentioned
// here. Outputs not asked for are null and skipped. Coverage and profile are not in the table;
// their problems come from finish().
std::optional<std::string> RunOutputs::writeFailure() const {
    const Writers& w = *writers_;
    const std::pair<const char*, const TraceFile*> files[] = {
        {"--trace", w.vcdFile.get()}, {"--trace-pins", w.pinsFile.get()}, {"--trace-mmio", w.logFile.get()}, {"--plot", w.plotFile.get()}};
    for (const auto& [option, file] : files)
        if (file)
            if (const auto why = file->failure()) return std::string(option) + ": " + *why;
    return std::nullopt;
}

std::vector<std::string> RunOutputs::finish(Cycles end) {
    Writers& w = *writers_;
    std::vector<std::string> problems;
    // The file knows why a write failed; the writers' own messages may not
    // name the file.
    const auto attempt = [&](const char* option, TraceFile& file, const std::function<void()>& work) {
        if (auto problem = trace::finishOutput(option, file, work)) problems.push_back(printable(*problem));
    };
    // Each writer was created only if its file was, so a set writer guarantees that the file
    // pointer dereferenced beside it is not null.
    if (w.vcd) attempt("--trace", *w.vcdFile, [&] { w.vcd->finish(end); });
    if (w.pins) attempt("--trace-pins", *w.pinsFile, [&] { w.pins->finish(end); });
    if (w.plot) attempt("--plot", *w.plotFile, [&] { w.plot->write(w.plotFile->stream(), end); });
    if (w.mmio) attempt("--trace-mmio", *w.logFile, [&] { w.mmio->finish(); });
    if (w.coverage)
        for (std::string& problem : w.coverage->finish()) problems.push_back(std::move(problem));
    return problems;
}

}  // namespace vostrel::emu
