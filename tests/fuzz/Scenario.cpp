/*
 * Turns arbitrary bytes into timed inputs for the board, and builds such bytes for seeds and
 * tests. decodeScenario() reads a three-byte header and then records of a tag, a time step and
 * data; the steps add up to a running time, so each list comes out in time order, as voltsAt()
 * requires. ScenarioWriter writes the same layout, so a change to the format must be made on both
 * sides. runConfig() then hands the decoded scenario to the emulator, where voltages are worked
 * out on demand.
 */
#include "Scenario.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace vostrel::fuzz {
namespace {

constexpr double kFullScaleVolts = 1.2;  // ADC0 at gain 1
// A signed 16-bit count of these steps spans about -2.4 to 2.4 V, twice full scale either way.
constexpr double kRawStepVolts = kFullScaleVolts / 16384;
constexpr unsigned kLongTimeFrom = 0xF0;
constexpr unsigned kLongTimeTicks = 256;
constexpr unsigned kMaxUartBurst = 64;

// The kind is the tag's top two bits and all four values are in use, so no tag is invalid.
enum Record : uint8_t { kAdc0 = 0x00, kAdc1 = 0x40, kUart = 0x80, kGp2 = 0xC0 };
constexpr uint8_t kRecordKind = 0xC0;
constexpr uint8_t kRamp = 0x20;
constexpr uint8_t kRaw = 0x10;

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    // Past the end it gives 0, so a header or record cut short still decodes.
    uint8_t next() { return done() ? 0 : bytes_[at_++]; }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

// Bytes below 0xF0 are the ticks themselves; 0xF0 to 0xFF stand for 256 to 4096 in steps of 256.
// Nothing from 240 to 255 can be expressed.
unsigned ticksOf(uint8_t byte) { return byte < kLongTimeFrom ? byte : (byte - kLongTimeFrom + 1) * kLongTimeTicks; }

// The voltage of ADC0 code `code` at gain 2^gain.
double codeVolts(int32_t code, unsigned gain) { return std::ldexp(code * kFullScaleVolts, -23 - static_cast<int>(gain)); }

// Inputs refer to these values by position, modulo the size, so adding, removing or reordering
// entries changes what stored inputs mean. The list has 160 entries, few enough for one byte to
// reach each.
std::vector<double> makeEdgeVolts() {
    std::vector<double> volts = {0.0, 1000.0, -1000.0, 10.0, -10.0, 2.4, -2.4, 1.5, -1.5};
    // Full scale and one beyond, and the auto-ranging thresholds (a quarter
    // and a half of full scale, asymmetric about zero), at every gain code.
    const int32_t codes[] = {0x7FFFFF,  0x800000,  -0x800000, -0x800001, 0x1FFFFF,  0x200000,
                             -0x200000, -0x200001, 0x3FFFFF,  0x400000,  -0x400000, -0x400001};
    for (unsigned gain = 0; gain < 8; ++gain)
        for (int32_t code : codes) volts.push_back(codeVolts(code, gain));
    // The voltage band thresholds and the flag threshold (the double just
    // above 0.2), each with its neighbours one code away at the gain it
    // settles at and the one below.
    const double flag = std::nextafter(0.2, 1.0);
    for (double threshold : {0.01, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, flag}) {
        volts.push_back(threshold);
        // Finds the highest gain, up to 6, that keeps the threshold below half of full scale. For
        // 0.1 V, gain 2 gives 0.4 of 1.2 V and gain 3 would give 0.8, so it settles at 2 and the
        // neighbours are taken at gains 2 and 1.
        unsigned settled = 0;
        while (settled < 6 && std::ldexp(threshold, static_cast<int>(settled) + 1) / kFullScaleVolts < 0.5) ++settled;
        for (unsigned gain : {settled, settled == 0 ? 0u : settled - 1}) {
            volts.push_back(threshold - codeVolts(1, gain));
            volts.push_back(threshold + codeVolts(1, gain));
        }
    }
    return volts;
}

}  // namespace

