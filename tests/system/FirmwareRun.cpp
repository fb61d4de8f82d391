/*
 * Gives system tests their images, run configurations and parsed reports. Images load on first use
 * and stay cached; the text a run sends over the UART goes through reportLines, which cuts it into
 * lines, and parse, which turns one line into fields. Malformed text is recorded as a test failure
 * and the helpers carry on.
 */
#include "FirmwareRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

#include "MemoryMap.h"

namespace vostrel::system_test {

const emu::ElfImage& image(const std::string& name) {
    static std::map<std::string, std::unique_ptr<emu::ElfImage>> images;
    // The map owns each image through a pointer, so references handed out earlier stay valid as
    // more are added.
    auto& slot = images[name];
    if (!slot) {
        const std::string dir = VOSTREL_TARGET_DIR;
        const std::string path =
            name == "VostrelEx" ? dir + "/VostrelEx/VostrelEx.elf" : dir + "/tests/images/" + name + ".elf";
        slot = std::make_unique<emu::ElfImage>(emu::ElfImage::fromFile(path));
    }
    return *slot;
}

const emu::ElfImage& firmware() { return image("VostrelEx"); }

uint32_t symbol(const emu::ElfImage& image, const std::string& name) {
    const auto address = image.symbolAddress(name);
    EXPECT_TRUE(address.has_value()) << name;
    // A missing symbol fails the test but still returns, with address 0.
    return address.value_or(0);
}

Cycles seconds(double s) { return static_cast<Cycles>(s * board::kCoreClockHz); }

emu::RunConfig constantInput(double adc0Volts) {
    emu::RunConfig config;
    config.keepUartBytes = true;
    config.board.adc0Volts = [adc0Volts](double) { return adc0Volts; };
    config.machine.semihostingOutput = [](int, std::string_view) {};
    return config;
}

Lines reportLines(const std::string& uart) {
    Lines out;
    size_t start = 0;
    for (size_t end; (end = uart.find("\n\r\r", start)) != std::string::npos; start = end + 3) {
        const size_t line = uart.find("Val0=", start);
        // A "Val0=" past `end` belongs to a later line. For "5Val0=...\n\r\r", "5" goes to the
        // echoes and the rest is kept, terminator included. Text after the last terminator is left
        // out.
        if (line == std::string::npos || line > end) {
            ADD_FAILURE() << "a line without its report at byte " << start;
            continue;
        }
        out.echoes += uart.substr(start, line - start);
        out.lines.push_back(uart.substr(line, end + 3 - line));
    }
    return out;
}

Report parse(const std::string& line) {
    // Fields that sscanf doesn't reach stay zero from the initialiser.
    Report r{};
    const int n = std::sscanf(line.c_str(), "Val0=%8x Cap0=%8x Val3=%8x ADC0 %8x %lf %x", &r.val0, &r.cap0, &r.val3,
                              &r.reading, &r.volts, &r.gain);
    EXPECT_EQ(n, 6) << line;
    return r;
}

std::vector<uint8_t> garbageSram() {
    std::vector<uint8_t> bytes(emu::kSramSize);
    // The fixed seed makes every call return the same bytes.
    uint32_t x = 0x12345678;
    for (uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>((x >> 24) | 1);  // never 0
    }
    return bytes;
}

}  // namespace vostrel::system_test
