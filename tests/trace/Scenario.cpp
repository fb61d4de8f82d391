/*
 * Runs a board model through a fixed start-up and then a polling loop with one pass per ADC0
 * result. Every event and bus access of the board goes to a decoder, which passes signals on to
 * the scenario's sinks; the scenario's own access hook is called after the decoder has seen the
 * access. The observers are set and the decoder started before the first register write, so the
 * start-up is decoded too. Board and decoder share the same input function.
 */
#include "Scenario.h"

#include "BoardSignalDecoder.h"
#include "ioVostrel.h"

namespace vostrel::trace::test {
namespace {

using board::Board;
using board::Cycles;

constexpr uint32_t kOn = 0x8000;  // ADCxCON bit 15
constexpr uint32_t kSmallBelow = 0x04000000;
constexpr uint32_t kLargeFrom = 0x08000000;
constexpr unsigned kGainTop = 6;

// T0CON: enabled, periodic, capture on; the event field selects what it
// captures on (5: ADC0 results, 12: DACDAT writes).
uint32_t t0con(bool flag, uint32_t event) {
    // t0con(false, 5) gives 0x250C0 and t0con(true, 12) gives 0x2C1C0.
    return 0x80 | 0x40 | (flag ? 0x100u : 0u) | (event << 12) | (1u << 17);
}

uint32_t rd(Board& b, uint32_t z) { return b.read(MMR_BASE + z, 4); }
void wr(Board& b, uint32_t z, uint32_t v) { b.write(MMR_BASE + z, 4, v); }
void wr8(Board& b, uint32_t z, uint8_t v) { b.write(MMR_BASE + z, 1, v); }

}  // namespace

double scenarioInput(const Scenario& s, double seconds) {
    if (s.input) return s.input(seconds);
    const double period = static_cast<double>(kResultPeriod) / board::kCoreClockHz;
    const double rise = kFlatResults * period;
    const double duration = s.results * period;
    // With the defaults the input is 0 V up to 0.02 s, 0.5 V at 0.21 s and 1 V at 0.4 s. The rise
    // needs results to be above kFlatResults, since the divisor is the time between the two.
    return seconds <= rise ? 0.0 : s.topVolts * (seconds - rise) / (duration - rise);
}

Cycles runScenario(const Scenario& s) {
    auto input = [s](double seconds) { return scenarioInput(s, seconds); };
    board::BoardConfig config;
    config.adc0Volts = input;
    config.adc1Volts = [](double) { return -0.25; };
    Board b(config);
    BoardSignalDecoder decoder(input, config.adc1Volts);
    for (BoardSignalSink* sink : s.sinks) decoder.addSink(*sink);
    b.setEventObserver([&](const board::BoardEvent& e) { decoder.onEvent(e); });
    b.setAccessObserver([&](const board::AccessEvent& a) {
        decoder.onAccess(a);
        if (s.onAccess) s.onAccess(a, b);
    });
    decoder.start(b);

    // Start-up, as the firmware does it.
    b.advanceTo(40);
    wr8(b, Z_COMCON0, 0x83);
    wr8(b, Z_COMDIV0, 33);
    wr8(b, Z_COMDIV1, 0);
    wr8(b, Z_COMCON0, 0x03);
    wr(b, Z_ADC0CON, kOn);
    wr(b, Z_ADC1CON, kOn);
    wr(b, Z_ADCFLT, 0xC0FF);
    wr(b, Z_T0LD, 0x100000);
    wr(b, Z_T0CON, t0con(false, 5));
    b.advanceTo(100);
    wr(b, Z_ADCMDE, 1);

    bool flag = false;
    for (unsigned pass = 0; pass < s.results; ++pass) {
        // Each pass runs 60 cycles after its result is due: conversion starts at cycle 100, the
        // first result is due at 10,340 and the first pass is at 10,400.
        const Cycles at = kFirstResult + pass * kResultPeriod + 60;
        // The character has to be handed over before the clock moves past its arrival time, 5000
        // cycles ahead of the middle pass.
        if (pass == s.results / 2) b.uartReceive(kReceived, at - 5000);
        b.advanceTo(at);

        const uint32_t sta = rd(b, Z_ADCSTA);
        if (sta & 2) rd(b, Z_ADC1DAT);
        if (sta & 1) {
            const uint32_t raw = rd(b, Z_ADC0DAT);
            const uint32_t con = rd(b, Z_ADC0CON);
            const unsigned gain = con & 7;
            // Dividing by two to the power of the gain puts readings of all gains on one scale:
            // raw 0x100000 at gain 3 becomes 0x2000000, then 0x400000.
            const int32_t normalised = static_cast<int32_t>(raw << 5) >> gain;
            wr(b, Z_DACDAT, static_cast<uint32_t>(normalised));
            const uint32_t scaled = static_cast<uint32_t>(normalised) << gain;
            // The complement gives a magnitude without overflow: the most negative value becomes
            // 0x7FFFFFFF, where negating it would not fit.
            const uint32_t magnitude = static_cast<int32_t>(scaled) < 0 ? ~scaled : scaled;
            const unsigned field = con & 0xF;
            // The limits are a factor of two apart. A step up doubles the reading, so one just
            // below 0x04000000 lands just below 0x08000000 and does not step straight back down.
            if (magnitude < kSmallBelow && field < kGainTop) wr(b, Z_ADC0CON, con + 1);
            else if (magnitude >= kLargeFrom && field > 0) wr(b, Z_ADC0CON, con - 1);

            const bool high = normalised > 0x08000000;  // above 0.6 V
            if (high != flag) {
                flag = high;
                wr(b, Z_T0CON, t0con(flag, flag ? 12 : 5));
            }
        }
        if (rd(b, Z_COMSTA0) & 1) wr(b, Z_COMTX, rd(b, Z_COMTX));  // echo a received character
        else if (pass % 100 == 10) wr(b, Z_COMTX, 'A' + pass / 100);
        rd(b, Z_T0VAL);
        rd(b, Z_T3VAL);
    }
    // After the last pass, before the result after it.
    const Cycles end = kFirstResult + (s.results - 1) * kResultPeriod + kResultPeriod / 2;
    b.advanceTo(end);
    return end;
}

}  // namespace vostrel::trace::test
