// emu_bench IMAGE [SECONDS] [--no-idle-skip] [--adc0 INPUT] - runs an image
// at full speed on the board and prints the engine (version, SRAM mode) and
// what the run cost: wall time, speed against real time, and the engine's
// work (instructions run and skipped, blocks, register accesses, the
// instructions run per line the firmware prints, the instructions with a
// code hook of their own).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BoardRun.h"
#include "OptionValues.h"

int main(int argc, char** argv) {
    using namespace vostrel::emu;
    if (argc < 2) {
        std::fprintf(stderr, "usage: emu_bench IMAGE [SECONDS] [--no-idle-skip] [--adc0 INPUT]\n");
        return 2;
    }
    try {
        const ElfImage image = ElfImage::fromFile(argv[1]);
        const double seconds = argc > 2 ? parseSeconds(argv[2]) : 60.0;
        RunConfig config;
        config.stopAt = secondsToCycles(seconds);
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--no-idle-skip") {
                config.machine.idleSkip = false;
            } else if (arg == "--adc0" && i + 1 < argc) {
                config.board.adc0Volts = parseAnalogInput(argv[++i]);
            } else {
                std::fprintf(stderr, "emu_bench: unknown argument '%s'\n", arg.c_str());
                return 2;
            }
        }
        // The firmware's own work per report line: instructions run (not
        // skipped) from one line feed to the next, the median over the run.
        std::vector<uint64_t> lineEnds;
        const BoardRun* running = nullptr;
        config.uartOutput = [&](uint8_t byte, Cycles) {
            if (byte == '\n' && running)
                lineEnds.push_back(running->machine().instructions() - running->machine().skippedInstructions());
        };
        BoardRun run(image, std::move(config));
        running = &run;
        const auto start = std::chrono::steady_clock::now();
        const RunEnd end = run.run();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto& c = run.machine().counters();
        const double ran = static_cast<double>(run.machine().instructions() - run.machine().skippedInstructions());
        std::printf("engine            Unicorn %s, SRAM: %s\n", engineVersion().c_str(),
                    sramModeName(engineSramMode()));
        std::printf("end               %s\n", runEndName(end));
        std::printf("simulated         %.3f s\n", seconds);
        std::printf("wall              %.3f s\n", wall);
        std::printf("speed             %.1f x real time\n", seconds / wall);
        std::printf("instructions run  %.0f (%.1f million per wall second)\n", ran, ran / wall / 1e6);
        std::printf("skipped           %llu in %llu skips\n",
                    static_cast<unsigned long long>(run.machine().skippedInstructions()),
                    static_cast<unsigned long long>(c.skips));
        std::printf("blocks            %llu (%.1f instructions each)\n", static_cast<unsigned long long>(c.blocks),
                    ran / static_cast<double>(c.blocks));
        std::printf("register accesses %llu (%.0f per simulated second)\n",
                    static_cast<unsigned long long>(c.registerAccesses), c.registerAccesses / seconds);
        std::printf("instruction hooks %llu\n", static_cast<unsigned long long>(c.instructionHooks));
        std::printf("UART bytes        %llu\n", static_cast<unsigned long long>(run.uartBytesSent()));
        if (lineEnds.size() >= 3) {
            std::vector<uint64_t> perLine;
            for (size_t i = 2; i < lineEnds.size(); ++i) perLine.push_back(lineEnds[i] - lineEnds[i - 1]);
            std::nth_element(perLine.begin(), perLine.begin() + perLine.size() / 2, perLine.end());
            std::printf("run per line      %llu instructions (median of %zu lines)\n",
                        static_cast<unsigned long long>(perLine[perLine.size() / 2]), perLine.size());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "emu_bench: %s\n", e.what());
        return 2;
    }
}
