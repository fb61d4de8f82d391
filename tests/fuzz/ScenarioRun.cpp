/*
 * Runs the firmware image on an emulated board against one scenario and collects broken promises
 * as findings. Board events and register accesses tell the checker what the firmware did, while
 * the UART callback gives it the bytes sent and stops the run once enough lines are complete.
 * Checks on the whole run follow, and a repeat run tests that bytes, times and ending come out the
 * same.
 */
#include "ScenarioRun.h"

#include <memory>

#include "Exceptions.h"
#include "ReportChecker.h"
#include "ioVostrel.h"

namespace vostrel::fuzz {
namespace {

constexpr uint32_t kTxReady = 1u << 5;  // COMSTA0: the holding register can take a character
constexpr uint32_t kAdcsta = MMR_BASE + Z_ADCSTA, kComsta0 = MMR_BASE + Z_COMSTA0, kAdc0con = MMR_BASE + Z_ADC0CON,
                   kT0con = MMR_BASE + Z_T0CON, kAdc0dat = MMR_BASE + Z_ADC0DAT;
constexpr uint32_t kGainCode = 0x7;  // ADC0CON bits 0-2

// A write to 0xFFFF0500 from pc 0x80040 gives 0x0008004000000A01, so the same register touched by
// another instruction is a new feature.
uint64_t accessFeature(uint32_t pc, uint32_t address, bool write) {
    return uint64_t{pc} << 32 | uint64_t{address & 0xFFFF} << 1 | (write ? 1 : 0);
}

// What a finished line says about the firmware's state: the gain printed,
// timer 0's flag and capture event, and whether the pass took a character.
uint64_t lineFeature(const ReportLine& line, uint32_t t0con, size_t passBytes) {
    // Bit 63 keeps these apart from access features as long as pc is below 0x80000000. Bit 0 says
    // that more than a bare line was sent.
    return uint64_t{1} << 63 | uint64_t{line.gain} << 20 | (t0con & 0x3F100) | (passBytes > ReportChecker::kLineBytes);
}

}  // namespace

// The observers outlive this call, so they share the sample through a shared_ptr and copy adc0 and
// feature, but hold run and checker by reference.
void watchPasses(emu::BoardRun& run, ReportChecker& checker, const Adc0Input& adc0, const FeatureSink& feature) {
    // ADC0's last conversion: the input then, and the gain code it had.
    auto converted = std::make_shared<Adc0Sample>();
    run.addEventObserver([&run, &checker, adc0, converted](const board::BoardEvent& e) {
        if (e.kind == board::EventKind::DacWrite) checker.passStarted();
        if (e.kind == board::EventKind::UartRead) checker.taken(static_cast<uint8_t>(e.value));
        if (e.kind == board::EventKind::AdcConversion && e.unit == 0)
            *converted = {adc0(e.time), run.board().peek(kAdc0con) & kGainCode, 0};
    });
    run.addAccessObserver([&run, &checker, converted, feature](const board::AccessEvent& a) {
        if (feature) feature(accessFeature(run.machine().accessPc(), a.address, a.write));
        if (a.write) return;
        if (a.address == kAdc0dat) {
            Adc0Sample read = *converted;
            // The gain may have changed since the conversion: 0.3 V converted at code 1 and
            // normalised with 2 reads 0x02000000, or 0.15 V, and is no finding.
            read.normalisedWith = run.board().peek(kAdc0con) & kGainCode;  // AdcRd reads ADC0CON next
            checker.adc0Read(read);
        }
        if (a.address == kComsta0) checker.transmitterStatus((a.value & kTxReady) != 0);
        if (a.address == kAdcsta) checker.adcPolled(run.board().peek(kAdc0con));
    });
}

ScenarioOutcome runScenario(const emu::ElfImage& image, const Scenario& scenario, const FeatureSink& feature) {
    ScenarioOutcome out;
    ReportChecker checker;
    emu::RunConfig config = runConfig(scenario);
    config.stopAt = scenario.timeBound();
    // The callback must be in the config before the board exists, so it reaches the board through
    // this pointer, set before run() starts.
    emu::BoardRun* run = nullptr;
    size_t passStart = 0;
    config.uartOutput = [&](uint8_t byte, Cycles when) {
        out.bytes.push_back({byte, when});
        if (!checker.sent(byte)) return;
        // Unknown stack use passes as 0 here and is reported once, after the run.
        checker.stackAfterPass(run->stackUse().value_or(0));
        if (feature && checker.lastLine())
            feature(lineFeature(*checker.lastLine(), run->board().peek(kT0con), out.bytes.size() - passStart));
        // Moved only after the line's feature is taken, so an echo counts towards the line that
        // follows it.
        passStart = out.bytes.size();
        // Not by counting line feeds: an echoed 0x0A is one too.
        if (checker.lines() == scenario.passes) run->requestStop();
    };
    // Declared after the checker and the locals its callbacks use, so it is destroyed before them.
    auto board = std::make_unique<emu::BoardRun>(image, std::move(config));
    run = board.get();
    watchPasses(*run, checker, [&scenario](Cycles t) { return voltsAt(scenario.adc[0], t); }, feature);

    out.end = run->run();
    out.lines = checker.lines();
    out.findings = checker.findings();
    if (out.end != emu::RunEnd::Requested && out.end != emu::RunEnd::TimeLimit)
        out.findings.push_back(std::string("the run ended by ") + emu::runEndName(out.end));
    if (const auto& e = run->machine().lastException())
        out.findings.push_back(std::string("the core took an exception: ") + emu::exceptionName(e->exception) +
                               " at " + image.describe(e->pc));
    for (const std::string& warning : run->warnings()) out.findings.push_back("warning: " + warning);
    // Too few lines are a finding only if the start-up input comes to stay high.
    if (scenario.startupInputHighFrom() && out.lines < scenario.passes)
        out.findings.push_back("only " + std::to_string(out.lines) + " of " + std::to_string(scenario.passes) +
                               " lines by the time bound");
    if (!run->stackUse())
        out.findings.push_back("the image does not say where its system stack is");
    else if (*run->stackUse() > ReportChecker::kStackLimit)
        out.findings.push_back("the system stack reached " + std::to_string(*run->stackUse()) + " bytes");
    return out;
}

// The second run gets no sink, so features are reported once.
std::vector<std::string> checkScenario(const emu::ElfImage& image, const Scenario& scenario, const FeatureSink& feature) {
    ScenarioOutcome first = runScenario(image, scenario, feature);
    const ScenarioOutcome second = runScenario(image, scenario);
    if (second.bytes != first.bytes || second.end != first.end) {
        // Stops at the shorter length if one output is a prefix of the other, or at the full
        // length if only the endings differ.
        size_t at = 0;
        while (at < first.bytes.size() && at < second.bytes.size() && first.bytes[at] == second.bytes[at]) ++at;
        first.findings.push_back("the same scenario again gave different output from byte " + std::to_string(at));
    }
    return first.findings;
}

}  // namespace vostrel::fuzz
