// SeedScenarios.h - scenarios built from the firmware's edge values: every
// edge voltage on ADC0, both full scales on ADC1, every byte as a command,
// singly and in bursts, the start-up input late or glitching, and each
// clock division. The fuzzer starts from them; the host tests run them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vostrel::fuzz {

// (name, bytes), names fit for file names.
std::vector<std::pair<std::string, std::vector<uint8_t>>> seedScenarios();

}  // namespace vostrel::fuzz
