#include "Adc.h"

#include <cmath>

#include "ioVostrel.h"

namespace vostrel::board {
namespace {
// ADCSTA
constexpr uint32_t kReady[2] = {1u << 0, 1u << 1};   // a new result waits
constexpr uint32_t kError[2] = {1u << 12, 1u << 13}; // the last result was clipped

// ADCxCON: bit 15 switches the ADC on; ADC0's gain is 2^(bits 0-2).
constexpr uint32_t kAdcOn = 1u << 15;
constexpr uint32_t kGainCode = 0x7;

// ADCMDE bits 0-1.
constexpr uint32_t kModeBits = 0x3;
constexpr uint32_t kModeContinuous = 1;
constexpr uint32_t kModeSingle = 2;

// ADCFLT: the sinc filter's factor in bits 0-6, the averaging factor in 8-13.
constexpr uint32_t kSincBits = 0x7F;
constexpr unsigned kAverageShift = 8;
constexpr uint32_t kAverageBits = 0x3F;

constexpr double kFullScaleVolts = 1.2;  // at gain 1
constexpr int kCodeBits = 23;            // magnitude bits of the 24-bit code
constexpr int32_t kCodeMax = 0x7FFFFF;
constexpr int32_t kCodeMin = -0x800000;
}  // namespace

// Calibration, threshold, mask and excitation registers hold what is
// written; conversions are ideal, so offset and gain calibration (ADC0OF,
// ADC0GN, ...) do not enter the results.
std::span<const Register<Adc>> Adc::declaration() {
    using enum Access;
    static constexpr Register<Adc> kRegisters[] = {
        {.name = "ADCSTA", .offset = Z_ADCSTA, .access = ReadOnly, .peek = &Adc::statusOf,
         .nextChange = &Adc::untilNextResult},
        {.name = "ADCMSKI", .offset = Z_ADCMSKI},
        {.name = "ADCMDE", .offset = Z_ADCMDE, .peek = &Adc::modeOf, .write = &Adc::writeMode,
         .nextChange = &Adc::untilNextResult},
        {.name = "ADC0CON", .offset = Z_ADC0CON, .unit = 0, .peek = &Adc::controlOf, .write = &Adc::writeControl},
        {.name = "ADC1CON", .offset = Z_ADC1CON, .unit = 1, .peek = &Adc::controlOf, .write = &Adc::writeControl},
        {.name = "ADCFLT", .offset = Z_ADCFLT, .peek = &Adc::filterOf, .write = &Adc::writeFilter},
        {.name = "ADCCFG", .offset = Z_ADCCFG},
        {.name = "ADC0DAT", .offset = Z_ADC0DAT, .access = ReadOnly, .unit = 0, .peek = &Adc::dataOf,
         .read = &Adc::readData, .readIsQuiet = &Adc::dataReadIsQuiet, .nextChange = &Adc::untilNextResult},
        {.name = "ADC1DAT", .offset = Z_ADC1DAT, .access = ReadOnly, .unit = 1, .peek = &Adc::dataOf,
         .read = &Adc::readData, .readIsQuiet = &Adc::dataReadIsQuiet, .nextChange = &Adc::untilNextResult},
        {.name = "ADC0OF", .offset = Z_ADC0OF},
        {.name = "ADC1OF", .offset = Z_ADC1OF},
        {.name = "ADC0GN", .offset = Z_ADC0GN},
        {.name = "ADC1GN", .offset = Z_ADC1GN},
        {.name = "ADCORCR", .offset = Z_ADCORCR},
        {.name = "ADCORCV", .offset = Z_ADCORCV},
        {.name = "ADCOTH", .offset = Z_ADCOTH},
        {.name = "ADCOTHC", .offset = Z_ADCOTHC},
        {.name = "ADCOTHV", .offset = Z_ADCOTHV},
        {.name = "ADCOACC", .offset = Z_ADCOACC},
        {.name = "ADCOATH", .offset = Z_ADCOATH},
        {.name = "IEXCON", .offset = Z_IEXCON},
    };
    return kRegisters;
}

Adc::Adc(VoltageInput adc0Volts, VoltageInput adc1Volts, Warnings& warnings, EventSink emit)
    : DeclaredBlock(declaration(), warnings), volts_{std::move(adc0Volts), std::move(adc1Volts)}, emit_(std::move(emit)) {}

// The code is the voltage over full scale (1.2 V at gain 1) in 2^23 steps,
// rounded half away from zero and clipped to 24 bits; a clipped result, or
// an input that is not a number (read as 0), counts as overrange.
Adc::Conversion Adc::convert(double volts, unsigned gainCode) {
    if (std::isnan(volts)) return {0, true};
    const double steps = std::round(std::ldexp(volts, kCodeBits + static_cast<int>(gainCode)) / kFullScaleVolts);
    if (steps > kCodeMax) return {kCodeMax, true};
    if (steps < kCodeMin) return {kCodeMin, true};
    return {static_cast<int32_t>(steps), false};
}

// The modulator samples at 10.24 MHz / 10; the sinc filter decimates by
// 8 x (SF + 1) and the averager by AF + 1, so a result takes
// 80 x (SF + 1) x (AF + 1) cycles: ADCFLT 0xC0FF (SF 127, AF 0) gives one
// every 10 240 cycles, 1 000 a second. Bit 7 and bits 14-31 do not change it.
Cycles Adc::conversionPeriod(uint32_t adcflt) {
    const Cycles sinc = (adcflt & kSincBits) + 1;
    const Cycles average = ((adcflt >> kAverageShift) & kAverageBits) + 1;
    return 80 * sinc * average;
}

unsigned Adc::gainCode(unsigned adc) const { return adc == 0 ? control_[0] & kGainCode : 0; }

bool Adc::enabled(unsigned adc) const { return (control_[adc] & kAdcOn) != 0; }

uint32_t Adc::status() const {
    convertPending();
    uint32_t sta = 0;
    for (unsigned adc = 0; adc < 2; ++adc) {
        if (ready_[adc]) sta |= kReady[adc];
        if (error_[adc]) sta |= kError[adc];
    }
    return sta;
}

// Reading a data register (at any width) clears that ADC's new-result bit.
uint32_t Adc::readData(unsigned adc, Cycles now) {
    ready_[adc] = false;
    return dataOf(adc, now);
}

uint32_t Adc::dataOf(unsigned adc, Cycles /*now*/) const {
    convertPending();
    return static_cast<uint32_t>(result_[adc]);
}

// Writing ADCMDE or ADCFLT restarts the filters: the next result comes one
// full period after the write. ADCxCON takes effect at the next result.
void Adc::writeMode(unsigned /*unit*/, uint32_t value, Cycles now) {
    mode_ = value;
    anchor_ = now;
}

void Adc::writeFilter(unsigned /*unit*/, uint32_t value, Cycles now) {
    filter_ = value;
    anchor_ = now;
}

void Adc::writeControl(unsigned adc, uint32_t value, Cycles /*now*/) {
    convertPending();  // a pending result had the old gain
    control_[adc] = value;
}

// Mode 1 converts continuously, mode 2 once (then the mode field reads 0),
// modes 0 and 3 not at all; only an ADC switched on by its ADCxCON bit 15
// produces results, both in step on the same filter timeline.
Cycles Adc::nextEvent() const {
    if (!enabled(0) && !enabled(1)) return kNever;
    const Cycles period = conversionPeriod();
    switch (mode_ & kModeBits) {
    case kModeContinuous: {
        const Cycles periodsDone = (doneUpTo_ - anchor_) / period;
        return later(anchor_, (periodsDone + 1) * period);
    }
    case kModeSingle: {
        const Cycles only = later(anchor_, period);
        return only > doneUpTo_ ? only : kNever;
    }
    default:
        return kNever;
    }
}

// Each ADC samples its input at the moment its result completes.
void Adc::fire(Cycles t) {
    doneUpTo_ = t;
    if ((mode_ & kModeBits) == kModeSingle) mode_ &= ~kModeBits;
    for (unsigned adc = 0; adc < 2; ++adc)
        if (enabled(adc)) ready_[adc] = true;
    if (deferred_) {
        pendingAt_ = t;  // replaces an older one that nothing looked at
        return;
    }
    convert(t);
    for (unsigned adc = 0; adc < 2; ++adc)
        if (enabled(adc))
            emit_({t, EventKind::AdcConversion, adc, static_cast<uint32_t>(result_[adc]), error_[adc]});
}

void Adc::convert(Cycles t) const {
    pendingAt_ = kNever;
    for (unsigned adc = 0; adc < 2; ++adc) {
        if (!enabled(adc)) continue;
        const double volts = volts_[adc] ? volts_[adc](secondsAt(t)) : 0.0;
        const Conversion c = convert(volts, gainCode(adc));
        result_[adc] = c.code;
        error_[adc] = c.overrange;
    }
}

void Adc::setDeferred(bool deferred) {
    if (!deferred) convertPending();
    deferred_ = deferred;
}

}  // namespace vostrel::board
