/*
 * Turns a finished run into the exit status and the text printed for it. The status and the
 * one-line reason each branch on the same RunEnd and read the details from the run's machine, so a
 * new way to end needs a case in both. The figures do not depend on how the run ended. Nothing
 * here changes the run or prints; the functions return values built from its state at the time of
 * the call.
 */
#include "RunReport.h"

#include <algorithm>
#include <cstdio>

#include "Printable.h"

namespace vostrel::emu {
namespace {

// The values pass through C varargs, so each must match its conversion exactly: strings go in as
// c_str() and 64-bit counts are cast to unsigned long long for %llu. At most 255 characters come
// back; snprintf cuts the rest.
std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// A code outside the table still gets a text, and describeEnd prints the raw number next to it, so
// the value is not lost.
std::string exitReason(uint32_t reason) {
    switch (reason) {
    case 0x20000: return "branch through zero";
    case 0x20001: return "undefined instruction";
    case 0x20002: return "software interrupt";
    case 0x20003: return "prefetch abort";
    case 0x20004: return "data abort";
    case 0x20005: return "address exception";
    case 0x20006: return "IRQ";
    case 0x20007: return "FIQ";
    case 0x20020: return "breakpoint";
    case 0x20021: return "watchpoint";
    case 0x20022: return "step complete";
    case 0x20023: return "run-time error";
    case 0x20024: return "internal error";
    case 0x20025: return "user interruption";
    case semihosting::kApplicationExit: return "application exit";
    case 0x20027: return "stack overflow";
    case 0x20028: return "division by zero";
    case 0x20029: return "OS-specific stop";
    default: return "unknown reason";
    }
}

}  // namespace

// An end that no case names falls through to the last return and counts as an engine failure, not
// as success.
int exitStatusOf(const BoardRun& run, RunEnd end) {
    switch (end) {
    case RunEnd::TimeLimit:
    case RunEnd::Lines:
    case RunEnd::Requested:
    case RunEnd::Breakpoint:
    case RunEnd::Watchpoint: return exit_status::kStopped;
    case RunEnd::SemihostingExit: {
        const auto& report = run.machine().exitReport();
        // Success needs a report, the application-exit reason and subcode 0. An application exit
        // with subcode 3 gives kFirmwareFailure, which is 1: the subcode itself shows only in the
        // text of describeEnd.
        const bool clean = report && report->reason == semihosting::kApplicationExit && report->subcode == 0;
        return clean ? exit_status::kStopped : exit_status::kFirmwareFailure;
    }
    case RunEnd::HandlerLoop: return exit_status::kHandlerLoop;
    case RunEnd::EngineFailure: return exit_status::kEngineFailure;
    }
    return exit_status::kEngineFailure;
}

std::string describeEnd(const BoardRun& run, const ElfImage& image, RunEnd end) {
    const Machine& machine = run.machine();
    switch (end) {
    case RunEnd::TimeLimit: return format("stopped at the time limit, %.6f s", board::secondsAt(run.now()));
    case RunEnd::Lines:
        return format("stopped after %llu UART lines", static_cast<unsigned long long>(run.linesSent()));
    case RunEnd::Requested: return "stopped on request";
    case RunEnd::Breakpoint: return "stopped at a breakpoint at " + image.describe(machine.reg(15));
    case RunEnd::Watchpoint: return "stopped at a watchpoint, before " + image.describe(machine.reg(15));
    case RunEnd::SemihostingExit: {
        // Without a report the zeros stand in, and the line reads "reason 0x0 (unknown reason),
        // subcode 0".
        const ExitReport report = machine.exitReport().value_or(ExitReport{0, 0, 0});
        // The temporary strings behind c_str() live until the end of this full expression, so the
        // pointers hold while format reads them.
        return format("the firmware reported its exit through semihosting at %s: reason 0x%x (%s), subcode %u",
                      image.describe(report.pc).c_str(), report.reason, exitReason(report.reason).c_str(),
                      report.subcode);
    }
    case RunEnd::HandlerLoop: {
        // This end must come with a recorded handler stop; value() throws if there is none.
        const HandlerStop& stop = machine.handlerStop().value();
        std::string text = std::string(exceptionName(stop.cause.exception)) + " at " + image.describe(stop.cause.pc) +
                           " in " + modeName(stop.cause.cpsr) + " mode";
        // Only a fault that carries an address gets this part; for a prefetch abort the address is
        // where the core tried to fetch.
        if (stop.cause.accessAddress) {
            text += stop.cause.exception == Exception::PrefetchAbort ? ", fetching from " : ", accessing ";
            text += hex32(*stop.cause.accessAddress);
        }
        const std::string handler = stop.handlerName.empty() ? hex32(stop.handlerAddress)
                                                             : stop.handlerName + " (" + hex32(stop.handlerAddress) + ")";
        return text + "; the core sits in " + handler + ", which never returns";
    }
    case RunEnd::EngineFailure: return "the emulator failed: " + printable(machine.failure());
    }
    return "stopped";
}

std::string describeFigures(const BoardRun& run, double wallSeconds) {
    const Machine& machine = run.machine();
    const double simulated = board::secondsAt(run.now());
    const auto instructions = static_cast<unsigned long long>(machine.instructions());
    const auto skipped = static_cast<unsigned long long>(machine.skippedInstructions());
    std::string text;
    text += format("simulated time  %.6f s\n", simulated);
    // The machine's count includes the skipped instructions: 1000 with 300 skipped prints as 700
    // run. The subtraction is unsigned, so skipped must not exceed the total.
    text += format("instructions    %llu (%llu run, %llu skipped in idle loops)\n", instructions, instructions - skipped,
                   skipped);
    text += format("wall time       %.3f s\n", wallSeconds);
    // Ten simulated seconds in four of wall time print as 2.5 x; a wall time of zero gets a dash
    // instead of a division.
    if (wallSeconds > 0) text += format("speed           %.1f x real time\n", simulated / wallSeconds);
    else text += "speed           -\n";
    // The size is read without a check of its own, so it must be known whenever the use is.
    if (run.stackUse())
        text += format("system stack    %u of %u bytes used (high-water)\n", *run.stackUse(), *run.stackSize());
    else
        text += "system stack    unknown (the image has no CSTACK$$Base and CSTACK$$Limit in SRAM)\n";
    text += format("UART            %llu bytes sent, %llu received, %llu lost to overruns\n",
                   static_cast<unsigned long long>(run.uartBytesSent()),
                   static_cast<unsigned long long>(run.uartReceived()),
                   static_cast<unsigned long long>(run.uartOverruns()));
    const auto warnings = run.warnings();
    // Suppressed warnings have no text left to list but still count. With 150 kept and 20
    // suppressed the total is 170, 100 are listed and the last line says 70 more.
    const uint64_t total = warnings.size() + run.warningsSuppressed();
    if (total == 0) text += "warnings        none\n";
    else text += format("warnings        %llu\n", static_cast<unsigned long long>(total));
    const size_t listed = std::min(warnings.size(), kWarningsListed);
    for (size_t i = 0; i < listed; ++i) text += "  " + printable(warnings[i]) + "\n";
    if (total > listed)
        text += format("  ... and %llu more, not listed\n", static_cast<unsigned long long>(total - listed));
    return text;
}

}  // namespace vostrel::emu