const std::vector<double>& edgeVolts() {
    static const std::vector<double> volts = makeEdgeVolts();
    return volts;
}

Scenario decodeScenario(std::span<const uint8_t> bytes) {
    Reader in(bytes);
    Scenario s;
    // Must be read before any record, because s.tick() scales the time steps by the clock setting.
    s.powcon1 = in.next();
    s.passes = 1 + in.next() % Scenario::kMaxPasses;
    // The bit is inverted, so a zero or absent byte starts the input high.
    s.gp2Initial = (in.next() & 1) == 0;
    Cycles now = 0;
    while (!in.done()) {
        const uint8_t tag = in.next();
        now += ticksOf(in.next()) * s.tick();
        switch (tag & kRecordKind) {
        case kAdc0:
        case kAdc1: {
            double volts = 0;
            if (tag & kRaw) {
                const uint8_t high = in.next();
                // The high byte is read in its own statement because the order in which the
                // operands of | are evaluated is not fixed. 0xFF then 0x9C gives -100 steps, about
                // -0.0073 V.
                volts = static_cast<int16_t>(high << 8 | in.next()) * kRawStepVolts;
            } else {
                volts = edgeVolts()[in.next() % edgeVolts().size()];
            }
            s.adc[(tag & kRecordKind) == kAdc1].push_back({now, volts, (tag & kRamp) != 0});
            break;
        }
        case kUart: {
            const unsigned count = 1 + in.next() % kMaxUartBurst;
            UartArrival arrival{now, {}};
            // Stops at the end of the input, so a burst may be shorter than its count; one left
            // with no bytes is dropped.
            for (unsigned i = 0; i < count && !in.done(); ++i) arrival.bytes.push_back(in.next());
            if (!arrival.bytes.empty()) s.uart.push_back(std::move(arrival));
            break;
        }
        default: {
            const bool level = (tag & 1) != 0;
            // A zero time step puts two changes at one moment. The later level replaces the
            // earlier, which keeps the edge times strictly rising.
            if (!s.gp2Edges.empty() && s.gp2Edges.back().first == now) s.gp2Edges.back().second = level;
            else s.gp2Edges.emplace_back(now, level);
            break;
        }
        }
    }
    return s;
}

// Gives the start of the final high stretch, or nothing if the level ends low. From low, with
// edges high at 100, low at 200 and high at 300, the result is 300; a repeated high does not move
// it.
std::optional<Cycles> Scenario::startupInputHighFrom() const {
    bool level = gp2Initial;
    Cycles from = 0;
    for (const auto& [when, to] : gp2Edges) {
        if (to && !level) from = when;
        level = to;
    }
    return level ? std::optional<Cycles>(from) : std::nullopt;
}

// A pass sends 82 or 83 characters of 10 bits at 32 x 33 clocks a bit,
// about 876 000 clocks; the bound leaves room for the computing between.
Cycles Scenario::timeBound() const {
    const Cycles pass = Cycles{1'100'000} << clockShift();
    // Counts from the moment the input stays high and allows two passes more than asked for: 3
    // passes get 5 x 1 100 000 clocks before the clock shift.
    return startupInputHighFrom().value_or(0) + (passes + 2) * pass;
}

// passes must be from 1 to kMaxPasses to survive the round trip: it is stored less one, and the
// decoder takes the remainder and adds the one back.
ScenarioWriter::ScenarioWriter(uint32_t powcon1, unsigned passes, bool gp2Initial)
    : bytes_{static_cast<uint8_t>(powcon1), static_cast<uint8_t>(passes - 1), static_cast<uint8_t>(gp2Initial ? 0 : 1)} {}

