#include "SeedScenarios.h"

#include <array>

#include "Scenario.h"

namespace vostrel::fuzz {
namespace {

constexpr unsigned kPassTicks = 344;  // about one pass (86 ms) in quarter milliseconds

std::vector<uint8_t> bytesFrom(unsigned first, unsigned count) {
    std::vector<uint8_t> bytes;
    for (unsigned b = first; b < first + count; ++b) bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<uint8_t>>> seedScenarios() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    auto add = [&](std::string name, const ScenarioWriter& w) { seeds.emplace_back(std::move(name), w.bytes()); };

    // Edge voltages on ADC0, eight to a scenario, each held for three passes
    // so that auto-ranging can settle on it; ADC1 at full scale meanwhile.
    const unsigned edges = static_cast<unsigned>(edgeVolts().size());
    for (unsigned first = 0; first < edges; first += 8) {
        ScenarioWriter w(0, 26, true);
        w.adcEdge(1, 0, 1 + first % 2);  // far beyond full scale, both ways
        for (unsigned i = first; i < first + 8 && i < edges; ++i) w.adcEdge(0, i == first ? 0 : 3 * kPassTicks, i);
        add("edges-" + std::to_string(first), w);
    }
    // The same edges approached by ramps from the value before.
    for (unsigned first = 0; first < edges; first += 16) {
        ScenarioWriter w(0, 20, true);
        for (unsigned i = first; i < first + 16 && i < edges; ++i) w.adcEdge(0, kPassTicks, i, true);
        add("ramps-" + std::to_string(first), w);
    }
    // Every byte as a gain command: one a pass, and in bursts of up to 64
    // that fill the receive FIFO and wait behind it.
    for (unsigned first = 0; first < 256; first += 32) {
        ScenarioWriter singles(0, 32, true);
        singles.adcRaw(0, 0, 2000);
        for (unsigned b = first; b < first + 32; ++b) singles.uart(b == first ? 200 : kPassTicks, bytesFrom(b, 1));
        add("command-" + std::to_string(first), singles);
    }
    for (unsigned first = 0; first < 256; first += 64) {
        ScenarioWriter burst(0, 24, true);
        burst.adcRaw(0, 0, -3000).uart(150, bytesFrom(first, 64));
        add("burst-" + std::to_string(first), burst);
    }
    // Characters landing at every moment of a pass, 1 ms apart.
    {
        ScenarioWriter w(0, 30, true);
        w.adcEdge(0, 0, 17);
        for (unsigned i = 0; i < 28; ++i) w.uart(kPassTicks + 4, bytesFrom('0' + i % 8, 1));
        add("command-phases", w);
    }
    // The start-up input: high late, a glitch before, a drop after start-up.
    add("startup-late", ScenarioWriter(0, 4, false).gp2(2000, true).adcRaw(0, 10, 1234));
    add("startup-glitch", ScenarioWriter(0, 4, false).gp2(100, true).gp2(1, false).gp2(400, true).gp2(800, false));
    add("startup-never", ScenarioWriter(0, 2, false).gp2(100, true).gp2(1, false).uart(10, bytesFrom('3', 1)));
    // The clock divisions (POWCON1 bits 3-4) and every other bit set.
    for (uint32_t powcon1 : {0x08u, 0x10u, 0x18u, 0xFFu, 0xE7u}) {
        ScenarioWriter w(powcon1, 8, true);
        w.adcRaw(0, 0, 6000).adcRaw(0, 1000, -6000, true).uart(300, bytesFrom('5', 3)).adcEdge(1, 100, 2);
        add("powcon1-" + std::to_string(powcon1), w);
    }
    // A command at the top field of the driver (7) and the limits 0 and 6,
    // with readings that want to step beyond them.
    {
        ScenarioWriter w(0, 24, true);
        w.adcEdge(0, 0, 3);  // far too large: steps down to 0
        const std::array<uint8_t, 1> seven = {'7'}, six = {'6'}, zero = {'0'};
        w.uart(2 * kPassTicks, seven).uart(3 * kPassTicks, six).adcEdge(0, 0, 0);  // 0 V: small, steps up
        w.uart(4 * kPassTicks, seven).uart(4 * kPassTicks, zero);
        add("gain-limits", w);
    }
    return seeds;
}

}  // namespace vostrel::fuzz
