// BoardSignals.h - the board's signals that traces and plots show, as calls
// on a sink, and how a DACDAT value becomes volts.
//
// BoardSignalDecoder turns the board's bus accesses and events into these
// calls; BoardTrace (the VCD) and SvgPlot are sinks. A sink overrides what it
// shows. Calls come in time order, from inside the emulator's callbacks, so
// a sink must not throw from them.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include "Time.h"
#include "UartLine.h"

namespace vostrel::trace {

using board::Cycles;

enum class UartPin : uint8_t { TxD, RxD };

// A character as it crossed a UART pin; its frame ended at the time given
// with it.
struct UartCharacter {
    uint8_t data;
    board::UartFormat format;
    Cycles bitCycles;
};

class BoardSignalSink {
public:
    virtual ~BoardSignalSink() = default;

    // The input voltage an ADC (0, 1) sampled for a result.
    virtual void analogInput(Cycles, unsigned /*adc*/, double /*volts*/) {}
    // A new result (ADCSTA's ready bit): the 24-bit code, sign-extended.
    virtual void adcResult(Cycles, unsigned /*adc*/, int32_t /*code*/, bool /*overrange*/) {}
    // ADC0CON bits 0-3, the field that auto-ranging steps.
    virtual void gainField(Cycles, unsigned /*field*/) {}
    // DACDAT's value: at the start and at each write.
    virtual void dacData(Cycles, uint32_t /*dacdat*/) {}
    // T0CON bit 8 (the TMod flag) and bits 12-17 (the capture event field).
    virtual void timer0Control(Cycles, bool /*flag*/, unsigned /*captureEvent*/) {}
    // TxVAL: at the start, then each value the firmware read.
    virtual void timerCount(Cycles, unsigned /*timer*/, uint32_t /*value*/) {}
    // Timer 0 or 3 latched `value` into its capture register.
    virtual void timerCaptured(Cycles, unsigned /*timer*/, uint32_t /*value*/) {}
    // A character whose last stop bit left the line.
    virtual void uartSent(Cycles, uint8_t) {}
    // A received character that entered the receive FIFO.
    virtual void uartReceived(Cycles, uint8_t) {}
    // A character the firmware took from the receive FIFO.
    virtual void uartRead(Cycles, uint8_t) {}
    // A character whose last stop bit left TxD (each one sent) or RxD (each
    // one received, whether it landed or was lost to an overrun).
    virtual void uartOnPin(Cycles /*end*/, UartPin, const UartCharacter&) {}
    // GP2DAT bit 1, the start-up input.
    virtual void startInput(Cycles, bool /*level*/) {}
};

// DACDAT as the normalised ADC0 reading: signed, full scale 0x10000000 is
// 1.2 V, the scale the firmware writes it in.
constexpr double kReadingVoltsPerCount = 1.2 / (1 << 28);

inline double readingVolts(uint32_t dacdat, double voltsPerCount = kReadingVoltsPerCount) {
    return static_cast<int32_t>(dacdat) * voltsPerCount;
}

// The DAC's output for a DACDAT value. Traces take the DAC model's own
// function (board::Dac::levelFor) so they show what the model drives.
using DacTransfer = std::function<double(uint32_t dacdat)>;

inline DacTransfer linearDac(double voltsPerCount = kReadingVoltsPerCount) {
    return [voltsPerCount](uint32_t dacdat) { return readingVolts(dacdat, voltsPerCount); };
}

}  // namespace vostrel::trace
