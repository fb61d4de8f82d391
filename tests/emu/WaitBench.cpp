// The cost of a regex wait per UART byte as a line grows with no match: a
// scenario's wait-serial (UnreadOutput, its line's last 1 KiB) and a driven
// board's wait (OutputWatch, the output's last 4 KiB). Each figure is the
// median of RUNS runs (default 5), in nanoseconds per byte.
//
//   wait_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "OutputWatch.h"
#include "SerialRegex.h"
#include "UnreadOutput.h"

namespace {

using Clock = std::chrono::steady_clock;

// A line as the firmware writes them, repeated without its feed.
std::string line(size_t length) {
    const std::string field = "Val0=000fe536 Cap0=00000000 Val3=00002233 ADC0 00000000  0.000000000  ";
    std::string text;
    while (text.size() < length) text += field;
    text.resize(length);
    return text;
}

template <typename Feed>
double nanosecondsPerByte(size_t length, int runs, Feed feed) {
    const std::string text = line(length);
    std::vector<double> figures;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        if (feed(text)) std::fprintf(stderr, "wait_bench: a match where none can be\n");
        figures.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(length));
    }
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* patterns[] = {"ADC0 [0-9a-f]{8}Q", "(.+)+Q", "Q.*", "Val0=.*Q"};
    const size_t lengths[] = {100, 1000, 10000, 100000, 1000000};
    std::printf("ns per byte, median of %d runs, for a line of N bytes that holds no match\n", runs);
    std::printf("%-20s %-9s", "pattern", "wait");
    for (size_t length : lengths) std::printf(" %10zu", length);
    std::printf("\n");
    for (const char* pattern : patterns) {
        const auto regex = std::make_shared<const vostrel::drive::SerialRegex>(pattern);
        std::printf("%-20s %-9s", pattern, "scenario");
        for (size_t length : lengths)
            std::printf(" %10.1f", nanosecondsPerByte(length, runs, [&](const std::string& text) {
                            vostrel::drive::UnreadOutput unread;
                            bool matched = false;
                            for (char c : text) {
                                unread.keep(static_cast<uint8_t>(c));
                                matched = matched || unread.takeRegex(*regex);
                            }
                            return matched;
                        }));
        std::printf("\n%-20s %-9s", "", "python");
        for (size_t length : lengths)
            std::printf(" %10.1f", nanosecondsPerByte(length, runs, [&](const std::string& text) {
                            vostrel::drive::OutputWatch watch;
                            watch.addRegex(regex);
                            std::string output;
                            bool matched = false;
                            for (char c : text) {
                                output.push_back(c);
                                matched = matched || watch.stopsAt(output);
                            }
                            return matched;
                        }));
        std::printf("\n");
    }
    return 0;
}
