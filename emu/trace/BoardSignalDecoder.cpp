/*
 * Keeps copies of the ADC0CON, T0CON and timer value registers and turns bus accesses and board
 * events into calls on the registered sinks. start() fills the copies from the board and sends the
 * opening state; after that onAccess() merges accesses into them and onEvent() translates events,
 * which need no copy. Sinks are held by address and called in the order they were added, so they
 * must be added before start() to get the opening values and must outlive the decoder's use.
 */
#include "BoardSignalDecoder.h"

#include "ioVostrel.h"

namespace vostrel::trace {
namespace {

using board::EventKind;

constexpr uint32_t kAdc0con = MMR_BASE + Z_ADC0CON;
constexpr uint32_t kT0con = MMR_BASE + Z_T0CON;
constexpr uint32_t kTimerValue[4] = {MMR_BASE + Z_T0VAL, MMR_BASE + Z_T1VAL, MMR_BASE + Z_T2VAL, MMR_BASE + Z_T3VAL};

constexpr uint32_t kGainField = 0xF;        // ADC0CON bits 0-3
constexpr uint32_t kTModFlag = 1u << 8;     // T0CON bit 8
constexpr unsigned kEventShift = 12;        // T0CON bits 12-17
constexpr uint32_t kEventField = 0x3F;

unsigned gainOf(uint32_t adc0con) { return adc0con & kGainField; }
bool flagOf(uint32_t t0con) { return (t0con & kTModFlag) != 0; }
unsigned eventOf(uint32_t t0con) { return (t0con >> kEventShift) & kEventField; }

UartCharacter character(const board::BoardEvent& e) {
    return {static_cast<uint8_t>(e.value), board::uartFormat(e.lineFormat), e.bitCycles};
}

}  // namespace

BoardSignalDecoder::BoardSignalDecoder(Input adc0Volts, Input adc1Volts)
    : inputs_{std::move(adc0Volts), std::move(adc1Volts)} {}

double BoardSignalDecoder::sample(unsigned adc, Cycles t) const {
    return inputs_[adc] ? inputs_[adc](board::secondsAt(t)) : 0.0;
}

void BoardSignalDecoder::start(const board::Board& board) {
    // One time stamp is used for the whole opening state, so the sinks see it as a single instant.
    const Cycles t = board.now();
    adc0con_ = board.peek(kAdc0con);
    t0con_ = board.peek(kT0con);
    const bool level = board.gp2Bit1();
    const uint32_t dacdat = board.peek(MMR_BASE + Z_DACDAT);
    for (unsigned timer = 0; timer < 4; ++timer) timerValue_[timer] = board.peek(kTimerValue[timer]);
    each([&](BoardSignalSink& s) {
        s.startInput(t, level);
        s.analogInput(t, 0, sample(0, t));
        s.analogInput(t, 1, sample(1, t));
        s.gainField(t, gainOf(adc0con_));
        s.timer0Control(t, flagOf(t0con_), eventOf(t0con_));
        s.dacData(t, dacdat);
        for (unsigned timer = 0; timer < 4; ++timer) s.timerCount(t, timer, timerValue_[timer]);
    });
}

// The access carries only the lanes it covers, right-aligned.
uint32_t BoardSignalDecoder::merged(uint32_t held, const board::AccessEvent& access) {
    // Besides being a shortcut, this keeps the mask below from shifting a 32-bit value by 32,
    // which is undefined.
    if (access.width >= 4) return access.value;
    const unsigned shift = (access.address & 3u) * 8;
    // For a one-byte access of 0xAB at byte 2 of a word held as 0x11223344, shift is 16 and lanes
    // is 0x00FF0000, giving 0x11AB3344.
    const uint32_t lanes = ((1u << (access.width * 8)) - 1) << shift;
    return (held & ~lanes) | ((access.value << shift) & lanes);
}

void BoardSignalDecoder::onAccess(const board::AccessEvent& access) {
    // These two checks guarantee that an access stays within one word, which merged() relies on
    // when it shifts the lanes.
    if (access.width != 1 && access.width != 2 && access.width != 4) return;
    if (access.address % access.width != 0) return;  // the board refuses it
    const uint32_t word = access.address & ~3u;
    const Cycles t = access.time;

    if (word == kAdc0con) {
        const uint32_t before = adc0con_;
        // Reads are merged as well as writes, so the copy also picks up the value the board
        // returned. Sinks hear of it only if the gain bits differ, not for changes elsewhere in
        // the word.
        adc0con_ = merged(adc0con_, access);
        if (gainOf(adc0con_) != gainOf(before)) each([&](BoardSignalSink& s) { s.gainField(t, gainOf(adc0con_)); });
        return;
    }
    if (word == kT0con) {
        const uint32_t before = t0con_;
        t0con_ = merged(t0con_, access);
        // Either field changing sends both, since the sink takes them in one call.
        if (flagOf(t0con_) != flagOf(before) || eventOf(t0con_) != eventOf(before))
            each([&](BoardSignalSink& s) { s.timer0Control(t, flagOf(t0con_), eventOf(t0con_)); });
        return;
    }
    // From here on only timer values matter, and those are taken from reads. A write to such an
    // address leaves the copy alone.
    if (access.write) return;
    for (unsigned timer = 0; timer < 4; ++timer) {
        if (word != kTimerValue[timer]) continue;
        timerValue_[timer] = merged(timerValue_[timer], access);
        // Sent even if the count is the same as before, because each read is a sample of its own.
        each([&](BoardSignalSink& s) { s.timerCount(t, timer, timerValue_[timer]); });
        return;
    }
}

void BoardSignalDecoder::onEvent(const board::BoardEvent& e) {
    const Cycles t = e.time;
    const auto byte = static_cast<uint8_t>(e.value);
    switch (e.kind) {
    case EventKind::AdcConversion:
        // There are two inputs, so a higher unit would index past inputs_.
        if (e.unit > 1) return;
        each([&](BoardSignalSink& s) {
            // The voltage goes out before the result it led to, both with the same time.
            s.analogInput(t, e.unit, sample(e.unit, t));
            s.adcResult(t, e.unit, static_cast<int32_t>(e.value), e.overrange);
        });
        return;
    case EventKind::DacWrite:
        each([&](BoardSignalSink& s) { s.dacData(t, e.value); });
        return;
    case EventKind::TimerCapture:
        each([&](BoardSignalSink& s) { s.timerCaptured(t, e.unit, e.value); });
        return;
    case EventKind::UartSent:
        // The byte and its frame on the pin are separate calls, so a sink can follow either
        // without the other.
        each([&](BoardSignalSink& s) {
            s.uartSent(t, byte);
            s.uartOnPin(t, UartPin::TxD, character(e));
        });
        return;
    case EventKind::UartLanded:
        each([&](BoardSignalSink& s) {
            s.uartReceived(t, byte);
            s.uartOnPin(t, UartPin::RxD, character(e));
        });
        return;
    case EventKind::UartOverrun:
        // The character crossed the pin but was lost, so there is no uartReceived() call to go
        // with it.
        each([&](BoardSignalSink& s) { s.uartOnPin(t, UartPin::RxD, character(e)); });
        return;
    case EventKind::UartRead:
        each([&](BoardSignalSink& s) { s.uartRead(t, byte); });
        return;
    case EventKind::Gp2Bit1Edge:
        each([&](BoardSignalSink& s) { s.startInput(t, e.value != 0); });
        return;
    }
}

}  // namespace vostrel::trace
