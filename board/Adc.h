// Adc.h - ADC0 and ADC1: 24-bit two's-complement results of the input
// voltages, converted at the rate that ADCFLT sets while ADCMDE runs them.
#pragma once

#include <cstdint>
#include <functional>

#include "BoardEvent.h"
#include "ClockedDevice.h"
#include "DeclaredBlock.h"
#include "Time.h"
#include "Warnings.h"

namespace vostrel::board {

using VoltageInput = std::function<double(double seconds)>;  // empty = 0 V

class Adc final : public DeclaredBlock<Adc>, public ClockedDevice {
public:
    Adc(VoltageInput adc0Volts, VoltageInput adc1Volts, Warnings& warnings, EventSink emit);

    // The next conversion, which fire() performs.
    Cycles nextEvent() const override;
    void fire(Cycles t) override;

    // The code for an input voltage at gain 2^gainCode, and whether it was
    // out of range (and so clipped).
    struct Conversion {
        int32_t code;
        bool overrange;
    };
    static Conversion convert(double volts, unsigned gainCode);
    // The time between two results, from ADCFLT.
    static Cycles conversionPeriod(uint32_t adcflt);

    unsigned gainCode(unsigned adc) const;  // ADC0: ADC0CON bits 0-2; ADC1: 0
    bool enabled(unsigned adc) const;
    Cycles conversionPeriod() const { return conversionPeriod(filter_); }
    int32_t result(unsigned adc) const {
        convertPending();
        return result_[adc];
    }
    // While nothing hears of each conversion (no event observer, no capture
    // of an ADC event), a result is worked out only when something looks at
    // it: the inputs are functions of time alone, so it comes out the same.
    // Turning this off first works out what is pending.
    void setDeferred(bool deferred);

private:
    friend class DeclaredBlock<Adc>;
    static std::span<const Register<Adc>> declaration();
    void written(Cycles now) { doneUpTo_ = now; }
    uint32_t statusOf(unsigned, Cycles) const { return status(); }
    uint32_t modeOf(unsigned, Cycles) const { return mode_; }
    void writeMode(unsigned, uint32_t value, Cycles now);
    uint32_t filterOf(unsigned, Cycles) const { return filter_; }
    void writeFilter(unsigned, uint32_t value, Cycles now);
    uint32_t controlOf(unsigned adc, Cycles) const { return control_[adc]; }
    void writeControl(unsigned adc, uint32_t value, Cycles now);
    uint32_t dataOf(unsigned adc, Cycles now) const;
    uint32_t readData(unsigned adc, Cycles now);
    bool dataReadIsQuiet(unsigned adc) const { return !ready_[adc]; }
    Cycles untilNextResult(unsigned, Cycles) const { return nextEvent(); }

    uint32_t status() const;
    void convert(Cycles t) const;  // the enabled ADCs' results at t
    void convertPending() const {
        if (pendingAt_ != kNever) convert(pendingAt_);
    }

    VoltageInput volts_[2];
    EventSink emit_;
    uint32_t mode_ = 0;     // ADCMDE
    uint32_t filter_ = 0;   // ADCFLT
    uint32_t control_[2] = {0, 0};  // ADC0CON, ADC1CON
    mutable int32_t result_[2] = {0, 0};
    bool ready_[2] = {false, false};
    mutable bool error_[2] = {false, false};
    bool deferred_ = false;
    mutable Cycles pendingAt_ = kNever;  // a conversion not yet worked out
    Cycles anchor_ = 0;   // conversions complete at anchor_ + k * period, k >= 1
    Cycles doneUpTo_ = 0; // no conversion is due at or before this time
};

}  // namespace vostrel::board
