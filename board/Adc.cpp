#include "Adc.h"

#include <cmath>

#include "RegisterWarnings.h"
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

Adc::Adc(VoltageInput adc0Volts, VoltageInput adc1Volts, Warnings& warnings, EventSink emit)
    : volts_{std::move(adc0Volts), std::move(adc1Volts)},
      warnings_(warnings),
      emit_(std::move(emit)),
      // Calibration, threshold, mask and excitation registers hold what is
      // written; conversions are ideal, so offset and gain calibration
      // (ADC0OF, ADC0GN, ...) do not enter the results.
      held_{Z_ADCMSKI, Z_ADCCFG, Z_ADC0OF, Z_ADC1OF, Z_ADC0GN, Z_ADC1GN, Z_ADCORCR,
            Z_ADCORCV, Z_ADCOTH, Z_ADCOTHC, Z_ADCOTHV, Z_ADCOACC, Z_ADCOATH, Z_IEXCON} {}

bool Adc::has(uint32_t offset) const {
    switch (offset) {
    case Z_ADCSTA: case Z_ADCMDE: case Z_ADC0CON: case Z_ADC1CON:
    case Z_ADCFLT: case Z_ADC0DAT: case Z_ADC1DAT:
        return true;
    default:
        return held_.has(offset);
    }
}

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
uint32_t Adc::read(uint32_t offset, Cycles now) {
    if (offset == Z_ADC0DAT) ready_[0] = false;
    if (offset == Z_ADC1DAT) ready_[1] = false;
    return peek(offset, now);
}

uint32_t Adc::peek(uint32_t offset, Cycles /*now*/) const {
    if (offset == Z_ADC0DAT || offset == Z_ADC1DAT) convertPending();
    switch (offset) {
    case Z_ADCSTA: return status();
    case Z_ADCMDE: return mode_;
    case Z_ADC0CON: return control_[0];
    case Z_ADC1CON: return control_[1];
    case Z_ADCFLT: return filter_;
    case Z_ADC0DAT: return static_cast<uint32_t>(result_[0]);
    case Z_ADC1DAT: return static_cast<uint32_t>(result_[1]);
    default: return held_.get(offset);
    }
}

// Writing ADCMDE or ADCFLT restarts the filters: the next result comes one
// full period after the write. ADCxCON takes effect at the next result.
void Adc::write(uint32_t offset, uint32_t value, Cycles now) {
    switch (offset) {
    case Z_ADCSTA: case Z_ADC0DAT: case Z_ADC1DAT:
        warnReadOnlyWrite(warnings_, MMR_BASE + offset, now);
        return;
    case Z_ADCMDE: mode_ = value; anchor_ = now; break;
    case Z_ADCFLT: filter_ = value; anchor_ = now; break;
    case Z_ADC0CON: convertPending(); control_[0] = value; break;  // a pending result had the old gain
    case Z_ADC1CON: convertPending(); control_[1] = value; break;
    default: held_.set(offset, value); break;
    }
    doneUpTo_ = now;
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

// A data register read clears a new-result bit that is set; the next
// result, which sets it again, is the register's next change.
bool Adc::readChangesNothing(uint32_t offset, Cycles /*now*/) const {
    if (offset == Z_ADC0DAT) return !ready_[0];
    if (offset == Z_ADC1DAT) return !ready_[1];
    return true;
}

Cycles Adc::nextChangeOf(uint32_t offset, Cycles /*now*/) const {
    switch (offset) {
    case Z_ADCSTA: case Z_ADCMDE: case Z_ADC0DAT: case Z_ADC1DAT:
        return nextEvent();
    default:
        return kNever;
    }
}

}  // namespace vostrel::board