// From 240 ticks on the time is rounded up to a multiple of 256 and capped at 4096: 257 becomes
// 0xF1, which decodes as 512.
void ScenarioWriter::time(unsigned ticks) {
    if (ticks < kLongTimeFrom) bytes_.push_back(static_cast<uint8_t>(ticks));
    else bytes_.push_back(static_cast<uint8_t>(std::min(0xFFu, kLongTimeFrom - 1 + (ticks + kLongTimeTicks - 1) / kLongTimeTicks)));
}

ScenarioWriter& ScenarioWriter::adcEdge(unsigned adc, unsigned ticks, unsigned edgeIndex, bool ramp) {
    bytes_.push_back(static_cast<uint8_t>((adc ? kAdc1 : kAdc0) | (ramp ? kRamp : 0)));
    time(ticks);
    bytes_.push_back(static_cast<uint8_t>(edgeIndex));
    return *this;
}

ScenarioWriter& ScenarioWriter::adcRaw(unsigned adc, unsigned ticks, int16_t steps, bool ramp) {
    bytes_.push_back(static_cast<uint8_t>((adc ? kAdc1 : kAdc0) | kRaw | (ramp ? kRamp : 0)));
    time(ticks);
    const auto raw = static_cast<uint16_t>(steps);
    bytes_.push_back(static_cast<uint8_t>(raw >> 8));
    bytes_.push_back(static_cast<uint8_t>(raw));
    return *this;
}

// Takes 1 to 64 bytes, since the count is stored less one and decoded modulo 64.
ScenarioWriter& ScenarioWriter::uart(unsigned ticks, std::span<const uint8_t> bytes) {
    bytes_.push_back(kUart);
    time(ticks);
    bytes_.push_back(static_cast<uint8_t>(bytes.size() - 1));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ScenarioWriter& ScenarioWriter::gp2(unsigned ticks, bool level) {
    bytes_.push_back(static_cast<uint8_t>(kGp2 | (level ? 1 : 0)));
    time(ticks);
    return *this;
}

double voltsAt(const std::vector<VoltagePoint>& points, Cycles t) {
    // Finds the first point later than t, so a point exactly at t has already taken effect, and
    // the last of several at one time wins. Before the first point the input is 0 V from time 0,
    // and a ramp to that point starts there.
    const auto after = std::upper_bound(points.begin(), points.end(), t,
                                        [](Cycles when, const VoltagePoint& p) { return when < p.when; });
    const VoltagePoint start = after == points.begin() ? VoltagePoint{0, 0.0, false} : *(after - 1);
    if (after == points.end() || !after->ramp || after->when == start.when) return start.volts;
    const double f = static_cast<double>(t - start.when) / static_cast<double>(after->when - start.when);
    return start.volts + (after->volts - start.volts) * f;
}

emu::RunConfig runConfig(const Scenario& scenario) {
    emu::RunConfig config;
    config.board.powcon1 = scenario.powcon1;
    for (unsigned adc = 0; adc < 2; ++adc) {
        auto& input = adc == 0 ? config.board.adc0Volts : config.board.adc1Volts;
        // The points are copied into shared storage, so the function stays valid after the
        // scenario is gone and its copies share one list.
        input = [points = std::make_shared<const std::vector<VoltagePoint>>(scenario.adc[adc])](double seconds) {
            // Rounds rather than truncates, because a cycle count that went through seconds can
            // come back slightly below the whole number and would then miss the point at that
            // cycle.
            return voltsAt(*points, static_cast<Cycles>(std::llround(seconds * board::kCoreClockHz)));
        };
    }
    config.board.gp2Bit1Initial = scenario.gp2Initial;
    config.board.gp2Bit1Edges = scenario.gp2Edges;
    for (const UartArrival& a : scenario.uart)
        config.uartInput.push_back({std::string(a.bytes.begin(), a.bytes.end()), a.when});
    config.machine.semihostingOutput = [](int, std::string_view) {};
    return config;
}

}  // namespace vostrel::fuzz
