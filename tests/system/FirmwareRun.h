// FirmwareRun.h - helpers for running the built images on the board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BoardRun.h"
#include "ElfImage.h"

namespace vostrel::system_test {

using emu::Cycles;

// An image of the target build, loaded once per test program.
const emu::ElfImage& image(const std::string& name);  // "VostrelEx" or a test image
const emu::ElfImage& firmware();
uint32_t symbol(const emu::ElfImage& image, const std::string& name);

// A run of the firmware at full speed with ADC0 held at `adc0Volts`.
emu::RunConfig constantInput(double adc0Volts);

Cycles seconds(double s);

// The report lines in the UART text: each ends in "\n\r\r" and any echo
// bytes before a line are split off into `echoes`.
struct Lines {
    std::vector<std::string> lines;
    std::string echoes;
};
Lines reportLines(const std::string& uart);

// The fields of a report line.
struct Report {
    uint32_t val0, cap0, val3, reading;
    double volts;
    unsigned gain;
};
Report parse(const std::string& line);

// SRAM contents that are neither zero nor the board's own fill pattern.
std::vector<uint8_t> garbageSram();

}  // namespace vostrel::system_test
