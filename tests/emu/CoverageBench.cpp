// coverage_bench IMAGE [SECONDS] [RUNS] - the cost of --coverage and
// --profile: docs/coverage-and-profile.md's run (ADC0 ramping from 0 to 1.2 V over
// the run, a gain command at 10 s) at full speed, without them and with
// both (files written to /dev/null), alternating, RUNS times each (5 by
// default). Prints each wall time, the medians and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BoardRun.h"
#include "CoverageOutputs.h"
#include "OptionValues.h"

namespace {

using namespace vostrel::emu;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double timedRun(const ElfImage& image, const std::string& path, double seconds, bool observed) {
    RunConfig config;
    config.stopAt = secondsToCycles(seconds);
    config.board.adc0Volts = parseAnalogInput("ramp:0:1.2:" + std::to_string(seconds));
    config.uartInput.push_back(parseScriptedInput("5@10"));
    const auto start = std::chrono::steady_clock::now();
    BoardRun run(image, std::move(config));
    std::unique_ptr<coverage::CoverageOutputs> outputs;
    if (observed) {
        outputs = std::make_unique<coverage::CoverageOutputs>(
            coverage::CoverageRequest{path, "/dev/null", false, "/dev/null"});
        outputs->attach(run);
    }
    run.run();
    if (outputs && !outputs->finish().empty()) throw std::runtime_error("writing the outputs failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: coverage_bench IMAGE [SECONDS] [RUNS]\n");
        return 2;
    }
    try {
        const ElfImage image = ElfImage::fromFile(argv[1]);
        const double seconds = argc > 2 ? parseSeconds(argv[2]) : 60.0;
        const int runs = argc > 3 ? std::max(1, std::stoi(argv[3])) : 5;
        std::vector<double> plain, observed;
        for (int i = 0; i < runs; ++i) {
            plain.push_back(timedRun(image, argv[1], seconds, false));
            observed.push_back(timedRun(image, argv[1], seconds, true));
            std::printf("run %d           %.3f s without, %.3f s with coverage and profile\n", i + 1, plain.back(),
                        observed.back());
        }
        const double without = median(plain), with = median(observed);
        std::printf("median without  %.3f s\nmedian with     %.3f s\nratio           %.2f\n", without, with,
                    with / without);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "coverage_bench: %s\n", e.what());
        return 2;
    }
}
