// firmware_soak - the real firmware on the board for a long simulated time
// at full speed: ADC0 on a random walk, random gain commands, every pass
// checked as the fuzzer checks it. A benchmark that prints what it saw:
// passes, lines, bytes, stack high-water, warnings, wall time, peak memory.
//
//   firmware_soak IMAGE [SECONDS] [SEED]     (default: 3600 s, seed 1)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "BoardRun.h"
#include "ElfImage.h"
#include "ReportChecker.h"
#include "ScenarioRun.h"

namespace {

using vostrel::emu::Cycles;
constexpr double kWalkStepSeconds = 0.01;
constexpr double kWalkStepVolts = 0.004;  // standard deviation of one step
constexpr double kWalkLimitVolts = 1.3;   // a little beyond full scale, both ways
constexpr double kMeanCommandGapSeconds = 5;

// The walk as a function of time, for the ADC model, which asks in time
// order: it steps the walk forward to the time asked for.
class RandomWalk {
public:
    explicit RandomWalk(uint32_t seed) : random_(seed) {}
    double at(double seconds) {
        while (static_cast<double>(steps_) * kWalkStepSeconds < seconds) {
            volts_ += step_(random_);
            if (volts_ > kWalkLimitVolts) volts_ = 2 * kWalkLimitVolts - volts_;
            if (volts_ < -kWalkLimitVolts) volts_ = -2 * kWalkLimitVolts - volts_;
            ++steps_;
        }
        return volts_;
    }

private:
    std::mt19937 random_;
    std::normal_distribution<double> step_{0.0, kWalkStepVolts};
    uint64_t steps_ = 0;
    double volts_ = 0.3;
};

bool parseArg(const char* text, double& out, double above) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out > above && out < 1e7;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3600, seed = 1;
    if (argc < 2 || argc > 4 || (argc > 2 && !parseArg(argv[2], seconds, 0)) ||
        (argc > 3 && !parseArg(argv[3], seed, -1))) {
        std::fprintf(stderr, "usage: firmware_soak IMAGE [SECONDS above 0] [SEED]\n");
        return 2;
    }
    std::unique_ptr<vostrel::emu::ElfImage> image;
    try {
        image = std::make_unique<vostrel::emu::ElfImage>(vostrel::emu::ElfImage::fromFile(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "firmware_soak: %s\n", e.what());
        return 2;
    }

    vostrel::emu::RunConfig config;
    auto walk = std::make_shared<RandomWalk>(static_cast<uint32_t>(seed));
    config.board.adc0Volts = [walk](double t) { return walk->at(t); };
    config.machine.semihostingOutput = [](int, std::string_view) {};
    std::mt19937 random(static_cast<uint32_t>(seed) + 1);
    std::exponential_distribution<double> gap(1 / kMeanCommandGapSeconds);
    std::uniform_int_distribution<int> digit('0', '7');
    uint64_t commands = 0;
    double t = gap(random);
    while (t < seconds) {
        config.uartInput.push_back({std::string(1, static_cast<char>(digit(random))), vostrel::emu::secondsToCycles(t)});
        t += gap(random);
        ++commands;
    }

    const Cycles end = vostrel::emu::secondsToCycles(seconds);
    vostrel::fuzz::ReportChecker checker;
    vostrel::emu::BoardRun* run = nullptr;
    uint64_t bytes = 0;
    // Stops at the first line that ends after the time: the wire then holds
    // every line of the passes the firmware finished.
    config.uartOutput = [&](uint8_t byte, Cycles when) {
        ++bytes;
        if (!checker.sent(byte)) return;
        checker.stackAfterPass(run->stackUse().value_or(0));
        if (when >= end) run->requestStop();
    };
    vostrel::emu::BoardRun board(*image, std::move(config));
    run = &board;
    // The walk answers for the time the converter just asked for.
    vostrel::fuzz::watchPasses(board, checker, [walk](Cycles when) { return walk->at(vostrel::board::secondsAt(when)); });

    const auto started = std::chrono::steady_clock::now();
    const vostrel::emu::RunEnd how = board.run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    const auto warnings = board.warnings();
    std::printf("simulated       %.3f s (%s)\n", vostrel::board::secondsAt(board.now()), vostrel::emu::runEndName(how));
    std::printf("passes          %llu (begun by the firmware; the last may not have its line out yet)\n",
                static_cast<unsigned long long>(checker.passes()));
    std::printf("lines           %llu\n", static_cast<unsigned long long>(checker.lines()));
    std::printf("bytes           %llu\n", static_cast<unsigned long long>(bytes));
    std::printf("commands        %llu sent, %llu taken\n", static_cast<unsigned long long>(commands),
                static_cast<unsigned long long>(board.uartReceived()));
    if (board.stackUse())
        std::printf("stack           %u of %u bytes (high-water)\n", *board.stackUse(), *board.stackSize());
    else
        std::printf("stack           unknown (no CSTACK$$Base and CSTACK$$Limit)\n");
    std::printf("warnings        %zu\n", warnings.size());
    for (const std::string& w : warnings) std::printf("  %s\n", w.c_str());
    std::printf("findings        %zu\n", checker.findings().size());
    for (size_t i = 0; i < checker.findings().size() && i < 10; ++i) std::printf("  %s\n", checker.findings()[i].c_str());
    std::printf("wall time       %.2f s (%.0f x real time)\n", wall, vostrel::board::secondsAt(board.now()) / wall);
    std::printf("max resident    %ld KiB\n", usage.ru_maxrss);
    const bool clean = how == vostrel::emu::RunEnd::Requested && warnings.empty() && checker.findings().empty() &&
                       checker.passes() - checker.lines() <= 1;
    return clean ? 0 : 1;
}
